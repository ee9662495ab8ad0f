// SPDX-License-Identifier: Apache-2.0
// Every file `simulate` writes (trace, CSV, chart) goes out through one function; the dump
// directory a run with a device root needs is made here too.
#pragma once

#include <string>

namespace sensorhost::sim {

// Writes `bytes` to `path`, replacing it, as every output is written; throws HostError naming
// the file when it cannot be opened, written or closed.
void writeOutputFile(const std::string& path, const std::string& bytes);

// A device has the directory the plug-in dumps into ("data/vendor/camera" under its root); the
// plug-in does not create it. Nothing to do for an empty root; throws HostError when it cannot
// be made.
void makeDumpDirectory(const std::string& deviceRoot);

}  // namespace sensorhost::sim
