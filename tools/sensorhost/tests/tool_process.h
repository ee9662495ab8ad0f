// SPDX-License-Identifier: Apache-2.0
// The built sensorhost run as a child process for the end-to-end suites: its exit status, stdout
// and stderr captured, a run that hangs killed after a bound.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/io/json_values.h"

namespace sensorhost::test {

struct ToolOutcome {
    int exitCode = -1;  // -1: did not exit normally (a crash, or killed after its bound)
    std::string out;
    std::string err;
    Json json() const { return Json::parse(out); }
};

struct RunOptions {
#ifdef SENSORHOST_BINARY
    std::string binary = SENSORHOST_BINARY;
#else
    std::string binary;
#endif
    // Where stdout and stderr are captured; empty: a temporary directory of the run's own,
    // removed afterwards.
    std::filesystem::path scratch;
    // A run still going after this long is killed, and the case fails as a crash would.
    unsigned seconds = 60;
    std::filesystem::path cwd;     // empty: the test's own working directory
    std::vector<std::string> env;  // KEY=VALUE settings added to the tool's environment
};

inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A trace's frame lines, without its closing build line.
inline std::vector<Json> traceLines(const std::filesystem::path& path) {
    std::vector<Json> lines;
    std::istringstream in(readText(path));
    std::string line;
    while (std::getline(in, line)) {
        Json j = Json::parse(line);
        if (!j.contains("build")) {
            lines.push_back(std::move(j));
        }
    }
    return lines;
}

inline void writeText(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Runs `options.binary args...` and waits for it.
inline ToolOutcome runTool(const std::vector<std::string>& args, const RunOptions& options = {}) {
    std::filesystem::path dir = options.scratch;
    if (dir.empty()) {
        char pattern[] = "/tmp/sensorhost_run_XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            return {};
        }
        dir = pattern;
    }
    const std::filesystem::path outPath = dir / ".stdout";
    const std::filesystem::path errPath = dir / ".stderr";
    // What the test has buffered for its own output is written now, or the child would write it
    // again when it closes its copy of the stream.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) {
            _exit(127);
        }
        for (const std::string& setting : options.env) {
            const size_t eq = setting.find('=');
            setenv(setting.substr(0, eq).c_str(), setting.substr(eq + 1).c_str(), 1);
        }
        alarm(options.seconds);
        if (std::freopen(outPath.c_str(), "w", stdout) == nullptr ||
            std::freopen(errPath.c_str(), "w", stderr) == nullptr) {
            _exit(127);
        }
        std::vector<std::string> copies(args);
        std::string binary = options.binary;
        std::vector<char*> argv{binary.data()};
        for (std::string& a : copies) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    ToolOutcome r;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        r.exitCode = WEXITSTATUS(status);
    }
    r.out = readText(outPath);
    r.err = readText(errPath);
    if (options.scratch.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    return r;
}

// A scratch directory per test, removed afterwards, and the tool run with its output captured
// there.
class ScratchToolTest : public ::testing::Test {
  protected:
    explicit ScratchToolTest(unsigned seconds = 60) : seconds_(seconds) {}

    void SetUp() override {
        char pattern[] = "/tmp/sensorhost_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        if (!dir_.empty()) {
            std::filesystem::remove_all(dir_);
        }
    }

    RunOptions options() const {
        RunOptions o;
        o.scratch = dir_;
        o.seconds = seconds_;
        return o;
    }
    ToolOutcome run(const std::vector<std::string>& args) const { return runTool(args, options()); }

    std::filesystem::path dir_;

  private:
    unsigned seconds_;
};

}  // namespace sensorhost::test
