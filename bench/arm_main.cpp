// SPDX-License-Identifier: Apache-2.0
// Instruction counts on ARM: each case's call once between the markers, under qemu-arm with the
// counting plugin (bench/arm/count_plugin.c), which writes "<case> <instructions>" per call.
//
//   qemu-arm -plugin libquorlen_count_plugin.so,out=<counts> quorlen_bench_arm run [case ...]
//
// prints "case<TAB><number><TAB><name>" for every case it counts (all, or the ones named),
// "ratio<TAB><label><TAB><numerator><TAB><denominator>" for every ratio, "note<TAB>..." lines.
// Case 0 is the markers alone, which every count includes. Counts are exact: one call suffices,
// after one uncounted call, so every counted call finds warm state.
#include <cstdio>
#include <string>

#include "bench_cases.h"

namespace {

using quorlen::bench::BenchCase;
using quorlen::bench::BenchSuite;

constexpr char kMarkersCase[] = "harness/markers";

bool wanted(const std::string& name, int count, char** names) {
    if (count == 0) {
        return true;
    }
    for (int i = 0; i < count; ++i) {
        if (name == names[i]) {
            return true;
        }
    }
    return false;
}

int run(int count, char** names) {
    quorlen::bench::armMarkers(0);
    quorlen::bench::measure([] {});
    quorlen::bench::disarmMarkers();
    std::printf("case\t0\t%s\n", kMarkersCase);

    const BenchSuite suite = quorlen::bench::allCases();
    unsigned id = 0;
    for (const BenchCase& c : suite.cases) {
        if (c.timedOnly || !wanted(c.name, count, names)) {
            continue;
        }
        ++id;
        c.prepare();
        c.call();
        quorlen::bench::armMarkers(id);
        c.call();
        quorlen::bench::disarmMarkers();
        std::printf("case\t%u\t%s\n", id, c.name.c_str());
    }
    for (const auto& r : suite.ratios) {
        std::printf("ratio\t%s\t%s\t%s\n", r.label.c_str(), r.numerator.c_str(),
                    r.denominator.c_str());
    }
    for (const std::string& note : suite.notes) {
        std::printf("note\t%s\n", note.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "run") {
        return run(argc - 2, argv + 2);
    }
    std::fprintf(stderr, "usage: %s run [case ...]   (under qemu-arm with the counting plugin)\n",
                 argv[0]);
    return 2;
}
