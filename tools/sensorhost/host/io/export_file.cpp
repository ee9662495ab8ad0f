// SPDX-License-Identifier: Apache-2.0
// Exports written in one piece through the output files' own checks.
#include "host/io/export_file.h"

#include "host/io/output_file.h"

namespace sensorhost {

void writeExportFile(const std::string& path, const std::string& bytes) {
    writeOutputFile(path, bytes, "export file");
}

}  // namespace sensorhost
