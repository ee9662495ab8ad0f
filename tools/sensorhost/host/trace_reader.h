// SPDX-License-Identifier: Apache-2.0
// A golden trace read one line at a time: never held whole, each line parsed and checked as it
// comes, every line and the whole file below caps, so its size costs time, not memory.
#pragma once

#include <cstdint>
#include <string>

#include "host/json_values.h"

namespace sensorhost {

// A trace line is one call's record; the largest (a footer's planes) are far below this.
constexpr size_t kTraceLineMaxBytes = size_t{16} << 20;
// Values in all the lines of one trace together.
constexpr uint64_t kTraceMaxValues = uint64_t{64} << 20;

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
    // The 1-based number of the line next() returned last.
    size_t lineNumber() const { return lineNumber_; }
    const std::string& path() const { return path_; }

  private:
    bool readLine(std::string* text);

    std::string path_;
    int fd_ = -1;
    std::string buffer_;
    size_t start_ = 0;  // first unread byte of buffer_
    bool ended_ = false;
    size_t lineNumber_ = 0;
    uint64_t values_ = 0;
};

// Reads the whole trace once, line by line, so that a malformed file is reported before anything
// runs; returns its number of lines.
size_t checkGoldenTrace(const std::string& path);

}  // namespace sensorhost
