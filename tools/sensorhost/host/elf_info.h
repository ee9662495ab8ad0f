// SPDX-License-Identifier: Apache-2.0
// The dynamic section of a shared library file: its SONAME and NEEDED entries.
#pragma once

#include <string>
#include <vector>

namespace sensorhost {

struct ElfDynamicInfo {
    std::string soname;  // empty when the library has none
    std::vector<std::string> needed;
    int elfClass = 0;  // 32 or 64
};

// Reads the file's section headers and dynamic section (32- or 64-bit little-endian ELF).
// Throws HostError when the file is not such an ELF file.
ElfDynamicInfo readElfDynamicInfo(const std::string& path);

}  // namespace sensorhost
