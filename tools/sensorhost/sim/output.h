// SPDX-License-Identifier: Apache-2.0
// Every file `simulate` writes (trace, CSV, chart) goes out through this one function.
#pragma once

#include <string>

namespace sensorhost::sim {

// Writes `bytes` to `path`, replacing it, as every output is written; throws HostError naming
// the file when it cannot be opened, written or closed.
void writeOutputFile(const std::string& path, const std::string& bytes);

}  // namespace sensorhost::sim
