// SPDX-License-Identifier: Apache-2.0
// The benchmark cases, shared by the timed runs and the instruction counts under callgrind.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "quorlen/sensor/api_table.h"

namespace quorlen::bench {

// One call as a host makes it on a frame, through the plug-in's table.
struct BenchCase {
    std::string name;               // "varnik/CalculateExposure/one exposure"
    std::function<void()> prepare;  // once before a run of calls: the sensor mode, properties
    // One frame's call; a case whose call rewrites its request restores those words first, so
    // every call takes the same path.
    std::function<void()> call;
    // Calls per instruction count: fewer for the slow ones, so callgrind stays quick.
    int instructionRuns = 2000;
    bool timedOnly = false;  // harness cases: no table function to count instructions in
};

// A ratio that the timed run reports: numerator case over denominator case.
struct RatioPair {
    std::string label;
    std::string numerator;
    std::string denominator;
    double target = 0.0;  // 0: reported only
};

struct BenchSuite {
    std::vector<BenchCase> cases;
    std::vector<RatioPair> ratios;
    std::vector<std::string> notes;  // functions a plug-in does not provide yet, and the like
};

// The plug-in tables, loaded once by file name from the build's plug-in directory. Null when a
// plug-in cannot be loaded (the reason goes to stderr).
const SensorLibraryApiTable* pluginTable(const std::string& sensor);

// Exposure, register-list, white-balance, tone-curve, mode and sensitivity cases.
void addFrameCases(BenchSuite& suite);
// StatsParse on its three footers with their baselines, and the dump frame beside one fwrite.
void addFooterCases(BenchSuite& suite);

inline BenchSuite allCases() {
    BenchSuite suite;
    addFrameCases(suite);
    addFooterCases(suite);
    return suite;
}

}  // namespace quorlen::bench
