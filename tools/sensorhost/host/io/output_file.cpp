// SPDX-License-Identifier: Apache-2.0
// Output files opened with O_NONBLOCK (so a FIFO without a reader is refused, not waited on),
// then switched back to blocking writes, every write and the close checked.
#include "host/io/output_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "host/io/host_error.h"

namespace sensorhost {

namespace {

// Writes output files through a fixed-size buffer and keeps the first error met. Data passes from
// write or writeNoThrow into the buffer, and flushNoThrow empties it whenever it fills. The
// throwing methods turn the stored errno into a HostError, while the others only return false.
// Callers must end with close(), since the destructor flushes but reports nothing.
constexpr size_t kBufferBytes = size_t{64} << 10;

}  // namespace

OutputFile::OutputFile(const std::string& path, const char* what) : path_(path) {
    for (;;) {
        fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
                   0666);
        if (fd_ >= 0 || errno != EINTR) {
            break;
        }
    }
    if (fd_ < 0) {
        if (errno == ENXIO) {
            struct stat st {};
            // ENXIO can also come from a device node, so the FIFO message is given only when stat
            // confirms one.
            if (stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
                throw HostError(fmt::format("{}: is a FIFO without a reader; the {} would wait for "
                                            "one forever",
                                            path, what))
                        .withPath(path);
            }
        }
        throw HostError(
                fmt::format("{}: cannot create the {}: {}", path, what, std::strerror(errno)))
                .withPath(path);
    }
    // The open alone was not to wait; the writes may (a slow reader on a pipe is not an error).
    const int flags = fcntl(fd_, F_GETFL);
    if (flags < 0 || fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        // Saved first, as the close may change errno. The destructor does not run when a
        // constructor throws, so the descriptor is closed here.
        const int error = errno;
        ::close(fd_);
        fd_ = -1;
        fail(error);
    }
    buffer_.reserve(kBufferBytes);
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) {
        flushNoThrow();
        ::close(fd_);
    }
}

void OutputFile::fail(int error) const {
    throw HostError(fmt::format("writing {}: {}", path_, std::strerror(error))).withPath(path_);
}

// Repeats after partial writes and EINTR until the buffer is out or an error is stored.
bool OutputFile::flushNoThrow() noexcept {
    size_t done = 0;
    while (error_ == 0 && done < buffer_.size()) {
        const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n < 0) {
            if (errno != EINTR) {
                error_ = errno;
            }
            continue;
        }
        if (n == 0) {
            // Without this, a write that makes no progress would loop forever.
            error_ = EIO;
            continue;
        }
        done += static_cast<size_t>(n);
    }
    // Emptied after a failure too: the unwritten bytes are dropped, and error_ makes later writes
    // fail.
    buffer_.clear();
    return error_ == 0;
}

bool OutputFile::writeNoThrow(const void* data, size_t size) noexcept {
    if (fd_ < 0) {
        error_ = error_ != 0 ? error_ : EBADF;
    }
    if (error_ != 0) {
        return false;
    }
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // At least 1, because a full buffer is flushed at once. Writing 100 KiB into an empty
        // buffer flushes 64 KiB and leaves 36 KiB waiting.
        const size_t room = kBufferBytes - buffer_.size();
        const size_t take = size < room ? size : room;
        buffer_.append(bytes, take);
        bytes += take;
        size -= take;
        if (buffer_.size() == kBufferBytes && !flushNoThrow()) {
            return false;
        }
    }
    return true;
}

void OutputFile::write(const void* data, size_t size) {
    if (!writeNoThrow(data, size)) {
        fail(error_);
    }
}

void OutputFile::flush() {
    if (fd_ < 0 || !flushNoThrow()) {
        fail(error_ != 0 ? error_ : EBADF);
    }
}

void OutputFile::close() {
    if (fd_ < 0) {
        fail(error_ != 0 ? error_ : EBADF);
    }
    flushNoThrow();
    const int fd = fd_;
    // Cleared before anything can throw, so the destructor does not close the same number again.
    fd_ = -1;
    // After EINTR the close is not repeated: on Linux the descriptor is already released, and its
    // number may be in use elsewhere.
    if (::close(fd) != 0 && error_ == 0 && errno != EINTR) {
        error_ = errno;
    }
    if (error_ != 0) {
        fail(error_);
    }
}

void writeOutputFile(const std::string& path, const void* data, size_t size, const char* what) {
    OutputFile out(path, what);
    out.write(data, size);
    out.close();
}

void writeOutputFile(const std::string& path, const std::string& bytes, const char* what) {
    writeOutputFile(path, bytes.data(), bytes.size(), what);
}

void ignoreBrokenPipeSignal() {
    // Applies to the whole process; a write to a broken pipe then returns EPIPE, which
    // flushNoThrow stores.
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace sensorhost
