// SPDX-License-Identifier: Apache-2.0
// `compare LEFT RIGHT`: the same plug-ins from two builds side by side; exit 0 when every call
// answered alike, 1 on a difference. On a terminal a progress line shows the planned calls and
// their estimated time from the start, then calls, rate and time left.
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "commands/commands.h"
#include "host/compare/compare_run.h"
#include "host/compare/compare_sweeps.h"

namespace sensorhost {

namespace {

// Compares two builds' plug-ins and reports the differences as text or JSON. addCompareCommand
// fills a shared CompareCliOptions; runCompareCommand turns it into two sides and a
// CompareOptions, lets runCompare produce one CompareReport, and derives the verdict and exit
// status from its rows. During the run a ProgressLine may read the shared CompareProgress from its
// own thread and redraw one line on stderr. That thread is stopped and its line erased before the
// report is printed, so the two never mix on the terminal.
struct CompareCliOptions {
    std::string left;
    std::string right;
    std::vector<std::string> sensors;
    bool full = false;
    // 0 stands for not given, which the option can't be set to because its check starts at 1.
    uint32_t floatStride = 0;
    uint64_t cases = 1000000;
    uint64_t seed = 1;
    std::string scenario;
    // 0 stands for not given and is replaced by the core count in runCompareCommand.
    unsigned jobs = 0;
    bool strictNan = false;
};

// The one updating line on stderr, while the comparison runs.
class ProgressLine {
  public:
    // The thread starts in the constructor's body, when every member it uses is already
    // constructed. The progress object is held by reference and must outlive this one.
    explicit ProgressLine(const CompareProgress& progress) : progress_(progress) {
        thread_ = std::thread([this] { loop(); });
    }
    ~ProgressLine() {
        {
            // Setting the flag under the mutex means the loop either sees it when it tests or is
            // already waiting when notified. Without the lock the wake-up could fall between the
            // two, and the join would wait out the timeout.
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
        // Returns to the start of the line and erases it. This comes after the join, so the loop
        // can't draw again.
        std::fprintf(stderr, "\r\033[K");
    }

  private:
    void loop() {
        const auto start = std::chrono::steady_clock::now();
        std::unique_lock<std::mutex> lock(mutex_);
        // Until the plan is made there is nothing to show; then its total and the time it should
        // take, before the first call.
        while (!progress_.planned) {
            // The wait releases the mutex while it sleeps, which lets the destructor set `stop_`.
            // It returns true only for a stop, so a run that ends before its plan is made leaves
            // without drawing.
            if (wake_.wait_for(lock, std::chrono::milliseconds(20), [this] { return stop_; })) {
                return;
            }
        }
        std::fprintf(stderr, "\r\033[Kcompare: %llu calls planned, about %.0f s",
                     static_cast<unsigned long long>(progress_.total),
                     progress_.estimatedSeconds.load());
        std::fflush(stderr);
        // A timeout gives false and redraws, about four times a second; a stop gives true and ends
        // the loop at once.
        while (!wake_.wait_for(lock, std::chrono::milliseconds(250), [this] { return stop_; })) {
            const double seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const double done = static_cast<double>(progress_.done.load());
            const double total = static_cast<double>(progress_.total);
            // With no call finished there is no rate to estimate from, so the line with the
            // planned total stays up.
            if (done == 0) {
                continue;
            }
            // The average since the thread started, planning time included. With 3,000,000 of
            // 12,000,000 calls done after 6 s, the rate is 0.50 M calls/s and 9,000,000 / 500,000
            // gives 18 s left. The guards avoid dividing by zero.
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

void printSide(const char* label, const CompareSideReport& side) {
    fmt::print("{:<6} {}\n", label, side.name);
    for (const Json& library : side.libraries) {
        fmt::print("         {} {} (build id {}, {})\n", library["sensor"].get<std::string>(),
                   library["path"].get<std::string>(),
                   library["buildId"].get<std::string>().empty()
                           ? std::string("none")
                           : library["buildId"].get<std::string>(),
                   library["target"].get<std::string>());
    }
}

// An example comes in two shapes: one with an "input", or one located by step, call and the left
// side's sequence number. Only the second is looked at for "only", a call that one side made and
// the other didn't.
void printExample(const Json& example) {
    if (example.contains("input")) {
        fmt::print("      input {}\n", example["input"].dump());
    } else {
        fmt::print("      step {}, {} (left call {})\n", example["step"].dump(),
                   example["call"].get<std::string>(), example["leftSeq"].dump());
        if (example.contains("only")) {
            fmt::print("        made on the {} side only\n", example["only"].get<std::string>());
        }
    }
    // A missing "fields" counts as an empty list, so such an example prints just its heading.
    for (const Json& field : example.value("fields", Json::array())) {
        std::string name = field.value("field", "");
        if (field.contains("register")) {
            const Json& reg = field["register"];
            // The register's address is expected as text, while its name may be null and is then
            // left out.
            name += " (register " + reg["address"].get<std::string>() +
                    (reg["name"].is_null() ? std::string() : " " + reg["name"].get<std::string>()) +
                    ")";
        }
        fmt::print("        {}: left {}  right {}\n", name, field["left"].dump(),
                   field["right"].dump());
    }
}

Json compareJson(const CompareReport& report, bool identical) {
    Json functions = Json::array();
    for (const CompareRow& row : report.rows) {
        Json f = {{"sensor", row.sensor},
                  {"function", row.function},
                  {"calls", row.calls},
                  {"differences", row.differences},
                  {"nanOnly", row.nanOnly}};
        // Rows without a range array get neither key. An empty array is still written, so a reader
        // can tell a row that has no differing ranges from one where ranges don't apply.
        if (row.ranges.is_array()) {
            f["ranges"] = row.ranges;
            f["unrangedDifferences"] = row.unrangedDifferences;
        }
        f["examples"] = row.examples;
        functions.push_back(std::move(f));
    }
    const auto side = [](const CompareSideReport& s) {
        return Json{{"name", s.name}, {"libraries", s.libraries}};
    };
    return {{"identical", identical},
            {"left", side(report.left)},
            {"right", side(report.right)},
            {"sweepDepth", report.sweepDepth},
            {"functions", functions}};
}

// A sweep row's differing inputs, the first few ranges of them.
void printRanges(const Json& ranges) {
    // Limits the text output only: of 11 ranges, 8 are printed and the last line says "and 3 more
    // ranges". compareJson writes the whole array.
    constexpr size_t kShownRanges = 8;
    fmt::print("      differs in {} range{} of inputs:\n", ranges.size(),
               ranges.size() == 1 ? "" : "s");
    for (size_t i = 0; i < ranges.size() && i < kShownRanges; ++i) {
        const Json& r = ranges[i];
        fmt::print("        {} ({}) to {} ({}): {} input{}\n", r["firstPattern"].get<std::string>(),
                   floatText(f32Value(r["first"], "range")), r["lastPattern"].get<std::string>(),
                   floatText(f32Value(r["last"], "range")), r["count"].get<uint64_t>(),
                   r["count"] == 1 ? "" : "s");
    }
    if (ranges.size() > kShownRanges) {
        fmt::print("        ... and {} more ranges (--json lists them)\n",
                   ranges.size() - kShownRanges);
    }
}

void printCompare(const CompareCliOptions& o, const CompareReport& report, bool identical,
                  uint64_t calls, double seconds) {
    fmt::print("compare {} with {}\n", o.left, o.right);
    printSide("left", report.left);
    printSide("right", report.right);
    fmt::print("sweeps: {}\n", report.sweepDepth);
    fmt::print("  {:<8} {:<45} {:>12} {:>12} {:>9}\n", "sensor", "function", "calls", "differences",
               "NaN bits");
    for (const CompareRow& row : report.rows) {
        fmt::print("  {:<8} {:<45} {:>12} {:>12} {:>9}\n", row.sensor, row.function, row.calls,
                   row.differences, row.nanOnly);
        // printRanges would print a "0 ranges" heading for an empty array, so rows without
        // differing ranges are kept from it here.
        if (row.ranges.is_array() && !row.ranges.empty()) {
            printRanges(row.ranges);
        }
        for (const Json& example : row.examples) {
            printExample(example);
        }
    }
    fmt::print("{}: {} calls on each side in {:.1f} s\n", identical ? "identical" : "DIFFERENT",
               calls, seconds);
}

int runCompareCommand(const GlobalOptions& g, const CompareCliOptions& o) {
    CompareSide left;
    CompareSide right;
    chooseSides(o.left, o.right, o.sensors, left, right);
    // Runner settings, properties and device root are given to both sides alike, so that they
    // can't be the cause of a difference.
    left.options.qemu = right.options.qemu = g.qemu;
    left.options.runnerVia = right.options.runnerVia = g.runnerVia;
    left.properties = right.properties = propertyOptions(g);
    left.deviceRoot = right.deviceRoot = g.deviceRoot;
    CompareOptions options;
    options.full = o.full;
    options.floatStride = o.floatStride;
    options.cases = o.cases;
    options.seed = o.seed;
    options.scenario = o.scenario;
    options.strictNan = o.strictNan;
    // hardware_concurrency may return 0 when the count is unknown; the max keeps at least one job.
    options.jobs = o.jobs != 0 ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
    CompareProgress progress;
    const auto start = std::chrono::steady_clock::now();
    CompareReport report;
    {
        // stdout has to be a terminal too, so redirecting the report to a file also turns the
        // progress line off.
        const bool show = !g.json && isatty(STDERR_FILENO) != 0 && isatty(STDOUT_FILENO) != 0;
        // Declared inside this block and after `progress`, so the thread is joined at the closing
        // brace, before any output and while `progress` still exists. The same holds when
        // runCompare throws.
        std::unique_ptr<ProgressLine> line;
        if (show) {
            line = std::make_unique<ProgressLine>(progress);
        }
        report = runCompare(left, right, options, progress);
    }
    const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    bool identical = true;
    uint64_t calls = 0;
    for (const CompareRow& row : report.rows) {
        // `nanOnly` isn't part of the verdict: a row with 0 differences and 5 answers under "NaN
        // bits" still counts as identical.
        identical = identical && row.differences == 0;
        calls += row.calls;
    }
    if (g.json) {
        emitJson(compareJson(report, identical));
    } else {
        printCompare(o, report, identical, calls, seconds);
    }
    return identical ? kExitOk : kExitDifference;
}

}  // namespace

void addCompareCommand(CLI::App& app, const CommandContext& context) {
    // Options are bound to this object's fields and written when the line is parsed, after this
    // function has returned; the action's copy of the pointer keeps it alive until then.
    auto o = std::make_shared<CompareCliOptions>();
    auto* compare = app.add_subcommand(
            "compare",
            "the same plug-ins from two builds (two directories or two files) side by side");
    compare->add_option("LEFT", o->left, "plug-in directory or library file of one build")
            ->required();
    compare->add_option("RIGHT", o->right, "plug-in directory or library file of the other build")
            ->required();
    compare->add_option("--sensors", o->sensors,
                        "compare only these sensors of two directories (comma-separated); "
                        "without it a sensor on one side only is an error")
            ->delimiter(',');
    compare->add_flag("--full", o->full,
                      "every one of the 2^32 float patterns in the sweeps (the default: " +
                              comparison::defaultDepthText() + ")");
    // At the upper limit of 2^30 a sweep of the 2^32 patterns comes down to 4.
    compare->add_option("--float-stride", o->floatStride,
                        "take every N-th of all 2^32 float patterns in the sweeps, instead of "
                        "the default depth")
            ->check(integerIn(1, int64_t{1} << 30));
    // Zero is allowed here, unlike for the stride. The shift is done on an int64_t because 2^40
    // doesn't fit a 32-bit int.
    compare->add_option("--cases", o->cases, "randomised cases per function (default 1000000)")
            ->check(integerIn(0, int64_t{1} << 40));
    // integerIn works with signed bounds and couldn't admit seeds above 2^63 - 1, hence the
    // unsigned check.
    compare->add_option("--seed", o->seed,
                        "seed of the randomised cases, 0 to 18446744073709551615 (default 1)")
            ->check(unsigned64());
    compare->add_option("--scenario", o->scenario, "also run this scenario on both sides");
    compare->add_flag("--strict-nan", o->strictNan,
                      "count answers that differ only in a NaN's sign or payload as different "
                      "(x86 and ARM make different default NaNs)");
    compare->add_option("-j,--jobs", o->jobs,
                        "runner pairs in parallel, three times as many when one side runs under "
                        "qemu or adb and the other natively (default: the cores)")
            ->check(integerIn(1, 256));
    // `g` refers to the global options themselves and not to `context`, so the action doesn't
    // depend on the context object still existing when it runs.
    context.onChosen(compare, [&g = context.global, o] { return runCompareCommand(g, *o); });
}

}  // namespace sensorhost
