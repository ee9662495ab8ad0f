// SPDX-License-Identifier: Apache-2.0
// Input files opened without blocking, checked as regular files of a bounded size, read once.
#include "host/io/input_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/io/host_error.h"

namespace sensorhost {

namespace {

// Opens a path, checks the open descriptor, then reads it, hands it over or closes it. The three
// entry points that take a path go through openChecked, which throws HostError or returns a
// descriptor for a regular file within the kind's cap. FileDescriptor closes what it still owns on
// every way out of a scope, thrown errors included. sizeText words the caps for the error
// messages.
const char* fileTypeName(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a directory";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "not a regular file";
}

// Sole owner of one descriptor. Copying is deleted because two owners would close the same number
// twice; a negative value means there is nothing to close, after a failed open or a release().
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

// O_NONBLOCK keeps the open of a FIFO without a writer from waiting; fstat on the open file
// (not a stat of the name) is what the read then sees.
int openChecked(const std::string& path, const InputKind& kind, uint64_t* size) {
    FileDescriptor fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        throw HostError(fmt::format("{}: cannot open: {}", path, std::strerror(errno)))
                .withPath(path);
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) {
        throw HostError(fmt::format("{}: cannot stat: {}", path, std::strerror(errno)))
                .withPath(path);
    }
    if (!S_ISREG(st.st_mode)) {
        throw HostError(fmt::format("{}: is {}; a {} must be a regular file", path,
                                    fileTypeName(st.st_mode), kind.what))
                .withPath(path);
    }
    *size = static_cast<uint64_t>(st.st_size);
    // The cap is inclusive: a file of exactly maxBytes passes.
    if (*size > kind.maxBytes) {
        throw HostError(fmt::format("{}: {} bytes; a {} holds at most {} ({} bytes)", path, *size,
                                    kind.what, sizeText(kind.maxBytes), kind.maxBytes))
                .withPath(path);
    }
    // Without release() the destructor would close the descriptor just as the caller receives it.
    return fd.release();
}

}  // namespace

// A larger unit is used only when it divides exactly, so no size is rounded: 1572864 gives "1536
// KiB", and 1536 gives "1536 bytes".
std::string sizeText(uint64_t bytes) {
    if (bytes >= (uint64_t{1} << 20) && bytes % (uint64_t{1} << 20) == 0) {
        return fmt::format("{} MiB", bytes >> 20);
    }
    if (bytes >= 1024 && bytes % 1024 == 0) {
        return fmt::format("{} KiB", bytes >> 10);
    }
    return fmt::format("{} bytes", bytes);
}

int openInputFile(const std::string& path, const InputKind& kind, uint64_t* size) {
    return openChecked(path, kind, size);
}

void checkInputFile(const std::string& path, const InputKind& kind) {
    uint64_t size = 0;
    const FileDescriptor fd(openChecked(path, kind, &size));
}

std::string readInputFile(const std::string& path, const InputKind& kind) {
    uint64_t size = 0;
    const FileDescriptor fd(openChecked(path, kind, &size));
    // One buffer of the stated size; a file that grows while it is read is cut at the cap.
    std::string bytes;
    bytes.resize(static_cast<size_t>(size));
    size_t have = 0;
    for (;;) {
        // A full buffer does not prove the end of the file; only a read of 0 does. A 100-byte file
        // fills its buffer, which grows to 65636, and the next read returns 0. Growing first also
        // keeps the requested length above zero, including for an empty file.
        if (have == bytes.size()) {
            if (bytes.size() >= kind.maxBytes) {
                // At the cap the buffer may not grow, so one spare byte tells a file that ends
                // here from one that goes on.
                char probe;
                const ssize_t more = read(fd.get(), &probe, 1);
                if (more > 0) {
                    throw HostError(fmt::format("{}: grew beyond {} while being read", path,
                                                sizeText(kind.maxBytes)))
                            .withPath(path);
                }
                break;
            }
            bytes.resize(
                    static_cast<size_t>(std::min<uint64_t>(kind.maxBytes, bytes.size() + 65536)));
        }
        const ssize_t got = read(fd.get(), &bytes[have], bytes.size() - have);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw HostError(fmt::format("{}: read error: {}", path, std::strerror(errno)))
                    .withPath(path);
        }
        if (got == 0) {
            break;
        }
        have += static_cast<size_t>(got);
    }
    // Drops the unused tail, left by the last growth or by a file that shrank after fstat.
    bytes.resize(have);
    return bytes;
}

}  // namespace sensorhost
