// SPDX-License-Identifier: Apache-2.0
// Bounds-checked reading of an ELF file's .dynamic section and the string table it links to.
#include "host/elf_info.h"

#include <elf.h>

#include <cstring>

#include "host/host_error.h"
#include "host/input_file.h"

namespace sensorhost {

namespace {

// Pulls the SONAME and NEEDED names out of a library file held whole in memory. readElfDynamicInfo
// checks the identification bytes and picks the 32- or 64-bit structures; readDynamic then walks
// the section headers to a dynamic section and the string table it links to. Structures are copied
// out through readAt, which refuses a range past the end of the buffer and needs no alignment.
template <typename T>
bool readAt(const std::string& bytes, uint64_t offset, T* out) {
    // Testing the offset first keeps the subtraction from wrapping. In 100 bytes, a 4-byte read at
    // 98 fails because only 2 remain.
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) {
        return false;
    }
    std::memcpy(out, bytes.data() + offset, sizeof(T));
    return true;
}

template <typename Ehdr, typename Shdr, typename Dyn>
ElfDynamicInfo readDynamic(const std::string& bytes, const std::string& path) {
    ElfDynamicInfo info;
    info.elfClass = sizeof(Ehdr) == sizeof(Elf64_Ehdr) ? 64 : 32;
    Ehdr ehdr;
    if (!readAt(bytes, 0, &ehdr)) {
        throw HostError(path + ": truncated ELF header");
    }
    // A file with no section headers skips the loop and returns empty names without an error.
    for (uint32_t i = 0; i < ehdr.e_shnum; ++i) {
        Shdr shdr;
        if (!readAt(bytes, ehdr.e_shoff + uint64_t{i} * ehdr.e_shentsize, &shdr)) {
            throw HostError(path + ": section header outside the file");
        }
        if (shdr.sh_type != SHT_DYNAMIC) {
            continue;
        }
        Shdr strtab;
        if (!readAt(bytes, ehdr.e_shoff + uint64_t{shdr.sh_link} * ehdr.e_shentsize, &strtab)) {
            throw HostError(path + ": dynamic string table outside the file");
        }
        auto stringAt = [&](uint64_t offset) {
            std::string s;
            // The end of the file ends a string just as a NUL does.
            for (uint64_t at = strtab.sh_offset + offset; at < bytes.size() && bytes[at] != '\0';
                 ++at) {
                s += bytes[at];
            }
            return s;
        };
        for (uint64_t at = shdr.sh_offset; at + sizeof(Dyn) <= shdr.sh_offset + shdr.sh_size;
             at += sizeof(Dyn)) {
            Dyn dyn;
            // DT_NULL closes the table, so entries after it are not read even if the section is
            // longer.
            if (!readAt(bytes, at, &dyn) || dyn.d_tag == DT_NULL) {
                break;
            }
            if (dyn.d_tag == DT_SONAME) {
                info.soname = stringAt(dyn.d_un.d_val);
            } else if (dyn.d_tag == DT_NEEDED) {
                info.needed.push_back(stringAt(dyn.d_un.d_val));
            }
        }
    }
    return info;
}

}  // namespace

ElfDynamicInfo readElfDynamicInfo(const std::string& path) {
    const std::string bytes = readInputFile(path, kLibraryFile);
    // The size test comes first so that the identification bytes indexed below exist.
    if (bytes.size() < EI_NIDENT || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0) {
        throw HostError(path + ": not an ELF file");
    }
    // Fields are used in the byte order they have in the file, with no swapping.
    if (bytes[EI_DATA] != ELFDATA2LSB) {
        throw HostError(path + ": not a little-endian ELF file");
    }
    if (bytes[EI_CLASS] == ELFCLASS64) {
        return readDynamic<Elf64_Ehdr, Elf64_Shdr, Elf64_Dyn>(bytes, path);
    }
    if (bytes[EI_CLASS] == ELFCLASS32) {
        return readDynamic<Elf32_Ehdr, Elf32_Shdr, Elf32_Dyn>(bytes, path);
    }
    throw HostError(path + ": unknown ELF class");
}

}  // namespace sensorhost
