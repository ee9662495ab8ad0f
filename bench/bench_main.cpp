// SPDX-License-Identifier: Apache-2.0
// Timed runs of every case, one line per case, then the ratios against their baselines.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench_cases.h"

namespace quorlen::bench {
namespace {

// Takes its argument by value, so the sort leaves the caller's order alone. The list must not be
// empty: with no values both indexes fall outside it. {3, 1, 2} gives 2, and {1, 2, 3, 10} gives
// (2 + 3) / 2 = 2.5.
double medianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// Times a block of calls of a case, in seconds.
double timeBlock(const BenchCase& c, int calls) {
    // The clock runs over the whole call, so whatever a case does outside measure(), such as
    // unlinking old files, counts here too.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) {
        c.call();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The ratio of two cases measured side by side: blocks of calls of each in turn, about 200 us
// per block, so that both see the same machine at the same moment; the median of the rounds'
// ratios. Separate runs, however interleaved, drift apart on a shared machine.
double pairedRatio(const BenchCase& numerator, const BenchCase& denominator, double seconds) {
    const auto callsPerBlock = [](const BenchCase& c) {
        // One untimed call comes first, so that the eight sampled calls find warm state.
        c.prepare();
        c.call();
        const double once = timeBlock(c, 8) / 8;
        // A call of 50 ns gives blocks of about 4000 calls; one of 1 ms gives 0.2, cut to 0 and
        // raised to 1. The 1 ns floor prevents a division by zero when the clock saw no time pass,
        // and limits a block to about 200000 calls.
        return std::max(1, static_cast<int>(200e-6 / std::max(once, 1e-9)));
    };
    const int n = callsPerBlock(numerator);
    const int d = callsPerBlock(denominator);
    std::vector<double> ratios;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The time is checked only between rounds, so the last one may overrun. At least five rounds
    // run even when seconds is zero or negative, so the median always has values.
    while (std::chrono::steady_clock::now() < end || ratios.size() < 5) {
        // Each block prepares its case again, because cases can share plug-in state such as the
        // sensor mode and properties, and the other case's block has just set its own. This stays
        // outside the timed block.
        numerator.prepare();
        const double a = timeBlock(numerator, n) / n;
        denominator.prepare();
        const double b = timeBlock(denominator, d) / d;
        ratios.push_back(a / b);
    }
    return medianOf(ratios);
}

// What the table shows, for the JSON file that bench/README.md's figures are written from.
struct TimedFigures {
    // Times are in nanoseconds per call.
    struct Case {
        std::string name;
        double median;
        double fastest;
        size_t repetitions;
    };
    struct Ratio {
        std::string label;
        // From pairedRatio, with both cases timed in turn.
        double paired;
        // The quotient of the two medians of the separate benchmark runs.
        double separate;
        double target;
    };
    std::vector<Case> cases;
    std::vector<Ratio> ratios;
};

// Quotes the text and puts a backslash before each quote and backslash: a"b becomes "a\"b".
std::string jsonString(const std::string& text) {
    std::string quoted = "\"";
    for (const char ch : text) {
        if (ch == '"' || ch == '\\') {
            quoted += '\\';
        }
        quoted += ch;
    }
    return quoted + "\"";
}

// The machine's processor as /proc/cpuinfo names it, or "unknown".
std::string processorName() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        // The file repeats this line for each processor; the first one is taken. The + 2 steps
        // over the colon and the space after it.
        if (line.rfind("model name", 0) == 0 && line.find(':') != std::string::npos) {
            return line.substr(line.find(':') + 2);
        }
    }
    return "unknown";
}

bool writeFigures(const std::string& path, const TimedFigures& figures) {
    std::ofstream out(path);
    out << "{\n  \"processor\": " << jsonString(processorName())
        << ",\n  \"cpus\": " << benchmark::CPUInfo::Get().num_cpus
        << ",\n  \"compiler\": " << jsonString(__VERSION__) << ",\n  \"cases\": [";
    // Written before each entry and changed to a comma after the first, so there is no trailing
    // comma and an empty list is still valid JSON.
    const char* separator = "\n";
    for (const auto& c : figures.cases) {
        out << separator << "    {\"name\": " << jsonString(c.name)
            << ", \"median_ns\": " << c.median << ", \"fastest_ns\": " << c.fastest
            << ", \"repetitions\": " << c.repetitions << "}";
        separator = ",\n";
    }
    out << "\n  ],\n  \"ratios\": [";
    separator = "\n";
    for (const auto& r : figures.ratios) {
        out << separator << "    {\"label\": " << jsonString(r.label)
            << ", \"paired\": " << r.paired << ", \"separate\": " << r.separate
            << ", \"target\": " << r.target << "}";
        separator = ",\n";
    }
    out << "\n  ]\n}\n";
    // If the file could not be opened, the stream is already in a failed state, the writes above
    // did nothing, and this returns false.
    return static_cast<bool>(out);
}

// Collects every repetition of every case and prints a compact table at the end: the median
// and the fastest repetition in nanoseconds per call, then each ratio of medians.
class TableReporter : public benchmark::BenchmarkReporter {
  public:
    // Keeps a reference to the suite, which must outlive the reporter.
    TableReporter(const BenchSuite& suite, double pairedSeconds)
        : suite_(suite), pairedSeconds_(pairedSeconds) {}

    // Returning true lets the benchmarks go on; the library's own header is not printed.
    bool ReportContext(const Context&) override { return true; }

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // With repetitions the library also reports aggregates such as the mean; taking them
            // in would distort the median.
            if (run.run_type != Run::RT_Iteration || run.error_occurred) {
                continue;
            }
            // The function name is the name given at registration, without suffixes for
            // repetitions, so it matches BenchCase::name. The time is per iteration, in the
            // nanoseconds that main sets as unit.
            times_[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
        }
    }

    // Called by the library after the last benchmark. It does not only print: each ratio runs its
    // two cases again through pairedRatio, for about pairedSeconds_ each.
    void Finalize() override {
        std::printf("%-72s %12s %12s %4s\n", "case (ns per call)", "median", "fastest", "reps");
        for (const BenchCase& c : suite_.cases) {
            const auto found = times_.find(c.name);
            // A case left out by the benchmark filter, or whose runs all failed, has no entry. An
            // entry that exists holds at least one time, as median and fastest require.
            if (found == times_.end()) {
                continue;
            }
            std::printf("%-72s %12.1f %12.1f %4zu\n", c.name.c_str(), median(found->second),
                        fastest(found->second), found->second.size());
            figures_.cases.push_back(
                    {c.name, median(found->second), fastest(found->second), found->second.size()});
        }
        if (!suite_.ratios.empty()) {
            std::printf("\n%-72s %8s %9s %13s\n", "ratio", "paired", "separate", "target");
        }
        for (const RatioPair& r : suite_.ratios) {
            const BenchCase* num = findCase(r.numerator);
            const BenchCase* den = findCase(r.denominator);
            const auto numTimes = times_.find(r.numerator);
            const auto denTimes = times_.find(r.denominator);
            if (num == nullptr || den == nullptr || numTimes == times_.end() ||
                denTimes == times_.end()) {
                continue;  // filtered out
            }
            const double paired = pairedRatio(*num, *den, pairedSeconds_);
            const double separate = medianOf(numTimes->second) / medianOf(denTimes->second);
            std::printf("%-72s %8.3f %9.3f", r.label.c_str(), paired, separate);
            figures_.ratios.push_back({r.label, paired, separate, r.target});
            if (r.target > 0.0) {
                // Only the paired ratio is held against the target, and a miss does not change the
                // exit status.
                std::printf("   <= %.2f %s\n", r.target, paired <= r.target ? "met" : "MISSED");
            } else {
                std::printf("%13s\n", "-");
            }
        }
        for (const std::string& note : suite_.notes) {
            std::printf("note: %s\n", note.c_str());
        }
    }

    const TimedFigures& figures() const { return figures_; }

  private:
    static double median(const std::vector<double>& values) { return medianOf(values); }
    const BenchCase* findCase(const std::string& name) const {
        for (const BenchCase& c : suite_.cases) {
            if (c.name == name) {
                return &c;
            }
        }
        return nullptr;
    }
    static double fastest(const std::vector<double>& values) {
        return *std::min_element(values.begin(), values.end());
    }

    const BenchSuite& suite_;
    double pairedSeconds_;
    std::map<std::string, std::vector<double>> times_;
    TimedFigures figures_;
};

}  // namespace
}  // namespace quorlen::bench

// --paired_seconds=S: how long each paired ratio is measured (default 1); --figures_out=FILE:
// the table's figures as JSON (make bench writes build/bench/times.json for make bench-readme).
int main(int argc, char** argv) {
    using namespace quorlen::bench;
    double pairedSeconds = 1.0;
    std::string figuresPath;
    // The program's own two flags are taken out and the other arguments moved down over them,
    // since the check for unrecognized arguments below would reject them. argv[0] stays in place.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--paired_seconds=", 0) == 0) {
            // 17 is the length of "--paired_seconds=". Text that is no number gives 0, which
            // leaves the minimum of five rounds.
            pairedSeconds = std::atof(arg.c_str() + 17);
        } else if (arg.rfind("--figures_out=", 0) == 0) {
            figuresPath = arg.substr(14);
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    // The registered lambdas keep pointers to the cases, so the suite must neither move nor change
    // from here on.
    static const BenchSuite suite = allCases();
    for (const BenchCase& c : suite.cases) {
        const BenchCase* bench = &c;
        benchmark::RegisterBenchmark(c.name.c_str(), [bench](benchmark::State& state) {
            // Outside the state loop, so the preparation is not timed.
            bench->prepare();
            for (auto _ : state) {
                bench->call();
            }
        })->Unit(benchmark::kNanosecond);
    }
    // Removes the library's own flags from argv; whatever remains is reported as an error.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    TableReporter reporter(suite, pairedSeconds);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // The figures are complete only once the run above has called Finalize.
    if (!figuresPath.empty() && !writeFigures(figuresPath, reporter.figures())) {
        std::fprintf(stderr, "cannot write %s\n", figuresPath.c_str());
        return 1;
    }
    return 0;
}
