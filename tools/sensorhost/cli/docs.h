// SPDX-License-Identifier: Apache-2.0
// The man page sensorhost(1) and the bash and zsh completions, written from the command line's
// own definition, so that they say what --help says.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace sensorhost {

std::string manPage(const CLI::App& app, const std::string& version);
std::string bashCompletion(const CLI::App& app);
std::string zshCompletion(const CLI::App& app);

}  // namespace sensorhost
