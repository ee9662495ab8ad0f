// SPDX-License-Identifier: Apache-2.0
// A runner of each side for the same plug-in: a task run on both, both runners working on a
// batch at the same time, and only calls whose answers differ in some byte decoded.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "host/compare/compare_plan.h"
#include "host/compare/compare_sweeps.h"
#include "host/io/json_values.h"
#include "host/plugin/session.h"

namespace sensorhost::comparison {

// What one task found.
struct TaskResult {
    uint64_t calls = 0;
    uint64_t differences = 0;
    uint64_t nanOnly = 0;
    Json examples = Json::array();  // at most options.maxExamples, in the order of the calls
    bool swept = false;             // a sweep task: `ranges` holds its differing inputs
    RangeCollector ranges;
};

// The side's --prop and --device-root applied to a session of it.
void prepareSession(Session& session, const CompareSide& side);

class RunnerPair {
  public:
    RunnerPair(Plugin& a, Plugin& b, const CompareOptions& options, CompareProgress& progress)
        : a_(&a), b_(&b), options_(options), progress_(progress) {}

    // Sets the task's sensor mode on both sides first; counts its calls in `progress.done`.
    TaskResult run(const Task& t);

  private:
    void setMode(uint8_t mode);
    // Both runners at once: the request goes to both before either answer is read.
    std::pair<std::vector<uint8_t>, std::vector<uint8_t>> both(const std::vector<uint8_t>& fa,
                                                               const std::vector<uint8_t>& fb);
    // Runs a batch on both sides and diffs it call by call.
    void diffBatch(const Task& t, wire::Function f, uint32_t count,
                   const std::vector<uint8_t>& inputs, uint64_t& differences, Json& examples,
                   uint64_t& nanOnly);
    // Exact and NaN-plain digests of `count` sweep calls from `first`, per block of `block` calls.
    std::pair<std::vector<uint8_t>, std::vector<uint8_t>> sweepDigests(const Task& t,
                                                                       uint32_t first,
                                                                       uint32_t count,
                                                                       uint32_t block);
    void runSweep(const Task& t, TaskResult& result);
    void runCases(const Task& t, TaskResult& result);

    Plugin* a_;
    Plugin* b_;
    const CompareOptions& options_;
    CompareProgress& progress_;
};

}  // namespace sensorhost::comparison
