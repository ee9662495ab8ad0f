// SPDX-License-Identifier: Apache-2.0
// A closed-loop run as NumPy arrays: "frames", a structured array of the per-frame lines (a
// column per leaf: "codes.analogGainCode", "realised.lines", "statsParse..."), "applied", one row
// per register write that reached the sensor (frame, address, name, value), and "phases", a row
// per phase of the summary.
#pragma once

#include <vector>

#include "host/io/json_values.h"
#include "host/io/npy.h"

namespace sensorhost::sim {

// `lines` are the per-frame lines as the run gave them, `summary` its summaryJson(). The nested
// records of the calls a frame made besides the exposure ("modeSwitch", "whiteBalance") stay in
// the trace only.
std::vector<NpyArray> simulationArrays(const std::vector<Json>& lines, const Json& summary);

}  // namespace sensorhost::sim
