// SPDX-License-Identifier: Apache-2.0
// Writing the files sensorhost produces: opened without blocking, every write and the close
// checked, any failure a HostError "writing OUT: <reason>" with exit 2.
#pragma once

#include <cstddef>
#include <string>

namespace sensorhost {

// One output file. The open never waits: a FIFO without a reader is refused by name, while a
// FIFO with a reader, a pipe, /dev/stdout and regular files are written as usual. Writes are
// buffered; close() flushes and reports what the system reports, so a full device or a closed
// pipe is an error rather than a silent loss. Destroying an open file closes it without
// throwing (a failure already being reported elsewhere wins).
//
//   OutputFile out(path, "CSV file");
//   out.write(text);
//   out.close();
class OutputFile {
  public:
    // `what` names the output in the refusal of a FIFO without a reader ("CSV file").
    OutputFile(const std::string& path, const char* what);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(const void* data, size_t size);
    void write(const std::string& text) { write(text.data(), text.size()); }
    // Hands the buffered bytes to the system now (a trace line stays whole in the file even if
    // the run later stops).
    void flush();
    // Flushes and closes; throws on any write or close failure.
    void close();

    // For C libraries that write through a callback (cairo, libpng): never throws, returns
    // false after a failure, which the next close() (or flush()) reports.
    bool writeNoThrow(const void* data, size_t size) noexcept;

    const std::string& path() const { return path_; }

  private:
    bool flushNoThrow() noexcept;
    [[noreturn]] void fail(int error) const;

    std::string path_;
    int fd_ = -1;
    int error_ = 0;  // the first errno a write met; sticky
    std::string buffer_;
};

// The whole file in one go: open, write, close, each checked.
void writeOutputFile(const std::string& path, const std::string& bytes, const char* what);
void writeOutputFile(const std::string& path, const void* data, size_t size, const char* what);

// A write to a pipe whose reader left must be an error message, not a silent death: main
// calls this before anything is written.
void ignoreBrokenPipeSignal();

}  // namespace sensorhost
