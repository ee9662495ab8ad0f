// SPDX-License-Identifier: Apache-2.0
// A golden trace read one line at a time: never held whole, each line parsed and checked as it
// comes, every line and the whole file below caps, so its size costs time, not memory.
#pragma once

#include <cstdint>
#include <string>

#include "host/io/json_values.h"

namespace sensorhost {

// A trace line is one call's record; the largest (a footer's planes) are far below this.
constexpr size_t kTraceLineMaxBytes = size_t{16} << 20;
// Values in all the lines of one trace together.
constexpr uint64_t kTraceMaxValues = uint64_t{64} << 20;
// Lines of one trace: 32 times the calls a scenario can make. A comparison keeps a key of 40
// bytes per call, so this bounds its memory as the file cap alone would not (256 MiB of "{}"
// lines would be 89 million keys).
constexpr size_t kTraceMaxLines = size_t{8} << 20;

class TraceLineReader {
  public:
    // Opens the file as any input file (a regular file below the golden trace cap, never
    // waiting on a FIFO). Throws HostError naming the file.
    explicit TraceLineReader(const std::string& path);
    ~TraceLineReader();
    TraceLineReader(const TraceLineReader&) = delete;
    TraceLineReader& operator=(const TraceLineReader&) = delete;

    // The next line as a JSON object; false after the last. Throws HostError "FILE: line N: ..."
    // for an empty line, a line that is no JSON object, or one beyond a cap.
    bool next(Json* line);
    // The 1-based number of the line next() returned last, its byte offset in the file and its
    // length without the newline.
    size_t lineNumber() const { return lineNumber_; }
    uint64_t lineOffset() const { return lineOffset_; }
    size_t lineLength() const { return lineLength_; }
    const std::string& path() const { return path_; }

  private:
    bool readLine(std::string* text);

    std::string path_;
    int fd_ = -1;
    std::string buffer_;
    uint64_t bufferOffset_ = 0;  // where buffer_ starts in the file
    size_t start_ = 0;           // first unread byte of buffer_
    bool ended_ = false;
    size_t lineNumber_ = 0;
    uint64_t lineOffset_ = 0;
    size_t lineLength_ = 0;
    uint64_t values_ = 0;
};

// Reads the whole trace once, line by line, so that a malformed file is reported before anything
// runs; returns its number of lines.
size_t checkGoldenTrace(const std::string& path);

}  // namespace sensorhost
