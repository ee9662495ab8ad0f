// SPDX-License-Identifier: Apache-2.0
// The one kind of failure sensorhost reports: a one-line message and an exit code.
#pragma once

#include <stdexcept>
#include <string>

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

  private:
    int exitCode_;
};

}  // namespace sensorhost
