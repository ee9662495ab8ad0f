// SPDX-License-Identifier: Apache-2.0
// Traces: one JSON object per line for every call of a replay, and their comparison with a
// golden trace that reports the first difference with both values.
#pragma once

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "host/json_values.h"

namespace sensorhost {

// Collects records in memory and, when given a path, writes each as one line as it comes.
class TraceWriter {
  public:
    TraceWriter() = default;
    explicit TraceWriter(const std::string& path);
    // Adds "seq" (1-based) in front of the record and keeps it.
    void add(Json record);
    const std::vector<std::string>& lines() const { return lines_; }
    size_t size() const { return lines_.size(); }

  private:
    std::vector<std::string> lines_;
    std::ofstream file_;
    std::string path_;
};

struct TraceDifference {
    size_t line = 0;       // 1-based line of the golden trace
    std::string where;     // "step 4 (exposure varnik): out.calculate.result.digitalGainCode"
    std::string expected;  // the golden value, as JSON text
    std::string actual;    // the value of this run
};

// Compares this run's lines with a golden trace file; nothing when they agree. Throws HostError
// when the golden file cannot be read or a line of it is not JSON.
std::optional<TraceDifference> compareWithGolden(const std::vector<std::string>& lines,
                                                 const std::string& goldenPath);

}  // namespace sensorhost
