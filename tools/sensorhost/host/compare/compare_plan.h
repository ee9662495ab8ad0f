// SPDX-License-Identifier: Apache-2.0
// compare's plan: the work split into tasks (sweep ranges, chunks of random cases) that worker
// threads take in turn, and the report's rows they fill.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host/compare/compare_run.h"
#include "runner/wire_records.h"

namespace sensorhost::comparison {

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

struct ComparePlan {
    std::vector<Task> tasks;
    std::map<RowKey, CompareRow> rows;  // empty rows, one per sweep and per filled slot
    std::string sweepDepth;             // the sweep plan in words
    uint64_t sweepCalls = 0;
    uint64_t caseCalls = 0;
};

// Which slots each sensor fills decides its rows: the left build is asked once. `emulated`: a
// side runs under qemu or over adb (a shallower default sweep).
ComparePlan planCompare(const CompareSide& left, const CompareOptions& options, bool emulated);

// The time the plan should take at this machine's usual rates for the kind of sides.
double estimatedSeconds(const ComparePlan& plan, unsigned jobs, bool emulated);

}  // namespace sensorhost::comparison
