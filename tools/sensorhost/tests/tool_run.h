// SPDX-License-Identifier: Apache-2.0
// The built sensorhost run as a process in a scratch directory of its own: its exit status,
// stdout and stderr.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace sensorhost {

// The child sends its two streams to files and then execs the binary, while the parent waits for
// it to end and only then reads them back. Because they are files and not pipes, a tool that
// prints a lot cannot block on a reader that is still waiting. An exitCode of -1 means the child
// did not exit normally.
struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline Outcome run(const std::vector<std::string>& args) {
    char pattern[] = "/tmp/sensorhost_help_XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::string outPath = dir + "/out";
    const std::string errPath = dir + "/err";
    const pid_t pid = fork();
    if (pid == 0) {
        // The pending alarm survives execv, so by default SIGALRM ends a tool still going after 30
        // seconds, which gives -1.
        alarm(30);
        if (std::freopen(outPath.c_str(), "w", stdout) == nullptr ||
            std::freopen(errPath.c_str(), "w", stderr) == nullptr) {
            _exit(127);
        }
        // argv only points into copies and binary, so both must live until execv.
        std::vector<std::string> copies(args);
        std::string binary = SENSORHOST_BINARY;
        std::vector<char*> argv = {binary.data()};
        for (std::string& a : copies) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Outcome r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(outPath), slurp(errPath)};
    std::remove(outPath.c_str());
    std::remove(errPath.c_str());
    rmdir(dir.c_str());
    return r;
}

}  // namespace sensorhost
