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

// A text as one line: each control character (a newline in a file name, an escape sequence)
// written as \n, \r, \t or \xNN, so that a message cannot break into lines or drive a terminal.
inline std::string oneLine(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7F) {
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            static const char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[u >> 4];
            out += kHex[u & 15];
        }
    }
    return out;
}

// Thrown anywhere below the CLI; main prints "sensorhost: <message>" on stderr and exits. The
// message is kept to one line whatever the paths and values in it hold.
class HostError : public std::runtime_error {
  public:
    explicit HostError(const std::string& message, int exitCode = kExitError)
        : std::runtime_error(oneLine(message)), exitCode_(exitCode) {}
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
