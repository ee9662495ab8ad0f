// SPDX-License-Identifier: Apache-2.0
// `compare DIR_A DIR_B`: the same plug-ins from two builds side by side; exit 0 when every call
// answered alike, 1 on a difference. On a terminal a progress line shows calls, rate and time
// left.
#include "host/compare.h"

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "commands/commands.h"

namespace sensorhost {

namespace {

struct CompareCliOptions {
    std::string a;
    std::string b;
    bool full = false;
    uint32_t floatStride = 0;
    uint64_t cases = 1000000;
    uint64_t seed = 1;
    std::string scenario;
    unsigned jobs = 0;
    bool strictNan = false;
};

// The one updating line on stderr, while the comparison runs.
class ProgressLine {
  public:
    explicit ProgressLine(const CompareProgress& progress) : progress_(progress) {
        thread_ = std::thread([this] { loop(); });
    }
    ~ProgressLine() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
        std::fprintf(stderr, "\r\033[K");
    }

  private:
    void loop() {
        const auto start = std::chrono::steady_clock::now();
        std::unique_lock<std::mutex> lock(mutex_);
        while (!wake_.wait_for(lock, std::chrono::milliseconds(250), [this] { return stop_; })) {
            const double seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const double done = static_cast<double>(progress_.done.load());
            const double total = static_cast<double>(progress_.total);
            const double rate = seconds > 0 ? done / seconds : 0;
            const double left = rate > 0 ? (total - done) / rate : 0;
            std::fprintf(
                    stderr,
                    "\r\033[Kcompare: %.0f of %.0f calls (%.1f%%), %.2f M calls/s, %.0f s left",
                    done, total, total > 0 ? 100.0 * done / total : 0.0, rate / 1e6, left);
            std::fflush(stderr);
        }
    }

    const CompareProgress& progress_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

int runCompareCommand(const GlobalOptions& g, const CompareCliOptions& o) {
    CompareSide a;
    CompareSide b;
    sensorsInBoth(o.a, o.b, a, b);
    a.options.qemu = b.options.qemu = g.qemu;
    a.options.runnerVia = b.options.runnerVia = g.runnerVia;
    a.properties = b.properties = propertyOptions(g);
    a.deviceRoot = b.deviceRoot = g.deviceRoot;
    CompareOptions options;
    options.full = o.full;
    options.floatStride = o.floatStride;
    options.cases = o.cases;
    options.seed = o.seed;
    options.scenario = o.scenario;
    options.strictNan = o.strictNan;
    options.jobs = o.jobs != 0 ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
    CompareProgress progress;
    const auto start = std::chrono::steady_clock::now();
    std::vector<CompareRow> rows;
    {
        const bool show = !g.json && isatty(STDERR_FILENO) != 0 && isatty(STDOUT_FILENO) != 0;
        std::unique_ptr<ProgressLine> line;
        if (show) {
            line = std::make_unique<ProgressLine>(progress);
        }
        rows = runCompare(a, b, options, progress);
    }
    const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    bool identical = true;
    uint64_t calls = 0;
    for (const CompareRow& row : rows) {
        identical = identical && row.differences == 0;
        calls += row.calls;
    }
    if (g.json) {
        Json functions = Json::array();
        for (const CompareRow& row : rows) {
            functions.push_back({{"sensor", row.sensor},
                                 {"function", row.function},
                                 {"calls", row.calls},
                                 {"differences", row.differences},
                                 {"nanOnly", row.nanOnly},
                                 {"examples", row.examples}});
        }
        emitJson({{"identical", identical}, {"functions", functions}});
    } else {
        fmt::print("compare {} with {}\n", o.a, o.b);
        fmt::print("  {:<8} {:<45} {:>12} {:>12} {:>9}\n", "sensor", "function", "calls",
                   "differences", "NaN bits");
        for (const CompareRow& row : rows) {
            fmt::print("  {:<8} {:<45} {:>12} {:>12} {:>9}\n", row.sensor, row.function, row.calls,
                       row.differences, row.nanOnly);
            for (const Json& example : row.examples) {
                if (example.contains("input")) {
                    fmt::print("      input {}\n", example["input"].dump());
                } else {
                    fmt::print("      record {}\n", example["record"].dump());
                }
                for (const Json& field : example["fields"]) {
                    fmt::print("        {}: A {}  B {}\n", field.value("field", ""),
                               field.value("a", Json(nullptr)).dump(),
                               field.value("b", Json(nullptr)).dump());
                }
            }
        }
        fmt::print("{}: {} calls on each side in {:.1f} s\n", identical ? "identical" : "DIFFERENT",
                   calls, seconds);
    }
    return identical ? kExitOk : kExitDifference;
}

}  // namespace

void addCompareCommand(CLI::App& app, const CommandContext& context) {
    auto o = std::make_shared<CompareCliOptions>();
    auto* compare = app.add_subcommand(
            "compare",
            "the same plug-ins from two builds (two directories or two files) side by side");
    compare->add_option("A", o->a, "plug-in directory or library file of the first build")
            ->required();
    compare->add_option("B", o->b, "plug-in directory or library file of the second build")
            ->required();
    compare->add_flag("--full", o->full,
                      "every one of the 2^32 float patterns, also where a side runs under qemu "
                      "(default there: the dense range 1/512 to 1024)");
    compare->add_option("--float-stride", o->floatStride,
                        "take every N-th float pattern of the sweeps (default: 8 in the dense "
                        "range under qemu, else 1)")
            ->check(integerIn(1, int64_t{1} << 30));
    compare->add_option("--cases", o->cases, "randomised cases per function (default 1000000)")
            ->check(integerIn(0, int64_t{1} << 40));
    compare->add_option("--seed", o->seed, "seed of the randomised cases (default 1)");
    compare->add_option("--scenario", o->scenario, "also run this scenario on both sides");
    compare->add_flag("--strict-nan", o->strictNan,
                      "count answers that differ only in a NaN's sign or payload as different "
                      "(x86 and ARM make different default NaNs)");
    compare->add_option("-j,--jobs", o->jobs, "runners per side in parallel (default: the cores)")
            ->check(integerIn(1, 256));
    context.onChosen(compare, [&g = context.global, o] { return runCompareCommand(g, *o); });
}

}  // namespace sensorhost
