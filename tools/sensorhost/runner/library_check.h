// SPDX-License-Identifier: Apache-2.0
// The checks a library file passes before it is handed to the dynamic loader. The loader trusts
// what the file says: a segment past the end of the file is a SIGBUS when touched, a relocation
// table or init/fini array that points outside the mapped segments a crash inside the loader.
// These rules refuse such files with a message instead. Standard library and <elf.h> only, so
// that the runner (on every target) and sensorhost share them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sensorhost::wire {

// Library files beyond this size are refused before they are read.
constexpr uint64_t kLibraryCheckMaxBytes = uint64_t{256} << 20;

// Checks a whole library file image, 32- or 64-bit little-endian ELF: the ELF header; the
// program header table inside the file; every PT_LOAD and PT_DYNAMIC extent inside the file; the
// dynamic section inside a loaded segment and ended by DT_NULL; and every address-valued dynamic
// entry (string and symbol tables, hash tables, relocation tables with their sizes, init/fini
// functions and arrays with their sizes, version tables) inside a loaded segment, string offsets
// (DT_NEEDED, DT_SONAME, ...) inside the string table. Returns "" when the image passes, else
// why it does not ("segment 2 ends past the file's 3000 bytes").
std::string checkLibraryImage(const uint8_t* data, size_t size);

// Opens the file without blocking (a FIFO or device in a library's place is refused, never
// waited on), requires a regular non-empty file no larger than kLibraryCheckMaxBytes, reads it
// and checks the image. Returns "" when it passes, else "PATH: why".
std::string checkLibraryFile(const std::string& path, std::vector<uint8_t>* image = nullptr);

}  // namespace sensorhost::wire
