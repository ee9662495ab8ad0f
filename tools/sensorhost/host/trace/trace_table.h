// SPDX-License-Identifier: Apache-2.0
// A run's calls as a table of one line each, short enough for one screen.
#pragma once

#include <string>
#include <vector>

#include "host/io/json_values.h"

namespace sensorhost {

// At most this many calls are listed; the rest are counted.
constexpr size_t kCallTableRows = 40;

// "analog 105, digital 257, lines 1000; 4 registers": what a call answered, in a few words.
std::string mainResultText(const Json& record);

// Prints seq, step (and frame), call, sensor and main result of each call of the trace lines,
// the build lines left out.
void printCallTable(const std::vector<std::string>& lines);

}  // namespace sensorhost
