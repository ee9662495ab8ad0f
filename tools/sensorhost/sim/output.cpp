// SPDX-License-Identifier: Apache-2.0
// The output files of `simulate`, through the output files' own checks.
#include "sim/output.h"

#include "host/output_file.h"

namespace sensorhost::sim {

void writeOutputFile(const std::string& path, const std::string& bytes) {
    sensorhost::writeOutputFile(path, bytes, "simulate output");
}

}  // namespace sensorhost::sim
