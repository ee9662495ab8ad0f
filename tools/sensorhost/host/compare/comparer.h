// SPDX-License-Identifier: Apache-2.0
// The comparison's parts, inside the compare room: the plan (tasks: sweep ranges, chunks of
// random cases), the runner pair that runs a batch on both sides and judges it, a task's run, and
// the scenario. runCompare (host/compare/compare_run.h) is the only way in from outside.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/compare/compare_run.h"
#include "host/compare/compare_sweeps.h"
#include "host/io/json_values.h"
#include "host/plugin/session.h"
#include "runner/wire_records.h"

namespace sensorhost::comparison {

constexpr uint32_t kSweepBlockCalls = 4096;
constexpr uint32_t kSweepTaskPatterns = 1u << 22;
constexpr uint32_t kBatchCalls = 2048;
constexpr uint32_t kFooterBatchCalls = 128;
// Runner pairs per job when one side runs under qemu (or over adb) and the other natively: a call
// costs the emulated side several times what it costs natively, so it gets this many runners.
constexpr unsigned kEmulatedRunners = 3;
constexpr uint64_t kRandomTaskCases = 1u << 14;
// A call frame: u8 operation, u32 handle, u8 function, u32 count, then the inputs; a StatsParse
// input's flags word follows its two types and its fill.
constexpr size_t kCallFrameHeader = 10;
constexpr size_t kStatsFlagsOffset = 12;
constexpr uint8_t kModeHdr = 2;

struct Task {
    bool sweep = false;
    std::string sensor;  // the sensor's name or the library path, as the sessions take it
    std::string row;
    int mode = -1;  // varnik's sensor mode to set first; -1: none
    // sweep
    wire::SweepPath path = wire::kSweepExposure;
    int32_t parameter = 0;
    uint32_t first = 0;
    uint32_t stride = 1;
    uint32_t count = 0;
    uint64_t sampleBase = 0;  // the index of the first pattern among the sweep's samples
    // random cases
    wire::Function function = wire::kCalculateExposure;
    uint64_t cases = 0;
    uint64_t seed = 0;
};

struct RowKey {
    std::string sensor;
    std::string row;
    bool operator<(const RowKey& o) const {
        return sensor != o.sensor ? sensor < o.sensor : row < o.row;
    }
};

// What one task found; folded into its row after every task is done.
struct Outcome {
    uint64_t calls = 0;
    uint64_t differences = 0;
    uint64_t nanOnly = 0;
    Json examples = Json::array();
    std::vector<DifferingRange> ranges;
    uint64_t unranged = 0;
};

// One worker's runners for a task's library, one per side.
struct Pair {
    Plugin* a = nullptr;
    Plugin* b = nullptr;
};

using Answers = std::pair<std::vector<uint8_t>, std::vector<uint8_t>>;

// The start of a call frame: the inputs follow it.
std::vector<uint8_t> callHead(const Plugin& p, wire::Function f, uint32_t count);

// Sends `count` calls of f with their inputs to both sides.
void sendCalls(Pair& pair, wire::Function f, uint32_t count, const std::vector<uint8_t>& inputs);
// Both sides' answers to what was sent to them: both are read before an error of either is
// thrown, so that neither runner is left with an answer unread.
Answers receiveBoth(Pair& pair);
// `count` calls of f with their inputs on both sides.
Answers callBoth(Pair& pair, wire::Function f, uint32_t count, const std::vector<uint8_t>& inputs);

// Each call's input in `inputs`: its offset, and the end last.
std::vector<size_t> inputStarts(wire::Function f, const std::vector<uint8_t>& inputs,
                                uint32_t count);

// Each call's answer in `r`: its offset, and the end last; `sensor` names the side's library in
// the error for a malformed answer.
std::vector<size_t> answerStarts(const std::string& sensor, wire::Function f,
                                 const std::vector<uint8_t>& r, uint32_t calls);

// Asks for (or no longer) the quick fingerprints in every StatsParse input that asks for
// digests.
void setQuick(std::vector<uint8_t>& inputs, const std::vector<size_t>& starts, uint32_t count,
              bool on);

// Exact and NaN-plain digests of `count` sweep calls from `first`, per block of `block` calls.
Answers sweepDigests(Pair& pair, const Task& t, uint32_t first, uint32_t count, uint32_t block);

// The inputs of single calls of a sweep's function at the given patterns, as a batch.
std::vector<uint8_t> sweepInputs(const Task& t, wire::Function f,
                                 const std::vector<uint32_t>& patterns);

// Sets varnik's sensor mode in every runner of the pair.
void setMode(Pair& pair, uint8_t mode);

// The run's properties and device root in a session of the side.
void prepare(Session& session, const CompareSide& side);

class Comparer {
  public:
    Comparer(const CompareSide& a, const CompareSide& b, const CompareOptions& options,
             CompareProgress& progress)
        : a_(a), b_(b), options_(options), progress_(progress) {}

    CompareReport run();

  private:
    // compare_run.cpp: the libraries, the workers and the rows.
    void checkLibraries(CompareReport& report);
    std::string sensorOf(const std::string& sensorA) const;
    unsigned workers() const;
    void work();
    void fold(const Task& t, Outcome& outcome);

    // compare_plan.cpp: the tasks, their rows, and the progress line's total and estimate.
    std::string planTasks();
    uint64_t planSweep(const std::string& sensor, const SweepPlan& plan, wire::SweepPath path,
                       int32_t parameter, int mode, const std::string& row);
    uint64_t planCases(const std::string& sensor, wire::Function f, const std::string& row,
                       bool modes);

    // compare_judge.cpp: a batch on both sides, diffed call by call.
    void diffBatch(Pair& pair, const Task& t, wire::Function f, uint32_t count,
                   std::vector<uint8_t>& inputs, Outcome& outcome);
    void judge(Pair& pair, const Task& t, wire::Function f, uint32_t count,
               const std::vector<uint8_t>& inputs, const std::vector<size_t>& starts,
               std::vector<uint8_t> ra, std::vector<uint8_t> rb, Outcome& outcome);

    // compare_task.cpp: one task's sweep or random cases.
    void runSweep(Pair& pair, const Task& t, Outcome& outcome);
    void runCases(Pair& pair, const Task& t, Outcome& outcome);

    // compare_scenario.cpp
    void runScenario();

    const CompareSide& a_;
    const CompareSide& b_;
    const CompareOptions& options_;
    CompareProgress& progress_;
    std::vector<Task> tasks_;
    std::atomic<size_t> next_{0};
    std::atomic<bool> failed_{false};
    std::mutex mutex_;
    std::exception_ptr error_;
    std::map<RowKey, CompareRow> rows_;
    std::map<RowKey, std::vector<DifferingRange>> ranges_;
    bool emulated_ = false;
    bool emulatedA_ = false;
    bool emulatedB_ = false;
    std::vector<Outcome> outcomes_;  // by task
};

}  // namespace sensorhost::comparison
