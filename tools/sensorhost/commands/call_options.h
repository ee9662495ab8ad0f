// SPDX-License-Identifier: Apache-2.0
// A single call's options on the command line, added from the request layer's rows of its
// arguments: each is taken as text, checked for its form and range by the row, and handed to the
// request layer as the value it stands for. Refusals come back with the options' own names.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "host/request/call_args.h"

namespace sensorhost {

class CallOptions {
  public:
    // The option (or positional argument) of `param`, with its help text.
    CLI::Option* add(CLI::App* app, const ArgSpec& param, const std::string& help);
    // The values of the options given.
    CallArgs args() const;
    // "--gain-b" for "gain_b": an option of this call by its row, else the name dashed.
    std::string spell(const std::string& name) const;

    // `run` with an ArgumentError turned into the command line's message naming the option.
    template <typename Run>
    auto named(Run run) const -> decltype(run()) {
        try {
            return run();
        } catch (const ArgumentError& e) {
            throw HostError(e.messageIn([this](const std::string& n) {
                return spell(n);
            })).withOption(spell(e.argument()));
        }
    }

  private:
    struct Entry {
        const ArgSpec* param;
        std::string text;
        std::vector<std::string> texts;
        bool flag = false;
        CLI::Option* option = nullptr;
    };
    std::vector<std::unique_ptr<Entry>> entries_;
};

}  // namespace sensorhost
