// SPDX-License-Identifier: Apache-2.0
// Runs the built sensorhost in a child process with its output captured, for end-to-end tests.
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

#include "host/json_values.h"

namespace sensorhost::test {

namespace fs = std::filesystem;

struct RunOutcome {
    int exitCode = -1;  // -1: did not exit normally (a crash)
    std::string out;
    std::string err;
    Json json() const { return Json::parse(out); }
};

inline std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeAll(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// A scratch directory per test, removed afterwards, and the tool run inside it.
class ScratchCliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/sensorhost_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    RunOutcome run(const std::vector<std::string>& args) {
        const fs::path outPath = dir_ / ".stdout";
        const fs::path errPath = dir_ / ".stderr";
        const pid_t pid = fork();
        if (pid == 0) {
            // A tool that hangs is killed, and the case fails as a crash would.
            alarm(120);
            FILE* o = std::freopen(outPath.c_str(), "w", stdout);
            FILE* e = std::freopen(errPath.c_str(), "w", stderr);
            if (o == nullptr || e == nullptr) {
                _exit(127);
            }
            std::vector<char*> argv;
            std::string binary = SENSORHOST_BINARY;
            argv.push_back(binary.data());
            std::vector<std::string> copies(args);
            for (std::string& a : copies) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            execv(binary.c_str(), argv.data());
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        RunOutcome r;
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = readAll(outPath);
        r.err = readAll(errPath);
        return r;
    }

    fs::path dir_;
};

}  // namespace sensorhost::test
