// SPDX-License-Identifier: Apache-2.0
// Damaged copies of a real library for the tests of the library checks: one dynamic entry set
// to another value, in a 32- or 64-bit little-endian ELF image.
#pragma once

#include <elf.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace sensorhost::testing {

// The image with every entry of `tag` set to `value`; "" when the image has no such entry.
inline std::string withDynamicEntry(std::string image, int64_t tag, uint64_t value) {
    const auto load = [&](size_t offset, size_t bytes) {
        uint64_t v = 0;
        std::memcpy(&v, image.data() + offset, bytes);
        return v;
    };
    const bool wide = image.size() > EI_CLASS && image[EI_CLASS] == ELFCLASS64;
    const size_t word = wide ? 8 : 4;
    const uint64_t phoff = load(wide ? 0x20 : 0x1C, word);
    const uint64_t phentsize = load(wide ? 0x36 : 0x2A, 2);
    const uint64_t phnum = load(wide ? 0x38 : 0x2C, 2);
    bool found = false;
    for (uint64_t i = 0; i < phnum; ++i) {
        const size_t ph = static_cast<size_t>(phoff + i * phentsize);
        if (load(ph, 4) != PT_DYNAMIC) {
            continue;
        }
        const uint64_t offset = load(ph + (wide ? 8 : 4), word);
        const uint64_t size = load(ph + (wide ? 32 : 16), word);
        for (uint64_t at = offset; at + 2 * word <= offset + size; at += 2 * word) {
            uint64_t t = load(static_cast<size_t>(at), word);
            if (!wide) {
                t = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(t)));
            }
            if (static_cast<int64_t>(t) == tag) {
                std::memcpy(&image[static_cast<size_t>(at + word)], &value, word);
                found = true;
            }
        }
    }
    return found ? image : std::string();
}

// The corruptions each plug-in library is checked against: one field of its dynamic section.
struct DynamicCorruption {
    const char* name;
    int64_t tag;
    uint64_t value;
};
constexpr DynamicCorruption kDynamicCorruptions[] = {
        {"huge DT_RELA", DT_RELA, 0xFFFFFFF0},
        {"huge DT_RELASZ", DT_RELASZ, 0xFFFFFFF0},
        {"huge DT_REL", DT_REL, 0xFFFFFFF0},
        {"huge DT_RELSZ", DT_RELSZ, 0xFFFFFFF0},
        {"huge DT_STRTAB", DT_STRTAB, 0xFFFFFFF0},
        {"huge DT_STRSZ", DT_STRSZ, 0xFFFFFFF0},
        {"huge DT_SYMTAB", DT_SYMTAB, 0xFFFFFFF0},
        {"huge DT_JMPREL", DT_JMPREL, 0xFFFFFFF0},
        {"huge DT_PLTRELSZ", DT_PLTRELSZ, 0xFFFFFFF0},
        {"huge DT_INIT_ARRAY", DT_INIT_ARRAY, 0xFFFFFFF0},
        {"DT_FINI_ARRAYSZ 0xFFFFFFFF", DT_FINI_ARRAYSZ, 0xFFFFFFFF},
        {"DT_SONAME past the strings", DT_SONAME, 0x7FFFFFF0},
};

}  // namespace sensorhost::testing
