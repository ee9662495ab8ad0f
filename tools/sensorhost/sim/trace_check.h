// SPDX-License-Identifier: Apache-2.0
// A simulation's per-frame trace checked against a golden one, frame by frame and field by field.
#pragma once

#include <memory>
#include <string>

#include "host/io/json_values.h"

namespace sensorhost {
class TraceLineReader;
}

namespace sensorhost::sim {

// A golden per-frame trace, read a line at a time as the run makes its frames, so that its size
// costs time, not memory. Opening it reads it through once (each line parsed under the trace
// caps), so that a malformed file is reported before anything runs; throws HostError naming the
// file and line.
class GoldenSimTrace {
  public:
    explicit GoldenSimTrace(const std::string& path);
    ~GoldenSimTrace();
    GoldenSimTrace(const GoldenSimTrace&) = delete;
    GoldenSimTrace& operator=(const GoldenSimTrace&) = delete;

    // Its frame lines (the closing build line left out).
    size_t frames() const { return frames_; }
    // The next frame line; false after the last.
    bool next(Json* line);

  private:
    std::string path_;
    size_t frames_ = 0;
    std::unique_ptr<TraceLineReader> reader_;
};

// One frame's line against the golden one, field by field: "" when alike, else the first
// difference ("frame 41: realised.lines: expected 3296, got 3295"), named by the path at which
// it was found: keys joined with "." and array indices in brackets, a key holding one of . [ ] "
// or a control character written as ["key"] in JSON's escapes. Floats that are not a number
// compare equal whatever their bits.
std::string frameDifference(const Json& line, const Json& golden, size_t frame);

}  // namespace sensorhost::sim
