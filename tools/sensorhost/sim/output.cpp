// SPDX-License-Identifier: Apache-2.0
// The output files of `simulate`, through the output files' own checks.
#include "sim/output.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "host/io/host_error.h"
#include "host/io/output_file.h"

namespace sensorhost::sim {

namespace {
// Passes the simulator's output to the host's shared file writer and creates the dump directory
// below a device root.
constexpr const char* kDumpDir = "data/vendor/camera";
}  // namespace

void writeOutputFile(const std::string& path, const std::string& bytes) {
    // The qualifier is needed: unqualified, the two-argument function here would hide the outer
    // one.
    sensorhost::writeOutputFile(path, bytes, "simulate output");
}

void makeDumpDirectory(const std::string& deviceRoot) {
    if (deviceRoot.empty()) {
        return;
    }
    std::error_code error;
    // A directory that already exists is no error; other failures arrive in `error` and are
    // rethrown as HostError.
    std::filesystem::create_directories(std::filesystem::path(deviceRoot) / kDumpDir, error);
    if (error) {
        throw HostError(
                fmt::format("{}/{}: cannot create: {}", deviceRoot, kDumpDir, error.message()));
    }
}

}  // namespace sensorhost::sim
