// SPDX-License-Identifier: Apache-2.0
// The scenario `sensorhost demo` runs (what `make demo` shows): examples/demo.json, compiled in
// so that the demo needs no file beside the binary.
#pragma once

namespace sensorhost {

const char* demoScenarioText();

}  // namespace sensorhost
