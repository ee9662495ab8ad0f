// SPDX-License-Identifier: Apache-2.0
// adb push and adb shell for the runner's transport; adb's own output becomes the error's line.
#include "host/transport/adb_transport.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "host/io/host_error.h"
#include "platform_libraries.h"

extern char** environ;

namespace sensorhost {

namespace {

constexpr size_t kKeptOutputBytes = 4096;

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) {
        text += (text.empty() ? "" : " ") + word;
    }
    return text;
}

// The last non-empty line of what a helper printed.
std::string lastLine(const std::string& output) {
    size_t end = output.find_last_not_of("\r\n");
    if (end == std::string::npos) {
        return "";
    }
    const size_t start = output.find_last_of('\n', end);
    return output.substr(start == std::string::npos ? 0 : start + 1,
                         end - (start == std::string::npos ? 0 : start + 1) + 1);
}

// Runs an adb command to its end, no shell in between. What adb prints (the "1 file pushed"
// lines on stdout, its errors on stderr) stays off sensorhost's own output; when the command
// fails, its last line is the reason given.
void runToEnd(std::vector<std::string> argv) {
    const std::string line = joined(argv);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        throw HostError(fmt::format("{}: {}", line, std::strerror(errno)));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::vector<char*> args;
    for (std::string& arg : argv) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        throw HostError(fmt::format("cannot run {}: {}", argv[0], std::strerror(spawned)));
    }
    std::string output;
    char buffer[1024];
    for (;;) {
        const ssize_t got = read(out[0], buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        output.append(buffer, static_cast<size_t>(got));
        if (output.size() > 2 * kKeptOutputBytes) {
            output.erase(0, output.size() - kKeptOutputBytes);
        }
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        const std::string reason = lastLine(output);
        throw HostError(fmt::format("{} failed: {}", line, reason.empty() ? "no message" : reason));
    }
}

bool plainChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
}

// A file name that a device shell takes literally.
bool plainFileName(const std::string& name) {
    if (name.empty()) {
        return false;
    }
    for (char c : name) {
        if (!plainChar(c)) {
            return false;
        }
    }
    return true;
}

std::atomic<unsigned> sessionCount{0};

}  // namespace

AdbDevice::AdbDevice(const std::string& runnerVia) : adb_{"adb"}, label_(runnerVia) {
    const std::string serial = runnerVia.size() > 4 ? runnerVia.substr(4) : std::string();
    if (!serial.empty()) {
        for (char c : serial) {
            if (!(plainChar(c) || c == ':')) {
                throw HostError(fmt::format("--runner-via: bad device serial '{}'", serial));
            }
        }
        adb_.push_back("-s");
        adb_.push_back(serial);
    }
    dir_ = fmt::format("{}/{}-{}", kAdbRemoteDir, getpid(), sessionCount.fetch_add(1));
}

AdbDevice::~AdbDevice() {
    if (runner_.empty()) {
        return;
    }
    try {
        runToEnd(command({"shell", "rm", "-rf", dir_}));
    } catch (const HostError&) {
    }
}

std::vector<std::string> AdbDevice::command(std::initializer_list<std::string> words) const {
    std::vector<std::string> argv = adb_;
    argv.insert(argv.end(), words);
    return argv;
}

RunnerLaunch AdbDevice::runnerLaunch(const std::string& runnerPath) {
    if (runner_.empty()) {
        runToEnd(command({"shell", "mkdir", "-p", dir_}));
        runToEnd(command({"push", runnerPath, dir_}));
        runner_ = dir_ + "/" + std::filesystem::path(runnerPath).filename().string();
    }
    RunnerLaunch launch;
    launch.label = label_;
    launch.remoteDir = dir_;
    launch.argv = command({"shell", "-T", runner_});
    return launch;
}

std::string AdbDevice::push(const std::string& libraryPath) {
    const std::string name = std::filesystem::path(libraryPath).filename().string();
    if (!plainFileName(name)) {
        throw HostError(
                fmt::format("{}: a file name the device shell would not take as is", libraryPath));
    }
    const std::string remote = dir_ + "/" + name;
    const std::string host = std::filesystem::absolute(libraryPath).lexically_normal().string();
    const auto found = pushed_.find(remote);
    if (found != pushed_.end()) {
        if (found->second != host) {
            throw HostError(fmt::format("{}: the run has pushed another {} ({}) to the device",
                                        libraryPath, name, found->second));
        }
        return remote;
    }
    runToEnd(command({"push", libraryPath, dir_}));
    pushed_.emplace(remote, host);
    // The runner opens the property stand-in from the plug-in's directory before the plug-in (the
    // builds made here link it; a device's own build links the platform's property service):
    // when one lies beside the library, it goes to the device with it.
    const std::string standIn = quorlen::platformStandInPath(libraryPath);
    if (name != quorlen::kPropertyStandInFile && access(standIn.c_str(), R_OK) == 0) {
        push(standIn);
    }
    return remote;
}

}  // namespace sensorhost
