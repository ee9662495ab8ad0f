// SPDX-License-Identifier: Apache-2.0
// The one kind of failure sensorhost reports: a one-line message and an exit code.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace sensorhost {

// Exit codes of every subcommand.
constexpr int kExitOk = 0;
constexpr int kExitDifference = 1;  // replay --expect found a difference
constexpr int kExitError = 2;       // bad input, missing library, empty slot, ...

// Thrown anywhere below the CLI; main prints "sensorhost: <message>" on stderr and exits.
class HostError : public std::runtime_error {
  public:
    explicit HostError(const std::string& message, int exitCode = kExitError)
        : std::runtime_error(message), exitCode_(exitCode) {}
    int exitCode() const { return exitCode_; }

    // What the failure is about, for the JSON form of an error: the option or the file.
    HostError& withOption(std::string option) {
        option_ = std::move(option);
        return *this;
    }
    HostError& withPath(std::string path) {
        path_ = std::move(path);
        return *this;
    }
    const std::string& option() const { return option_; }
    const std::string& path() const { return path_; }

  private:
    int exitCode_;
    std::string option_;
    std::string path_;
};

}  // namespace sensorhost
