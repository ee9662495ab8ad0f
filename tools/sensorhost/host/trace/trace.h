// SPDX-License-Identifier: Apache-2.0
// Traces: one JSON object per line for every call of a replay, closed by a line that says which
// build produced it; and their comparison with a golden trace, every difference reported.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/io/json_values.h"
#include "host/io/output_file.h"
#include "host/trace/trace_align.h"

namespace sensorhost {

// Collects records in memory and, when given a path, writes each as one line as it comes.
class TraceWriter {
  public:
    TraceWriter() = default;
    explicit TraceWriter(const std::string& path);
    // Adds "seq" (1-based) in front of the record and keeps it.
    void add(Json record);
    // The closing line {"build": {...}}: sensorhost's version and the libraries the run loaded.
    // It is written to the file only; comparisons ignore it.
    void finish(const Json& build);
    const std::vector<std::string>& lines() const { return lines_; }
    size_t size() const { return lines_.size(); }

  private:
    std::vector<std::string> lines_;
    std::unique_ptr<OutputFile> file_;
};

// A trace line that records the build rather than a call.
bool isProvenanceLine(const Json& line);

struct TraceDifference {
    std::string kind;   // "changed", "missing" (in the golden trace, not in this run), "extra"
    size_t line = 0;    // 1-based line of the golden trace; 0 for an extra call
    size_t seq = 0;     // the call's seq
    Json step;          // the scenario step (null when the record has none)
    std::string call;   // "exposure varnik"
    std::string field;  // "out.settings.list.entries[3].data"; empty for a missing or extra call
    Json reg;           // {"address", "name"} when the field lies in a register list entry
    Json expected;      // the golden value, as typed as the trace writes it
    Json actual;        // the value of this run
};

// A comparison reports at most this many differences in detail, and counts all of them.
constexpr size_t kMaxReportedDifferences = 1000;

struct TraceComparison {
    size_t steps = 0;                          // scenario steps in either trace
    size_t differingSteps = 0;                 // of those, the ones with a difference
    std::vector<TraceDifference> differences;  // the first kMaxReportedDifferences
    size_t differenceCount = 0;                // all of them
    bool matches() const { return differenceCount == 0; }
};

// A trace's calls as keys, and each call's record read again when it is compared: a long trace
// is aligned over a few words per call instead of every parsed line.
class KeyedTrace {
  public:
    // The lines of this run (TraceWriter::lines()).
    static KeyedTrace ofLines(const std::vector<std::string>& lines);
    // Reads and checks a golden trace line by line (TraceLineReader's caps), keeping only the
    // keys; throws HostError when it cannot be read or a line of it is not a JSON object.
    static KeyedTrace ofGoldenFile(const std::string& goldenPath);

    // The calls, build lines left out.
    const std::vector<TraceCallKey>& calls() const { return calls_; }
    // The call's record, parsed again from its line (read again from the golden file).
    Json record(const TraceCallKey& key) const;

  private:
    std::string path_;                                 // the golden file, when read from one
    std::shared_ptr<int> fd_;                          // and the file, open for the comparison
    const std::vector<std::string>* lines_ = nullptr;  // the run's lines, otherwise
    std::vector<TraceCallKey> calls_;
};

// Aligns this run's calls with the golden trace's (a step added or removed is one "extra" or
// "missing" call, the calls after it compared with their own counterparts), then compares the
// pairs field by field (floats by their bits). "seq" and "step" are where a call stands, not
// what it did: they are not compared. `registerName(sensor, address)` names list registers
// from the sheet of the call's sensor. The first kMaxReportedDifferences differences are kept,
// all are counted.
TraceComparison compareTraces(
        const KeyedTrace& actual, const KeyedTrace& golden,
        const std::function<std::string(const std::string&, uint32_t)>& registerName);

// One line of text: "step 4, call 5 (exposure varnik): out.calculate.result.ispDigitalGain:
// expected {...}, got {...}", values shortened when long.
std::string differenceText(const TraceDifference& d);
// {"kind", "step", "seq", "call", "field", "register", "expected", "actual"} (what applies).
Json differenceJson(const TraceDifference& d);

}  // namespace sensorhost
