// SPDX-License-Identifier: Apache-2.0
// The nearest known name to a mistyped subcommand or option, for the one-line parse error.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace sensorhost {

// Edits (insertions, deletions, substitutions) between two names.
size_t editDistance(const std::string& a, const std::string& b);
// The candidate a reader most likely meant, or "" when none is close.
std::string nearestName(const std::string& typed, const std::vector<std::string>& candidates);

// Walks the arguments as the parser does and describes the first subcommand or option name that
// the command line does not know, with the nearest one ("unknown subcommand "exposur"; did you
// mean "exposure"?"); "" when every name is known (the error lies elsewhere).
std::string describeMistypedName(const CLI::App& app, const std::vector<std::string>& args);

}  // namespace sensorhost
