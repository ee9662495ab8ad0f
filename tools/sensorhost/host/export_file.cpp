// SPDX-License-Identifier: Apache-2.0
// Exports written in one piece, every step of the write checked.
#include "host/export_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "host/host_error.h"

namespace sensorhost {

void writeExportFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        throw HostError(path + ": cannot write: " + std::strerror(errno));
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        throw HostError(path + ": cannot write: the write or the close failed");
    }
}

}  // namespace sensorhost
