// SPDX-License-Identifier: Apache-2.0
// The plain baseline of reading a trace: its file's bytes read in the pieces the trace reader
// reads (64 KiB), nothing parsed. Shared by the timed run (json_bench.cpp) and the callgrind
// counts (sensorhost_counts.cpp), so that both hold the reader against the same baseline.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <string>

namespace sensorhost::bench {

// The bytes the reader reads at a time.
constexpr size_t kFilePiece = size_t{64} << 10;

// Reads the file at `path` through `buffer` (kFilePiece bytes); the bytes read in all.
inline size_t readInPieces(const std::string& path, std::string& buffer) {
    const int fd = open(path.c_str(), O_RDONLY);
    size_t total = 0;
    ssize_t got;
    while ((got = read(fd, buffer.data(), buffer.size())) > 0) {
        total += static_cast<size_t>(got);
    }
    close(fd);
    return total;
}

}  // namespace sensorhost::bench
