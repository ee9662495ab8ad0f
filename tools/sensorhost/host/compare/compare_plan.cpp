// SPDX-License-Identifier: Apache-2.0
// compare's plan: sweep tasks of at most 2^22 patterns per single-float path and mode, chunks of
// 2^14 random cases per filled slot, each chunk with a seed of its own.
#include "host/compare/compare_plan.h"

#include <algorithm>
#include <thread>

#include "host/compare/compare_cases.h"
#include "host/compare/compare_sweeps.h"
#include "host/plugin/session.h"

namespace sensorhost::comparison {

namespace {

constexpr uint32_t kSweepTaskPatterns = 1u << 22;
constexpr uint64_t kRandomTaskCases = 1u << 14;
constexpr uint8_t kModeHdr = 2;
// Calls per second and runner pair at this machine's usual rates, for the estimate shown before
// the first call: sweep calls run in the runner, random cases cross the pipes.
constexpr double kNativeSweepRate = 5.0e6;
constexpr double kNativeCaseRate = 65.0e3;
constexpr double kEmulatedSweepRate = 1.1e6;
constexpr double kEmulatedCaseRate = 48.0e3;

// One sweep of a path over the plan's segments, in tasks, and its row.
void addSweep(ComparePlan& out, const SweepPlan& plan, const std::string& sensor,
              wire::SweepPath path, int32_t parameter, int mode, const std::string& row) {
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
            out.sweepCalls += t.count;
            out.tasks.push_back(t);
        }
        base += patterns;
    }
    const std::string name = sensorOfPath(sensor);
    CompareRow r{name, row};
    r.ranges = Json::array();
    out.rows[{name, row}] = r;
}

// The single-float paths the plug-in has, each in the modes a host uses.
void addSweeps(ComparePlan& out, const SweepPlan& plan, const std::string& sensor, Plugin& p) {
    const bool modes = p.slotFilled(wire::kModeSwitchingSettings);
    if (p.slotFilled(wire::kCalculateExposure)) {
        addSweep(out, plan, sensor, wire::kSweepExposure, 0, modes ? 0 : -1,
                 "CalculateExposure sweep");
    }
    if (p.slotFilled(wire::kGetSensitivity)) {
        addSweep(out, plan, sensor, wire::kSweepSensitivity, -1, -1,
                 "GetSensitivity sweep, override -1");
        addSweep(out, plan, sensor, wire::kSweepSensitivity, -2, -1,
                 "GetSensitivity sweep, override -2");
    }
    if (p.slotFilled(wire::kFillAutoWhiteBalanceSettings)) {
        if (modes) {
            addSweep(out, plan, sensor, wire::kSweepWhiteBalance, 0, 0,
                     "FillAutoWhiteBalanceSettings sweep, mode 0");
            addSweep(out, plan, sensor, wire::kSweepWhiteBalance, 0, kModeHdr,
                     "FillAutoWhiteBalanceSettings sweep, 3HDR");
        } else {
            addSweep(out, plan, sensor, wire::kSweepWhiteBalance, 0, -1,
                     "FillAutoWhiteBalanceSettings sweep");
        }
    }
}

// Random cases for every filled slot, in chunks.
void addCases(ComparePlan& out, const CompareOptions& options, const std::string& sensor,
              Plugin& p) {
    const std::string name = sensorOfPath(sensor);
    const bool modes = p.slotFilled(wire::kModeSwitchingSettings);
    for (const SlotInfo& slot : tableSlots()) {
        if (!p.slotFilled(slot.function) || options.cases == 0) {
            continue;
        }
        const std::string row = slot.name;
        out.rows[{name, row}] = CompareRow{name, row};
        uint64_t index = 0;
        for (uint64_t at = 0; at < options.cases; at += kRandomTaskCases, ++index) {
            Task t;
            t.sensor = sensor;
            t.row = row;
            // Every mode in turn, the modes a host uses and one it never sets.
            t.mode = modes ? static_cast<int>(index % 5 == 4 ? 7 : index % 4) : -1;
            t.function = slot.function;
            t.cases = std::min<uint64_t>(kRandomTaskCases, options.cases - at);
            t.seed = mixSeed(options.seed, name + "/" + row, index);
            out.caseCalls += t.cases;
            out.tasks.push_back(t);
        }
    }
}

}  // namespace

ComparePlan planCompare(const CompareSide& left, const CompareOptions& options, bool emulated) {
    Session probe(left.options);
    const SweepPlan plan = sweepPlan(options.full, options.floatStride, emulated);
    ComparePlan out;
    out.sweepDepth = plan.text;
    for (const std::string& sensor : left.plugins) {
        Plugin& p = probe.plugin(sensor);
        addSweeps(out, plan, sensor, p);
        addCases(out, options, sensor, p);
    }
    return out;
}

double estimatedSeconds(const ComparePlan& plan, unsigned jobs, bool emulated) {
    // A pair of runners keeps about two cores busy.
    const double pairs =
            std::max(1u, std::min(jobs, std::max(1u, std::thread::hardware_concurrency() / 2)));
    return (static_cast<double>(plan.sweepCalls) /
                    (emulated ? kEmulatedSweepRate : kNativeSweepRate) +
            static_cast<double>(plan.caseCalls) /
                    (emulated ? kEmulatedCaseRate : kNativeCaseRate)) /
           pairs;
}

}  // namespace sensorhost::comparison
