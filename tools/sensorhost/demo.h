// SPDX-License-Identifier: Apache-2.0
// `sensorhost demo` (what `make demo` runs): the demo scenario against all three plug-ins, dump
// files below a device root in the output directory, thumbnails as pictures, a summary.
#pragma once

#include <string>

#include "session.h"

namespace sensorhost {

// examples/demo.json, compiled in.
const char* demoScenarioText();

int runDemo(const SessionOptions& options, const std::string& outDir);

}  // namespace sensorhost
