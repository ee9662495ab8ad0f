// SPDX-License-Identifier: Apache-2.0
// Instruction counts: under callgrind, runs each case a fixed number of times and dumps its count.
//
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect=<each table function> ...
//       quorlen_bench_instructions run          (one callgrind dump per case)
//   quorlen_bench_instructions report <dumps>   (instructions per call, and the ratios)
//
// Collection is on only inside the table functions and the baselines, so the harness and the
// restoring of request words between calls are not counted.
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench_cases.h"

namespace {

using quorlen::bench::BenchCase;
using quorlen::bench::BenchSuite;

int run(const BenchSuite& suite) {
    if (RUNNING_ON_VALGRIND == 0) {
        std::fprintf(stderr,
                     "run this under valgrind --tool=callgrind (make bench-instructions)\n");
        return 1;
    }
    for (const BenchCase& c : suite.cases) {
        if (c.timedOnly) {
            continue;
        }
        c.prepare();
        c.call();  // the first call is not counted: every counted call finds warm state
        CALLGRIND_ZERO_STATS;
        for (int i = 0; i < c.instructionRuns; ++i) {
            c.call();
        }
        const std::string label = c.name + "|" + std::to_string(c.instructionRuns);
        CALLGRIND_DUMP_STATS_AT(label.c_str());
    }
    return 0;
}

// Reads "desc: Trigger: Client Request: <name>|<runs>" and "totals: <Ir>" from each dump.
int report(const BenchSuite& suite, int count, char** files) {
    std::map<std::string, double> perCall;
    for (int i = 0; i < count; ++i) {
        std::ifstream in(files[i]);
        std::string line;
        std::string label;
        long long totals = -1;
        while (std::getline(in, line)) {
            const std::string trigger = "desc: Trigger: Client Request: ";
            if (line.compare(0, trigger.size(), trigger) == 0) {
                label = line.substr(trigger.size());
            } else if (line.compare(0, 8, "totals: ") == 0) {
                totals = std::atoll(line.c_str() + 8);
            }
        }
        const size_t bar = label.rfind('|');
        if (bar == std::string::npos || totals < 0) {
            continue;
        }
        const int runs = std::atoi(label.c_str() + bar + 1);
        perCall[label.substr(0, bar)] = static_cast<double>(totals) / (runs > 0 ? runs : 1);
    }
    std::printf("%-72s %14s\n", "case", "instr/call");
    for (const BenchCase& c : suite.cases) {
        const auto found = perCall.find(c.name);
        if (found != perCall.end()) {
            std::printf("%-72s %14.0f\n", c.name.c_str(), found->second);
        }
    }
    if (!suite.ratios.empty()) {
        std::printf("\n%-72s %14s\n", "ratio (instructions)", "ratio");
    }
    for (const auto& r : suite.ratios) {
        const auto num = perCall.find(r.numerator);
        const auto den = perCall.find(r.denominator);
        if (num != perCall.end() && den != perCall.end() && den->second > 0) {
            std::printf("%-72s %14.3f\n", r.label.c_str(), num->second / den->second);
        }
    }
    for (const std::string& note : suite.notes) {
        std::printf("note: %s\n", note.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "run") {
        return run(quorlen::bench::allCases());
    }
    if (mode == "report") {
        return report(quorlen::bench::allCases(), argc - 2, argv + 2);
    }
    std::fprintf(stderr, "usage: %s run | report <callgrind dumps>\n", argv[0]);
    return 2;
}
