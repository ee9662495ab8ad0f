// SPDX-License-Identifier: Apache-2.0
// The host's end of a runner: the process started natively, under qemu-arm or over adb, and
// one framed request and answer at a time over its pipes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/io/host_error.h"

namespace sensorhost {

// How a runner is started: argv[0] is looked up in PATH when it has no '/'. No shell is involved,
// so nothing in a path or an option is interpreted.
struct RunnerLaunch {
    std::vector<std::string> argv;
    std::string label;  // "native", "qemu-arm", "adb:SERIAL": for messages
    // adb only: how library paths on the host become paths on the device.
    std::string remoteDir;
    // The runner's stderr (a loader's or a sanitizer's report) goes to the terminal; otherwise
    // into a log file that a failure names and a clean run removes.
    bool showStderr = false;
    // The longest wait for one answer, in seconds (RunnerClient::setTimeout); 0: no limit.
    double timeoutSeconds = 0.0;
};

// A runner that exited or was killed while a request was outstanding, or at its end:
// "the runner for LIB stopped (signal 11) while calling StatsParse; its messages are in LOG".
// Passed up unchanged, never prefixed again.
class RunnerStopped : public HostError {
  public:
    using HostError::HostError;
};

// A runner that gave no answer within the call timeout; it has been stopped (SIGKILL).
class RunnerTimedOut : public RunnerStopped {
  public:
    using RunnerStopped::RunnerStopped;
};

// A runner that stopped abnormally at its end, after its session was done: the first such
// message since the last call, or "". The command line turns it into an error, so a run whose
// runner died never exits 0.
std::string takeRunnerFailure();

class RunnerClient {
  public:
    explicit RunnerClient(RunnerLaunch launch);
    ~RunnerClient();
    RunnerClient(const RunnerClient&) = delete;
    RunnerClient& operator=(const RunnerClient&) = delete;

    // Sends one request frame and returns the answer after its status byte. Throws HostError with
    // the runner's message for an error answer, and when the runner is gone or answers nonsense.
    std::vector<uint8_t> request(const std::vector<uint8_t>& frame);
    // request() in two halves, so that two runners can work at the same time.
    void send(const std::vector<uint8_t>& frame);
    std::vector<uint8_t> receive();

    // The longest wait for one answer, in seconds; 0 (the default) waits for as long as it takes.
    // A runner that does not answer in time is stopped and RunnerTimedOut thrown.
    void setTimeout(double seconds) { timeoutSeconds_ = seconds; }
    double timeout() const { return timeoutSeconds_; }

    const RunnerLaunch& launch() const { return launch_; }
    const std::string& machine() const { return machine_; }
    uint32_t pointerBits() const { return pointerBits_; }

  private:
    [[noreturn]] void gone(const std::string& what);
    // readFully within the answer's deadline (a monotonic time in ms, or -1 for none).
    bool readAnswer(uint8_t* data, size_t size, int64_t deadline);
    [[noreturn]] void timedOut();
    // Waits for the runner and describes how it ended ("signal 11", "exit status 1"), or ""
    // after a clean exit.
    std::string reap();
    // The message for a runner that stopped: which library, how, while doing what, and the log.
    std::string stoppedText(const std::string& how, const std::string& doing);
    RunnerLaunch launch_;
    pid_t pid_ = -1;
    int logFd_ = -1;  // the runner's stderr: a file without a name until a failure names it
    std::vector<std::string> libraries_;  // by handle
    std::string pendingLoad_;             // the library of a load request outstanding
    std::string doing_;                   // "loading", "calling StatsParse", ...
    std::string doingLibrary_;
    int toRunner_ = -1;
    int fromRunner_ = -1;
    std::string machine_;
    uint32_t pointerBits_ = 0;
    double timeoutSeconds_ = 0.0;
};

}  // namespace sensorhost
