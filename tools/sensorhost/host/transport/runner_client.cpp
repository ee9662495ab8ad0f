// SPDX-License-Identifier: Apache-2.0
// Starting a runner with posix_spawn on two pipes, and the framed exchange with it.
#include "host/transport/runner_client.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host/io/host_error.h"
#include "runner/pipe_io.h"
#include "runner/protocol.h"

// Spawns a child process with pipes on its standard input and output, then trades length-prefixed
// frames with it. The constructor starts the child and performs the hello exchange before
// returning, so later requests go to a runner of known protocol. send() records what is being
// asked before writing it, and receive() waits for the answer under one deadline. When the
// exchange breaks, gone() or timedOut() reaps the child and turns that record, plus the captured
// stderr, into the exception. The destructor ends the child by closing its input and leaves a late
// failure for takeRunnerFailure().
extern char** environ;

namespace sensorhost {

namespace {

// Guards the string in lateFailure(), which both the destructor and takeRunnerFailure() change;
// hold it across the emptiness test and the assignment, or two ending clients could both see it
// empty.
std::mutex failureMutex;
std::string& lateFailure() {
    static std::string failure;
    return failure;
}

// A log file in $TMPDIR or /tmp: its path and an open descriptor.
int createLog(std::string* path) {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir != nullptr && dir[0] != '\0' ? dir : "/tmp") +
                          "/sensorhost-runner-XXXXXX.log";
    // The 4 is the length of ".log": mkostemps fills in the X's that stand just before a suffix of
    // that length, so the two must change together. The pattern is rewritten in place and holds
    // the real path afterwards.
    const int fd = mkostemps(pattern.data(), 4, O_CLOEXEC);
    if (fd < 0) {
        throw HostError(fmt::format("cannot create the runner's log file {}: {}", pattern,
                                    std::strerror(errno)));
    }
    *path = pattern;
    return fd;
}

// The runner's stderr goes to a file that has no name while the run goes well, so that nothing
// is left behind however sensorhost ends; a failure copies it to a named log.
int createAnonymousLog() {
    std::string path;
    const int fd = createLog(&path);
    // The descriptor keeps the file's contents reachable after the name is gone; the system frees
    // them once the last descriptor, here or in the runner, is closed.
    unlink(path.c_str());
    return fd;
}

// The bytes of `fd` in a new log file; its path, or "" when there is nothing to keep.
std::string keepLog(int fd) {
    struct stat st {};
    // An empty file yields "", so stoppedText() does not point the reader at a log with nothing in
    // it.
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size == 0) {
        return "";
    }
    std::string path;
    int out = -1;
    try {
        out = createLog(&path);
    } catch (const HostError&) {
        // Failing to keep the log must not replace the message about the runner that is being put
        // together, so the error ends here.
        return "";
    }
    char chunk[65536];
    off_t at = 0;
    ssize_t n;
    // pread takes its own position and leaves the file offset alone, which the runner's stderr
    // shares with this descriptor, and the copy starts at byte 0 wherever that offset stands.
    while ((n = pread(fd, chunk, sizeof chunk, at)) > 0) {
        if (!wire::writeFully(out, reinterpret_cast<const uint8_t*>(chunk),
                              static_cast<size_t>(n))) {
            break;
        }
        at += n;
    }
    close(out);
    return path;
}

}  // namespace

std::string takeRunnerFailure() {
    std::lock_guard<std::mutex> lock(failureMutex);
    std::string failure;
    // Swapping empties the store, so a failure is handed out once and the next one can be kept.
    failure.swap(lateFailure());
    return failure;
}

RunnerClient::RunnerClient(RunnerLaunch launch)
    : launch_(std::move(launch)), timeoutSeconds_(launch_.timeoutSeconds) {
    // A runner that dies must show as an error, not end sensorhost with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    int in[2];
    int out[2];
    // Close-on-exec keeps these ends out of other children. A second runner holding a copy of this
    // one's input would stop it from seeing end of input when the destructor closes toRunner_. The
    // dup2 actions below give the child its own copies as 0 and 1, without the flag.
    if (pipe2(in, O_CLOEXEC) != 0) {
        throw HostError(fmt::format("cannot start the runner: {}", std::strerror(errno)));
    }
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        throw HostError(fmt::format("cannot start the runner: {}", std::strerror(errno)));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (!launch_.showStderr) {
        try {
            logFd_ = createAnonymousLog();
        } catch (...) {
            posix_spawn_file_actions_destroy(&actions);
            close(in[0]);
            close(in[1]);
            close(out[0]);
            close(out[1]);
            throw;
        }
        posix_spawn_file_actions_adddup2(&actions, logFd_, 2);
    }
    std::vector<char*> argv;
    for (std::string& arg : launch_.argv) {
        argv.push_back(arg.data());
    }
    // The array points into the strings of launch_.argv and must end with a null pointer, as exec
    // expects.
    argv.push_back(nullptr);
    const int spawned = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends are closed here whether or not the spawn worked. Were out[1] left open,
    // reading would never meet end of file after the runner died.
    close(in[0]);
    close(out[1]);
    toRunner_ = in[1];
    fromRunner_ = out[0];
    // posix_spawnp returns its error number instead of setting errno, hence strerror(spawned).
    if (spawned != 0) {
        close(toRunner_);
        close(fromRunner_);
        pid_ = -1;
        if (logFd_ >= 0) {
            close(logFd_);
            logFd_ = -1;
        }
        throw HostError(fmt::format("cannot start the runner ({}): {}: {}", launch_.label,
                                    launch_.argv[0], std::strerror(spawned)));
    }
    std::vector<uint8_t> hello;
    wire::Writer(hello).u8(wire::kOpHello);
    const std::vector<uint8_t> answer = request(hello);
    wire::Reader r(answer.data(), answer.size());
    const uint32_t version = r.u32();
    pointerBits_ = r.u32();
    machine_ = r.string();
    if (!r.done() || version != wire::kProtocolVersion) {
        gone(fmt::format("speaks protocol {}, this sensorhost {}", version,
                         wire::kProtocolVersion));
    }
}

RunnerClient::~RunnerClient() {
    if (toRunner_ >= 0) {
        close(toRunner_);  // end of input: the runner unloads its libraries and exits
    }
    if (fromRunner_ >= 0) {
        close(fromRunner_);
    }
    // gone() and timedOut() leave pid_ at -1 through reap(), so a failure already thrown is not
    // recorded a second time here. Input is closed before this wait, since a runner still waiting
    // for requests would not exit.
    if (pid_ > 0) {
        const std::string how = reap();
        if (!how.empty()) {
            // Not thrown from a destructor: kept for the command line, which reports it.
            const std::string text = stoppedText(how, "unloading");
            std::lock_guard<std::mutex> lock(failureMutex);
            if (lateFailure().empty()) {
                lateFailure() = text;
            }
        }
    }
    if (logFd_ >= 0) {
        close(logFd_);
    }
}

std::string RunnerClient::reap() {
    int status = 0;
    pid_t got;
    while ((got = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    // Cleared even when waitpid fails: the number may be given to another process later and must
    // not be waited for or killed again.
    pid_ = -1;
    if (got < 0) {
        return fmt::format("lost ({})", std::strerror(errno));
    }
    if (WIFSIGNALED(status)) {
        return fmt::format("signal {}", WTERMSIG(status));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        return fmt::format("exit status {}", WEXITSTATUS(status));
    }
    return "";
}

std::string RunnerClient::stoppedText(const std::string& how, const std::string& doing) {
    std::string library = doingLibrary_;
    // With no single library to blame, the loaded ones are listed, and before the first load the
    // last word of the command stands in.
    if (library.empty()) {
        for (const std::string& path : libraries_) {
            library += (library.empty() ? "" : ", ") + path;
        }
    }
    if (library.empty()) {
        library = launch_.argv.back();
    }
    std::string text = fmt::format("the runner for {} stopped ({}) while {}", library,
                                   how.empty() ? "exit status 0" : how, doing);
    const std::string log = keepLog(logFd_);
    if (!log.empty()) {
        text += fmt::format("; its messages are in {}", log);
    }
    return text;
}

void RunnerClient::gone(const std::string& what) {
    if (pid_ > 0) {
        // A runner that still runs but answers nonsense is stopped; one that left is reaped.
        if (what == "answered with a bad frame" || what.rfind("speaks protocol", 0) == 0) {
            kill(pid_, SIGKILL);
        }
        const std::string how = reap();
        const std::string doing = doing_.empty() ? std::string("starting") : doing_;
        if (what == "answered with a bad frame" || what.rfind("speaks protocol", 0) == 0) {
            // After the SIGKILL above, reap() would report the signal sent from here, so the text
            // says "killed" and adds the reason in brackets.
            throw RunnerStopped(fmt::format("{} (it {})", stoppedText("killed", doing), what));
        }
        throw RunnerStopped(stoppedText(how, doing));
    }
    std::string command;
    for (const std::string& arg : launch_.argv) {
        command += (command.empty() ? "" : " ") + arg;
    }
    throw HostError(fmt::format("runner ({}) {}: {}", launch_.label, what, command));
}

std::vector<uint8_t> RunnerClient::request(const std::vector<uint8_t>& frame) {
    send(frame);
    return receive();
}

void RunnerClient::send(const std::vector<uint8_t>& frame) {
    // Checked before the state below changes or a byte is written, so a refused frame leaves the
    // exchange intact.
    if (frame.empty() || frame.size() > wire::kMaxFrameBytes) {
        throw HostError("request too large for one runner frame");
    }
    // What the runner is doing until it answers, for the message should it stop.
    doingLibrary_.clear();
    // A load that was refused leaves its path here; without clearing, the next successful answer
    // would add that library to libraries_ and shift the handles.
    pendingLoad_.clear();
    // The frame is read back by the runner's own layout: the operation byte, then a path for a
    // load, or a handle and a function byte for a call or sweep.
    wire::Reader r(frame.data(), frame.size());
    const uint8_t op = r.u8();
    if (op == wire::kOpLoad) {
        pendingLoad_ = r.string();
        doingLibrary_ = pendingLoad_;
        doing_ = "loading";
    } else if (op == wire::kOpCall || op == wire::kOpSweep) {
        const uint32_t handle = r.u32();
        const uint8_t function = r.u8();
        if (handle < libraries_.size()) {
            doingLibrary_ = libraries_[handle];
        }
        if (op == wire::kOpCall) {
            doing_ = fmt::format("calling {}", wire::slotName(function));
        } else {
            doing_ = function == wire::kSweepExposure      ? "sweeping CalculateExposure"
                     : function == wire::kSweepSensitivity ? "sweeping GetSensitivity"
                                                           : "sweeping "
                                                             "FillAutoWhiteBalanceSettings";
        }
    } else if (op == wire::kOpHello) {
        doing_ = "starting";
    } else {
        doing_ = "setting up";
    }
    uint8_t header[4];
    wire::store32(header, static_cast<uint32_t>(frame.size()));
    if (!wire::writeFully(toRunner_, header, 4) ||
        !wire::writeFully(toRunner_, frame.data(), frame.size())) {
        gone("stopped taking requests");
    }
}

namespace {

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
}

}  // namespace

bool RunnerClient::readAnswer(uint8_t* data, size_t size, int64_t deadline) {
    if (deadline < 0) {
        return wire::readFully(fromRunner_, data, size);
    }
    while (size > 0) {
        // Recomputed on each pass, so an interrupted poll or an answer arriving in pieces does not
        // extend the wait. The cap of 1 << 30 ms, about 12 days, keeps the cast within int.
        const int64_t left = deadline - nowMs();
        pollfd p{fromRunner_, POLLIN, 0};
        const int ready =
                left > 0 ? poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 1 << 30))) : 0;
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0) {
            timedOut();
        }
        const ssize_t n = read(fromRunner_, data, size);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        // Zero is end of file: the runner closed its output before `size` bytes came.
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void RunnerClient::timedOut() {
    const std::string doing = doing_.empty() ? std::string("starting") : doing_;
    std::string text;
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        reap();
        text = stoppedText("killed", doing);
    } else {
        text = fmt::format("the runner ({}) stopped while {}", launch_.label, doing);
    }
    throw RunnerTimedOut(
            fmt::format("{}: no answer within the call timeout of {} s", text, timeoutSeconds_));
}

std::vector<uint8_t> RunnerClient::receive() {
    // One deadline covers header and body together. A timeout of 2.5 s gives now + 2500 ms; 0
    // gives -1, which readAnswer() takes as a plain blocking read.
    const int64_t deadline =
            timeoutSeconds_ > 0 ? nowMs() + static_cast<int64_t>(timeoutSeconds_ * 1000.0) : -1;
    uint8_t header[4];
    if (!readAnswer(header, 4, deadline)) {
        gone("exited without answering");
    }
    const uint32_t size = wire::Reader::load32(header);
    // Tested before the allocation, so a garbled length cannot ask for a huge buffer, and
    // answer[0] below exists.
    if (size == 0 || size > wire::kMaxFrameBytes) {
        gone("answered with a bad frame");
    }
    std::vector<uint8_t> answer(size);
    if (!readAnswer(answer.data(), size, deadline)) {
        gone("exited in the middle of an answer");
    }
    if (answer[0] != wire::kStatusOk) {
        wire::Reader r(answer.data() + 1, answer.size() - 1);
        const std::string message = r.string();
        throw HostError(message.empty() ? "runner refused the request" : message);
    }
    answer.erase(answer.begin());
    if (!pendingLoad_.empty()) {
        // The position in this list is the handle send() looks up, so a library is added once its
        // load has succeeded, in load order.
        libraries_.push_back(pendingLoad_);
        pendingLoad_.clear();
    }
    return answer;
}

}  // namespace sensorhost
