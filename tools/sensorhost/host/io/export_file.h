// SPDX-License-Identifier: Apache-2.0
// The one way the exports (CSV tables, NumPy archives, plots) reach the disk: the bytes are built
// in memory first, then written in one piece and checked at close.
#pragma once

#include <string>

namespace sensorhost {

// Writes `bytes` to `path`, replacing the file, as every output is written (never waiting on a
// FIFO without a reader; a failed write or close is a HostError "writing OUT: <why>").
void writeExportFile(const std::string& path, const std::string& bytes);

}  // namespace sensorhost
