// SPDX-License-Identifier: Apache-2.0
// The output files of `simulate`.
#include "sim/output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/host_error.h"

namespace sensorhost::sim {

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

}  // namespace sensorhost::sim
