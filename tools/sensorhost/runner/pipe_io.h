// SPDX-License-Identifier: Apache-2.0
// Whole reads and writes on a pipe, as both ends of the runner protocol move their frames.
#pragma once

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace sensorhost::wire {

// Reads exactly size bytes; false at end of input or on an error.
inline bool readFully(int fd, uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = read(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Writes all size bytes; false when the other end is gone or on an error.
inline bool writeFully(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A piece of a frame for writePieces.
struct Piece {
    const uint8_t* data;
    size_t size;
};

// Writes the pieces in order with as few system calls as the pipe takes (writev); false when the
// other end is gone or on an error.
inline bool writePieces(int fd, const Piece* pieces, int count) {
    constexpr int kMaxPieces = 4;
    if (count > kMaxPieces) {
        return false;
    }
    iovec io[kMaxPieces];
    int n = 0;
    for (int i = 0; i < count; ++i) {
        if (pieces[i].size > 0) {
            io[n].iov_base = const_cast<uint8_t*>(pieces[i].data);
            io[n].iov_len = pieces[i].size;
            ++n;
        }
    }
    int first = 0;
    while (first < n) {
        const ssize_t written = writev(fd, io + first, n - first);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        auto left = static_cast<size_t>(written);
        while (first < n && left >= io[first].iov_len) {
            left -= io[first].iov_len;
            ++first;
        }
        if (left > 0) {
            io[first].iov_base = static_cast<uint8_t*>(io[first].iov_base) + left;
            io[first].iov_len -= left;
        }
    }
    return true;
}

}  // namespace sensorhost::wire
