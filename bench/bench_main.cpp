// SPDX-License-Identifier: Apache-2.0
// Timed runs of every case, one line per case, then the ratios against their baselines.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench_cases.h"

namespace quorlen::bench {
namespace {

// Collects every repetition of every case and prints a compact table at the end: the median
// and the fastest repetition in nanoseconds per call, then each ratio of medians.
class TableReporter : public benchmark::BenchmarkReporter {
  public:
    explicit TableReporter(const BenchSuite& suite) : suite_(suite) {}

    bool ReportContext(const Context&) override { return true; }

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) {
                continue;
            }
            times_[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
        }
    }

    void Finalize() override {
        std::printf("%-72s %12s %12s %4s\n", "case (ns per call)", "median", "fastest", "reps");
        for (const BenchCase& c : suite_.cases) {
            const auto found = times_.find(c.name);
            if (found == times_.end()) {
                continue;
            }
            std::printf("%-72s %12.1f %12.1f %4zu\n", c.name.c_str(), median(found->second),
                        fastest(found->second), found->second.size());
        }
        if (!suite_.ratios.empty()) {
            std::printf("\n%-72s %12s %12s\n", "ratio (medians)", "ratio", "target");
        }
        for (const RatioPair& r : suite_.ratios) {
            const auto num = times_.find(r.numerator);
            const auto den = times_.find(r.denominator);
            if (num == times_.end() || den == times_.end()) {
                continue;
            }
            const double ratio = median(num->second) / median(den->second);
            if (r.target > 0.0) {
                std::printf("%-72s %12.3f %8s%.2f %s\n", r.label.c_str(), ratio, "<= ",
                            r.target, ratio <= r.target ? "met" : "MISSED");
            } else {
                std::printf("%-72s %12.3f %12s\n", r.label.c_str(), ratio, "-");
            }
        }
        for (const std::string& note : suite_.notes) {
            std::printf("note: %s\n", note.c_str());
        }
    }

  private:
    static double median(std::vector<double> values) {
        std::sort(values.begin(), values.end());
        const size_t n = values.size();
        return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
    }
    static double fastest(const std::vector<double>& values) {
        return *std::min_element(values.begin(), values.end());
    }

    const BenchSuite& suite_;
    std::map<std::string, std::vector<double>> times_;
};

}  // namespace
}  // namespace quorlen::bench

int main(int argc, char** argv) {
    using namespace quorlen::bench;
    static const BenchSuite suite = allCases();
    for (const BenchCase& c : suite.cases) {
        const BenchCase* bench = &c;
        benchmark::RegisterBenchmark(c.name.c_str(),
                                     [bench](benchmark::State& state) {
                                         bench->prepare();
                                         for (auto _ : state) {
                                             bench->call();
                                         }
                                     })
                ->Unit(benchmark::kNanosecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    TableReporter reporter(suite);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
