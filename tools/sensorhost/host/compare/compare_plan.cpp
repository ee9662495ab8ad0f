// SPDX-License-Identifier: Apache-2.0
// compare's plan: the work split into tasks (sweep ranges, chunks of random cases) in the order
// their outcomes are folded, a row for each, and the progress line's total and first estimate.
#include <algorithm>
#include <thread>

#include "host/catalog/catalog.h"
#include "host/compare/compare_cases.h"
#include "host/compare/comparer.h"

namespace sensorhost::comparison {

namespace {

// Calls per second and runner pair at this machine's usual rates, for the estimate shown before
// the first call: sweep calls run in the runner, random cases cross the pipes.
constexpr double kNativeSweepRate = 5.0e6;
constexpr double kNativeCaseRate = 65.0e3;
constexpr double kEmulatedSweepRate = 1.1e6;
constexpr double kEmulatedCaseRate = 48.0e3;

}  // namespace

std::string Comparer::planTasks() {
    // Which slots each sensor fills decides its functions: ask the left build once.
    Session probe(a_.options);
    const SweepPlan plan = sweepPlan(options_.full, options_.floatStride, emulated_);
    uint64_t sweepCalls = 0;
    uint64_t caseCalls = 0;
    for (const std::string& sensor : a_.plugins) {
        Plugin& p = probe.plugin(sensor);
        const bool modes = p.slotFilled(wire::kModeSwitchingSettings);
        const auto sweep = [&](wire::SweepPath path, int32_t parameter, int mode,
                               const std::string& row) {
            sweepCalls += planSweep(sensor, plan, path, parameter, mode, row);
        };
        if (p.slotFilled(wire::kCalculateExposure)) {
            sweep(wire::kSweepExposure, 0, modes ? 0 : -1, "CalculateExposure sweep");
        }
        if (p.slotFilled(wire::kGetSensitivity)) {
            sweep(wire::kSweepSensitivity, -1, -1, "GetSensitivity sweep, override -1");
            sweep(wire::kSweepSensitivity, -2, -1, "GetSensitivity sweep, override -2");
        }
        if (p.slotFilled(wire::kFillAutoWhiteBalanceSettings)) {
            if (modes) {
                sweep(wire::kSweepWhiteBalance, 0, 0, "FillAutoWhiteBalanceSettings sweep, mode 0");
                sweep(wire::kSweepWhiteBalance, 0, kModeHdr,
                      "FillAutoWhiteBalanceSettings sweep, 3HDR");
            } else {
                sweep(wire::kSweepWhiteBalance, 0, -1, "FillAutoWhiteBalanceSettings sweep");
            }
        }
        for (const SlotInfo& slot : tableSlots()) {
            if (p.slotFilled(slot.function) && options_.cases != 0) {
                caseCalls += planCases(sensor, slot.function, slot.name, modes);
            }
        }
    }
    // A pair of runners keeps about two cores busy.
    const double pairs = std::max(
            1u, std::min(options_.jobs, std::max(1u, std::thread::hardware_concurrency() / 2)));
    progress_.total = sweepCalls + caseCalls;
    progress_.estimatedSeconds =
            (static_cast<double>(sweepCalls) / (emulated_ ? kEmulatedSweepRate : kNativeSweepRate) +
             static_cast<double>(caseCalls) / (emulated_ ? kEmulatedCaseRate : kNativeCaseRate)) /
            pairs;
    progress_.planned = true;
    return plan.text;
}

// One sweep of a sensor in tasks of at most kSweepTaskPatterns patterns, its row with ranges;
// the calls it plans.
uint64_t Comparer::planSweep(const std::string& sensor, const SweepPlan& plan, wire::SweepPath path,
                             int32_t parameter, int mode, const std::string& row) {
    const std::string name = sensorOfPath(sensor);
    uint64_t calls = 0;
    uint64_t base = 0;
    for (const SweepSegment& segment : plan.segments) {
        const uint64_t patterns = segment.count();
        for (uint64_t at = 0; at < patterns; at += kSweepTaskPatterns) {
            Task t;
            t.sweep = true;
            t.sensor = sensor;
            t.row = row;
            t.mode = mode;
            t.path = path;
            t.parameter = parameter;
            t.first = static_cast<uint32_t>(segment.first + at * segment.stride);
            t.stride = segment.stride;
            t.count = static_cast<uint32_t>(std::min<uint64_t>(kSweepTaskPatterns, patterns - at));
            t.sampleBase = base + at;
            calls += t.count;
            tasks_.push_back(t);
        }
        base += patterns;
    }
    CompareRow r{name, row};
    r.ranges = Json::array();
    rows_[{name, row}] = r;
    return calls;
}

// A function's random cases in tasks of at most kRandomTaskCases, each with a seed of its own;
// the calls it plans.
uint64_t Comparer::planCases(const std::string& sensor, wire::Function f, const std::string& row,
                             bool modes) {
    const std::string name = sensorOfPath(sensor);
    rows_[{name, row}] = CompareRow{name, row};
    uint64_t calls = 0;
    uint64_t index = 0;
    for (uint64_t at = 0; at < options_.cases; at += kRandomTaskCases, ++index) {
        Task t;
        t.sensor = sensor;
        t.row = row;
        // Every mode in turn, the modes a host uses and one it never sets.
        t.mode = modes ? static_cast<int>(index % 5 == 4 ? 7 : index % 4) : -1;
        t.function = f;
        t.cases = std::min<uint64_t>(kRandomTaskCases, options_.cases - at);
        t.seed = mixSeed(options_.seed, name + "/" + row, index);
        calls += t.cases;
        tasks_.push_back(t);
    }
    return calls;
}

}  // namespace sensorhost::comparison
