// SPDX-License-Identifier: Apache-2.0
// The entry type of a sensor's register sheet (sensors/<sensor>/registers.h): plain constants, so
// that host tools can include a sheet and name every address a list writes.
#pragma once

#include <cstdint>

namespace quorlen {

enum class RegisterWidth : uint8_t {
    kByte = 1,
    kWord = 2,  // 16 bits, one write
};

struct RegisterName {
    uint32_t address;
    RegisterWidth width;
    const char* name;
};

}  // namespace quorlen
