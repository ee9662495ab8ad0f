// SPDX-License-Identifier: Apache-2.0
// The benchmark cases, shared by the timed runs and the instruction counts under callgrind.
#pragma once

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "quorlen/sensor/api_table.h"

namespace quorlen::bench {

// Keep a result, or every store before this point, from being optimised away (Google Benchmark's
// DoNotOptimize and ClobberMemory; the ARM driver is built without Google Benchmark).
template <typename T>
inline void keep(const T& value) {
    asm volatile("" : : "r,m"(value) : "memory");
}
inline void clobberMemory() {
    asm volatile("" : : : "memory");
}

// The markers around the one call a case measures: two otherwise unused system calls that the
// ARM instruction counter watches for (bench/arm). They make no system call until a driver arms
// them, so callgrind never sees them; on other targets they are nothing, so timed runs do not pay
// for them either.
#if defined(__arm__)
void markBegin();
void markEnd();
#else
inline void markBegin() {}
inline void markEnd() {}
#endif
void armMarkers(unsigned caseId);  // the next markBegin/markEnd pair reports this case
void disarmMarkers();

// Runs the table function (or baseline) of a case between the markers; a result is kept.
template <typename F>
inline void measure(F&& f) {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
        markBegin();
        f();
        markEnd();
    } else {
        markBegin();
        const auto result = f();
        markEnd();
        keep(result);
    }
}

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
