// SPDX-License-Identifier: Apache-2.0
// The built sensorhost run as a process with its output captured, for the end-to-end suites
// that live beside the main command-line suite.
#pragma once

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

struct ToolOutcome {
    int exitCode = -1;  // -1: did not exit normally (a crash, or killed after kSeconds)
    std::string out;
    std::string err;
    Json json() const { return Json::parse(out); }
};

inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeText(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Runs `binary args...` with stdout and stderr in files of `scratch`; a run that hangs is killed
// after `seconds`.
inline ToolOutcome runTool(const std::string& binary, const std::vector<std::string>& args,
                           const std::filesystem::path& scratch, unsigned seconds = 60) {
    const std::filesystem::path outPath = scratch / ".stdout";
    const std::filesystem::path errPath = scratch / ".stderr";
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(seconds);
        if (std::freopen(outPath.c_str(), "w", stdout) == nullptr ||
            std::freopen(errPath.c_str(), "w", stderr) == nullptr) {
            _exit(127);
        }
        std::vector<std::string> copies(args);
        std::string name = binary;
        std::vector<char*> argv{name.data()};
        for (std::string& a : copies) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ToolOutcome r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = readText(outPath);
    r.err = readText(errPath);
    return r;
}

}  // namespace sensorhost::test
