// SPDX-License-Identifier: Apache-2.0
// Opening a file that must be a regular one: never blocks, and refuses FIFOs, devices and
// directories before a byte is read or written (the device-file and property seams).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace quorlen::platform {

// open(2) flags for an fopen mode ("r", "w" or "a", then "+", "b" or "t" in any order), without
// O_TRUNC: a "w" file is truncated only once it is known to be regular. -1 for any other mode.
inline int openFlagsOfMode(const char* mode, bool* truncate) {
    *truncate = false;
    int flags = 0;
    switch (mode[0]) {
        case 'r':
            flags = O_RDONLY;
            break;
        case 'w':
            flags = O_WRONLY | O_CREAT;
            *truncate = true;
            break;
        case 'a':
            flags = O_WRONLY | O_CREAT | O_APPEND;
            break;
        default:
            return -1;
    }
    for (const char* c = mode + 1; *c != '\0'; ++c) {
        if (*c == '+') {
            flags = (flags & ~(O_RDONLY | O_WRONLY)) | O_RDWR;
        } else if (*c != 'b' && *c != 't') {
            return -1;
        }
    }
    return flags;
}

// A descriptor of path, or -1 when it cannot be opened or is not a regular file. Opened with
// O_NONBLOCK, so that a FIFO without a peer cannot hold the caller (it is then refused like any
// other non-regular file), and O_NOCTTY and O_CLOEXEC; O_NONBLOCK is dropped again once the file
// is known to be regular. size, when given, receives the file's size.
inline int openRegularFile(const char* path, int flags, off_t* size = nullptr) {
    const int fd = open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        fcntl(fd, F_SETFL, flags & ~(O_CREAT | O_NONBLOCK)) != 0) {
        close(fd);
        return -1;
    }
    if (size != nullptr) {
        *size = st.st_size;
    }
    return fd;
}

// fopen of a regular file only, with fopen's modes: null when path cannot be opened, names
// something other than a regular file (nothing is then truncated or written), or the mode is
// not one of fopen's.
inline FILE* openRegularStream(const char* path, const char* mode) {
    bool truncate = false;
    const int flags = openFlagsOfMode(mode, &truncate);
    if (flags < 0) {
        return nullptr;
    }
    const int fd = openRegularFile(path, flags);
    if (fd < 0) {
        return nullptr;
    }
    if (truncate && ftruncate(fd, 0) != 0) {
        close(fd);
        return nullptr;
    }
    FILE* file = fdopen(fd, mode);
    if (file == nullptr) {
        close(fd);
    }
    return file;
}

}  // namespace quorlen::platform
