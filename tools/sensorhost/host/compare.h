// SPDX-License-Identifier: Apache-2.0
// Two builds of the same plug-ins side by side: every float bit pattern through the single-float
// paths, seeded randomised whole-record cases for every table function, and optionally a
// scenario, each on both sides, with the calls that differ reported field by field.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/json_values.h"
#include "host/session.h"

namespace sensorhost {

struct CompareSide {
    SessionOptions options;
    // A sensor name per sensor to compare, or the path of one library file.
    std::vector<std::string> plugins;
    // --prop and --device-root of the run, applied to every session of the side.
    std::vector<std::pair<std::string, std::string>> properties;
    std::string deviceRoot;
};

struct CompareOptions {
    bool full = false;  // every one of the 2^32 patterns, under qemu too
    // Every n-th pattern of the sweeps; 0: every 8th in the dense range under qemu (2^20 patterns
    // per octave), else every one.
    uint32_t floatStride = 0;
    uint64_t cases = 1000000;  // randomised cases per function
    uint64_t seed = 1;
    std::string scenario;  // empty: none
    unsigned jobs = 1;
    size_t maxExamples = 3;
    // Count a call whose answers differ only in the sign or payload of NaNs as a difference.
    bool strictNan = false;
};

struct CompareRow {
    std::string sensor;
    std::string function;
    uint64_t calls = 0;
    uint64_t differences = 0;
    uint64_t nanOnly = 0;  // calls whose answers differ only in NaN bits (not differences)
    Json examples = Json::array();
};

struct CompareProgress {
    std::atomic<uint64_t> done{0};
    uint64_t total = 0;
};

// The sensors both sides have: names for two directories, or the two files' sensor.
std::vector<std::string> sensorsInBoth(const std::string& a, const std::string& b,
                                       CompareSide& sideA, CompareSide& sideB);

// Runs the whole comparison with opts.jobs runners per side; `progress.total` is set before the
// first call and `done` counts calls made on both sides. Throws HostError on an error of either
// side (a missing library, a runner that fails).
std::vector<CompareRow> runCompare(const CompareSide& a, const CompareSide& b,
                                   const CompareOptions& options, CompareProgress& progress);

}  // namespace sensorhost
