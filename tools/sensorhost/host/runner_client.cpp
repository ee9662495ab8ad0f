// SPDX-License-Identifier: Apache-2.0
// Starting a runner with posix_spawn on two pipes, and the framed exchange with it.
#include "host/runner_client.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "host/host_error.h"
#include "runner/pipe_io.h"
#include "runner/protocol.h"

// Runs a runner as a child process and talks to it over its standard input and output. The
// constructor spawns it and exchanges a hello before any other request; after that request sends
// one frame and waits for its one answer. A frame is a 4-byte length and then that many bytes, and
// an answer's first byte is a status. Broken exchanges end in gone, which throws with the runner's
// label and command line.
extern char** environ;

namespace sensorhost {

RunnerClient::RunnerClient(RunnerLaunch launch) : launch_(std::move(launch)) {
    // A runner that dies must show as an error, not end sensorhost with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    int in[2];
    int out[2];
    // The close-on-exec flag keeps these descriptors out of the runner, which gets only the copies
    // made at 0 and 1. If it inherited the write end of its own input, closing toRunner_ would
    // never reach it as end of input.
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
    std::vector<char*> argv;
    // The pointers lead into launch_.argv, so its strings must stay unchanged until the spawn
    // returns.
    for (std::string& arg : launch_.argv) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    const int spawned = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The runner's ends are closed here too. With out[1] still open in this process, a read after
    // the runner's death would block instead of reporting end of file.
    close(in[0]);
    close(out[1]);
    toRunner_ = in[1];
    fromRunner_ = out[0];
    // posix_spawnp returns its error number, so the text comes from that value and not from errno.
    if (spawned != 0) {
        close(toRunner_);
        close(fromRunner_);
        pid_ = -1;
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
    // Bytes left over or missing in the hello answer count as a protocol mismatch, just like a
    // different version.
    if (!r.done() || version != wire::kProtocolVersion) {
        gone(fmt::format("speaks protocol {}, this sensorhost {}", version,
                         wire::kProtocolVersion));
    }
}

RunnerClient::~RunnerClient() {
    if (toRunner_ >= 0) {
        close(toRunner_);  // end of input: the runner exits
    }
    if (fromRunner_ >= 0) {
        close(fromRunner_);
    }
    // The wait must follow the closing of toRunner_, or both processes would wait for each other.
    // It also reaps the child, and a signal merely restarts it.
    if (pid_ > 0) {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

void RunnerClient::gone(const std::string& what) {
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
    if (frame.empty() || frame.size() > wire::kMaxFrameBytes) {
        throw HostError("request too large for one runner frame");
    }
    uint8_t header[4];
    wire::store32(header, static_cast<uint32_t>(frame.size()));
    if (!wire::writeFully(toRunner_, header, 4) ||
        !wire::writeFully(toRunner_, frame.data(), frame.size())) {
        gone("stopped taking requests");
    }
}

std::vector<uint8_t> RunnerClient::receive() {
    uint8_t header[4];
    if (!wire::readFully(fromRunner_, header, 4)) {
        gone("exited without answering");
    }
    const uint32_t size = wire::Reader::load32(header);
    if (size == 0 || size > wire::kMaxFrameBytes) {
        gone("answered with a bad frame");
    }
    std::vector<uint8_t> answer(size);
    if (!wire::readFully(fromRunner_, answer.data(), size)) {
        gone("exited in the middle of an answer");
    }
    // The whole frame has been read by now, so a refusal leaves the pipe at the start of the next
    // answer. What follows the status byte is then the runner's message.
    if (answer[0] != wire::kStatusOk) {
        wire::Reader r(answer.data() + 1, answer.size() - 1);
        const std::string message = r.string();
        throw HostError(message.empty() ? "runner refused the request" : message);
    }
    answer.erase(answer.begin());
    return answer;
}

}  // namespace sensorhost
