// SPDX-License-Identifier: Apache-2.0
// File reading with errors that name the file.
#include "host/host_error.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace sensorhost {

std::string readTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw HostError(path + ": cannot open: " + std::strerror(errno));
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        throw HostError(path + ": read error");
    }
    return text.str();
}

}  // namespace sensorhost
