// SPDX-License-Identifier: Apache-2.0
// The output files of `simulate`.
#include "sim/output.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "host/host_error.h"

namespace sensorhost::sim {

namespace {
constexpr const char* kDumpDir = "data/vendor/camera";
}  // namespace

void writeOutputFile(const std::string& path, const std::string& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        throw HostError(path + ": cannot write: " + std::strerror(errno));
    }
    const size_t written = std::fwrite(bytes.data(), 1, bytes.size(), file);
    const bool ok = written == bytes.size() && std::fflush(file) == 0;
    const int error = errno;
    if (std::fclose(file) != 0 || !ok) {
        throw HostError(path + ": cannot write: " + std::strerror(ok ? errno : error));
    }
}

void makeDumpDirectory(const std::string& deviceRoot) {
    if (deviceRoot.empty()) {
        return;
    }
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(deviceRoot) / kDumpDir, error);
    if (error) {
        throw HostError(
                fmt::format("{}/{}: cannot create: {}", deviceRoot, kDumpDir, error.message()));
    }
}

}  // namespace sensorhost::sim
