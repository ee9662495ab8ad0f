// SPDX-License-Identifier: Apache-2.0
// A simulation's per-frame trace checked against a golden one, frame by frame and field by field.
#pragma once

#include <string>
#include <vector>

#include "host/io/json_values.h"

namespace sensorhost::sim {

// The frame lines of a trace file (its closing build line left out); throws HostError when it
// cannot be read or a line is not a JSON object.
std::vector<Json> readSimTrace(const std::string& path);

// One frame's line against the golden one, field by field: "" when alike, else the first
// difference ("frame 41: realised.lines: expected 3296, got 3295"). Floats that are not a number
// compare equal whatever their bits.
std::string frameDifference(const Json& line, const Json& golden, size_t frame);

}  // namespace sensorhost::sim
