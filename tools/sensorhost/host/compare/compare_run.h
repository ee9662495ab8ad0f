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

#include "host/io/json_values.h"
#include "host/plugin/session.h"

namespace sensorhost {

struct CompareSide {
    // The directory or file as the command line gave it: the side's name in every report.
    std::string name;
    SessionOptions options;
    // A sensor name per sensor to compare, or the path of one library file.
    std::vector<std::string> plugins;
    // --prop and --device-root of the run, applied to every session of the side.
    std::vector<std::pair<std::string, std::string>> properties;
    std::string deviceRoot;
};

struct CompareOptions {
    bool full = false;  // every one of the 2^32 patterns, under qemu too
    // Every n-th of all 2^32 patterns in the sweeps; 0: the default depth for the kind of sides
    // (host/compare_sweeps.h).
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
    CompareRow() = default;
    CompareRow(std::string sensorName, std::string functionName)
        : sensor(std::move(sensorName)), function(std::move(functionName)) {}
    std::string sensor;
    std::string function;
    uint64_t calls = 0;
    uint64_t differences = 0;
    uint64_t nanOnly = 0;  // calls whose answers differ only in NaN bits (not differences)
    // Single-float sweeps: the differing inputs as contiguous ranges of the sweep's samples
    // (null for the other rows), and the differing inputs past the ranges kept.
    Json ranges;
    uint64_t unrangedDifferences = 0;
    Json examples = Json::array();
};

// What each side is and which libraries of it answered.
struct CompareSideReport {
    std::string name;
    Json libraries = Json::array();  // libraryJson() of each, in sensor order
};

struct CompareReport {
    CompareSideReport left;
    CompareSideReport right;
    std::string sweepDepth;  // the sweep plan in words
    std::vector<CompareRow> rows;
};

struct CompareProgress {
    std::atomic<uint64_t> done{0};
    uint64_t total = 0;
    // Set with total, before the first call: the time the plan should take at this machine's
    // usual rates for the kind of sides, for the progress line to show until it measures its own.
    std::atomic<double> estimatedSeconds{0};
    std::atomic<bool> planned{false};
};

// Fills the sides' names, library directories and plug-ins: for two directories the sensors of
// `only` (empty: every sensor either has), for two files the one sensor. Throws HostError for a
// directory and a file, a sensor that one side lacks (naming the sensor and the side), a sensor of
// `only` that is unknown, or `only` with two files.
void chooseSides(const std::string& left, const std::string& right,
                 const std::vector<std::string>& only, CompareSide& leftSide,
                 CompareSide& rightSide);

// Runs the whole comparison with opts.jobs runner pairs (three times as many when one side runs
// under emulation and the other natively), the report the same at any opts.jobs; `progress.total`
// is set before the first call and `done` counts calls made on both sides. Before any call, each
// pair of libraries must have the same SONAME and table version words. Throws HostError on an error
// of either side (a missing or mismatched library, a runner that fails).
CompareReport runCompare(const CompareSide& left, const CompareSide& right,
                         const CompareOptions& options, CompareProgress& progress);

}  // namespace sensorhost
