// SPDX-License-Identifier: Apache-2.0
// The nearest known name to a mistyped subcommand or option, for the one-line parse error.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "host/io/nearest_name.h"

namespace sensorhost {

// Walks the arguments as the parser does and describes the first subcommand or option name that
// the command line does not know, with the nearest one ("unknown subcommand "exposur"; did you
// mean "exposure"?"); "" when every name is known (the error lies elsewhere).
std::string describeMistypedName(const CLI::App& app, const std::vector<std::string>& args);

}  // namespace sensorhost
