// SPDX-License-Identifier: Apache-2.0
// The capture-session form of `footer decode`, which footer_decode.cpp hands many inputs to.
#pragma once

#include <string>
#include <vector>

#include "commands/command.h"

namespace sensorhost {

// Decodes the dumps of `inputs` into the per-frame table, writes the exports asked for (empty
// path: none) and prints it; returns 1 when there is an anomaly.
int runCaptureDecode(const GlobalOptions& g, const std::vector<std::string>& inputs,
                     const std::string& sensor, int sensorMode, const std::string& csvPath,
                     const std::string& npzPath);

}  // namespace sensorhost
