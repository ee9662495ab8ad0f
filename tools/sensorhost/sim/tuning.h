// SPDX-License-Identifier: Apache-2.0
// The reference controller's tuning: its parameters built in, and a JSON tuning file
// (`--tuning FILE`) that replaces them key by key.
#pragma once

#include <string>

#include "host/io/json_values.h"
#include "sim/controller.h"

namespace sensorhost::sim {

// The built-in tuning with each key of `json` replacing its own. A key the tuning has not got,
// or a value of the wrong kind or out of its range, is refused naming `where` (the file) and the
// key's path ("tuning.json: \"metering\".\"mode\": ...").
ControllerOptions tuningFromJson(const Json& json, const std::string& where);
// "long, normal, sport": the profiles the tuning knows.
std::string profileNames(const ControllerOptions& tuning);
// The tuning as a file would state it (every key, the built-in profiles and grids included).
Json tuningJson(const ControllerOptions& tuning);

}  // namespace sensorhost::sim
