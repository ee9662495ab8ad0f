// SPDX-License-Identifier: Apache-2.0
// ELF facts in words: symbol names demangled, the dynamic flags by bit name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sensorhost {

// The C++ name of a linkage name ("CdkUtils::FOpen(char const*, char const*)"), or the name
// itself when it is no C++ name.
std::string demangledName(const std::string& name);

// DT_FLAGS bits by name ("SYMBOLIC", "BIND_NOW", ...); an unnamed bit as "0x..".
std::vector<std::string> dynamicFlagNames(uint64_t flags);
// DT_FLAGS_1 bits by name ("NOW", "NODELETE", ...).
std::vector<std::string> dynamicFlags1Names(uint64_t flags1);

}  // namespace sensorhost
