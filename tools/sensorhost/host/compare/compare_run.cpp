// SPDX-License-Identifier: Apache-2.0
// The comparison of two builds: the work split into tasks (sweep ranges, chunks of random cases)
// that worker threads take in turn, each with a runner of its own per side; both runners work
// on a batch at the same time, and only calls whose answers differ in some byte are decoded.
#include "host/compare/compare_run.h"

#include <fmt/format.h>

#include <cfloat>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "host/compare/compare_cases.h"
#include "host/compare/compare_report.h"
#include "host/compare/compare_sweeps.h"
#include "host/io/host_error.h"
#include "host/plugin/session.h"
#include "host/records/register_names.h"
#include "host/trace/provenance.h"
#include "host/trace/scenario.h"
#include "host/trace/trace.h"
#include "runner/wire_records.h"

namespace sensorhost {

namespace {

using namespace comparison;
using wire::Function;

constexpr uint32_t kSweepBlockCalls = 4096;
constexpr uint32_t kSweepTaskPatterns = 1u << 22;
constexpr uint32_t kBatchCalls = 2048;
constexpr uint32_t kFooterBatchCalls = 128;
// Runners per worker for a side under qemu (or over adb) against a native side: a call costs
// it several times what it costs natively, so it takes each batch in this many parts at once.
constexpr unsigned kEmulatedRunners = 3;
constexpr uint64_t kRandomTaskCases = 1u << 14;
// A call frame: u8 operation, u32 handle, u8 function, u32 count, then the inputs; a StatsParse
// input's flags word follows its two types and its fill.
constexpr size_t kCallFrameHeader = 10;
constexpr size_t kStatsFlagsOffset = 12;
constexpr uint8_t kModeHdr = 2;
// Calls per second and runner pair at this machine's usual rates, for the estimate shown before
// the first call: sweep calls run in the runner, random cases cross the pipes.
constexpr double kNativeSweepRate = 5.0e6;
constexpr double kNativeCaseRate = 65.0e3;
constexpr double kEmulatedSweepRate = 1.1e6;
constexpr double kEmulatedCaseRate = 48.0e3;

struct Task {
    bool sweep = false;
    std::string sensor;  // the sensor's name or the library path, as the sessions take it
    std::string row;
    int mode = -1;  // varnik's sensor mode to set first; -1: none
    // sweep
    wire::SweepPath path = wire::kSweepExposure;
    int32_t parameter = 0;
    uint32_t first = 0;
    uint32_t stride = 1;
    uint32_t count = 0;
    uint64_t sampleBase = 0;  // the index of the first pattern among the sweep's samples
    // random cases
    Function function = wire::kCalculateExposure;
    uint64_t cases = 0;
    uint64_t seed = 0;
};

struct RowKey {
    std::string sensor;
    std::string row;
    bool operator<(const RowKey& o) const {
        return sensor != o.sensor ? sensor < o.sensor : row < o.row;
    }
};

class Comparer {
  public:
    Comparer(const CompareSide& a, const CompareSide& b, const CompareOptions& options,
             CompareProgress& progress)
        : a_(a), b_(b), options_(options), progress_(progress) {}

    CompareReport run() {
        CompareReport report;
        report.left.name = a_.name;
        report.right.name = b_.name;
        checkLibraries(report);
        report.sweepDepth = planTasks();
        outcomes_.resize(tasks_.size());
        const unsigned jobs = std::max(1u, options_.jobs);
        std::vector<std::thread> threads;
        for (unsigned j = 0; j < std::min<size_t>(jobs, tasks_.size()); ++j) {
            threads.emplace_back([this] { work(); });
        }
        for (auto& t : threads) {
            t.join();
        }
        if (error_) {
            std::rethrow_exception(error_);
        }
        // In the order of the tasks, whichever finished first: the examples are those a single
        // runner pair would show.
        for (size_t i = 0; i < tasks_.size(); ++i) {
            fold(tasks_[i], outcomes_[i]);
        }
        if (!options_.scenario.empty()) {
            runScenario();
        }
        for (auto& [key, row] : rows_) {
            if (row.ranges.is_array()) {
                std::vector<DifferingRange>& ranges = ranges_[key];
                mergeRanges(ranges);
                for (const DifferingRange& r : ranges) {
                    row.ranges.push_back(rangeJson(r));
                }
            }
            report.rows.push_back(row);
        }
        return report;
    }

  private:
    // One worker's runners for a task's library: one per side, or several on a side that runs
    // under emulation against a native one (slower per call), each taking its share of a batch.
    struct Pair {
        std::vector<Plugin*> a;
        std::vector<Plugin*> b;
    };

    // What one task found; folded into its row after every task is done.
    struct Outcome {
        uint64_t calls = 0;
        uint64_t differences = 0;
        uint64_t nanOnly = 0;
        Json examples = Json::array();
        std::vector<DifferingRange> ranges;
        uint64_t unranged = 0;
    };

    // Both sides loaded once before anything runs: each pair must be builds of one plug-in
    // (SONAME and the table's version words), and the report names the libraries that answered.
    void checkLibraries(CompareReport& report) {
        Session sa(a_.options);
        Session sb(b_.options);
        prepare(sa, a_);
        prepare(sb, b_);
        for (size_t i = 0; i < a_.plugins.size(); ++i) {
            const Plugin& pa = sa.plugin(a_.plugins[i]);
            const Plugin& pb = sb.plugin(b_.plugins[i]);
            const auto identity = [](const Plugin& p, const std::string& side) {
                return fmt::format("{} ({}, version {}.{})", side,
                                   p.elf().soname.empty() ? "no SONAME" : p.elf().soname,
                                   p.tableWord(4), p.tableWord(8));
            };
            if (pa.elf().soname != pb.elf().soname || pa.tableWord(4) != pb.tableWord(4) ||
                pa.tableWord(8) != pb.tableWord(8)) {
                throw HostError(fmt::format("{} and {} are not builds of the same plug-in",
                                            identity(pa, pa.path()), identity(pb, pb.path())));
            }
            emulatedA_ = emulatedA_ || libraryTarget(pa) != "host";
            emulatedB_ = emulatedB_ || libraryTarget(pb) != "host";
            emulated_ = emulatedA_ || emulatedB_;
            report.left.libraries.push_back(libraryJson(pa));
            report.right.libraries.push_back(libraryJson(pb));
        }
    }

    std::string sensorOf(const std::string& sensorA) const {
        for (size_t i = 0; i < a_.plugins.size(); ++i) {
            if (a_.plugins[i] == sensorA) {
                return b_.plugins[i];
            }
        }
        return sensorA;
    }

    std::string nameOf(const std::string& sensorOrPath) const { return sensorOfPath(sensorOrPath); }

    std::string planTasks() {
        // Which slots each sensor fills decides its functions: ask the left build once.
        Session probe(a_.options);
        const SweepPlan plan = sweepPlan(options_.full, options_.floatStride, emulated_);
        uint64_t sweepCalls = 0;
        uint64_t caseCalls = 0;
        for (const std::string& sensor : a_.plugins) {
            Plugin& p = probe.plugin(sensor);
            const std::string name = nameOf(sensor);
            const bool modes = p.slotFilled(wire::kModeSwitchingSettings);
            const auto sweep = [&](wire::SweepPath path, int32_t parameter, int mode,
                                   const std::string& row) {
                uint64_t base = 0;
                for (const SweepSegment& segment : plan.segments) {
                    const uint64_t patterns = segment.count();
                    for (uint64_t at = 0; at < patterns; at += kSweepTaskPatterns) {
                        Task t;
                        t.sweep = true;
                        t.sensor = sensor;
                        t.row = row;
                        t.mode = mode;
                        t.path = path;
                        t.parameter = parameter;
                        t.first = static_cast<uint32_t>(segment.first + at * segment.stride);
                        t.stride = segment.stride;
                        t.count = static_cast<uint32_t>(
                                std::min<uint64_t>(kSweepTaskPatterns, patterns - at));
                        t.sampleBase = base + at;
                        sweepCalls += t.count;
                        tasks_.push_back(t);
                    }
                    base += patterns;
                }
                CompareRow r{name, row};
                r.ranges = Json::array();
                rows_[{name, row}] = r;
            };
            if (p.slotFilled(wire::kCalculateExposure)) {
                sweep(wire::kSweepExposure, 0, modes ? 0 : -1, "CalculateExposure sweep");
            }
            if (p.slotFilled(wire::kGetSensitivity)) {
                sweep(wire::kSweepSensitivity, -1, -1, "GetSensitivity sweep, override -1");
                sweep(wire::kSweepSensitivity, -2, -1, "GetSensitivity sweep, override -2");
            }
            if (p.slotFilled(wire::kFillAutoWhiteBalanceSettings)) {
                if (modes) {
                    sweep(wire::kSweepWhiteBalance, 0, 0,
                          "FillAutoWhiteBalanceSettings sweep, mode 0");
                    sweep(wire::kSweepWhiteBalance, 0, kModeHdr,
                          "FillAutoWhiteBalanceSettings sweep, 3HDR");
                } else {
                    sweep(wire::kSweepWhiteBalance, 0, -1, "FillAutoWhiteBalanceSettings sweep");
                }
            }
            for (const SlotInfo& slot : tableSlots()) {
                if (!p.slotFilled(slot.function) || options_.cases == 0) {
                    continue;
                }
                const std::string row = slot.name;
                rows_[{name, row}] = CompareRow{name, row};
                uint64_t index = 0;
                for (uint64_t at = 0; at < options_.cases; at += kRandomTaskCases, ++index) {
                    Task t;
                    t.sensor = sensor;
                    t.row = row;
                    // Every mode in turn, the modes a host uses and one it never sets.
                    t.mode = modes ? static_cast<int>(index % 5 == 4 ? 7 : index % 4) : -1;
                    t.function = slot.function;
                    t.cases = std::min<uint64_t>(kRandomTaskCases, options_.cases - at);
                    t.seed = mixSeed(options_.seed, name + "/" + row, index);
                    caseCalls += t.cases;
                    tasks_.push_back(t);
                }
            }
        }
        // A pair of runners keeps about two cores busy.
        const double pairs = std::max(
                1u, std::min(options_.jobs, std::max(1u, std::thread::hardware_concurrency() / 2)));
        progress_.total = sweepCalls + caseCalls;
        progress_.estimatedSeconds = (static_cast<double>(sweepCalls) /
                                              (emulated_ ? kEmulatedSweepRate : kNativeSweepRate) +
                                      static_cast<double>(caseCalls) /
                                              (emulated_ ? kEmulatedCaseRate : kNativeCaseRate)) /
                                     pairs;
        progress_.planned = true;
        return plan.text;
    }

    static void prepare(Session& session, const CompareSide& side) {
        for (const auto& [key, value] : side.properties) {
            session.setProperty(key, value);
        }
        if (!side.deviceRoot.empty()) {
            session.setDeviceRoot(side.deviceRoot);
        }
    }

    // Runners per worker on a side: kEmulatedRunners for a side under emulation when the
    // other is native, else one.
    unsigned runnersOf(bool emulated, bool otherEmulated) const {
        return emulated && !otherEmulated ? kEmulatedRunners : 1;
    }

    void work() {
        try {
            std::vector<std::unique_ptr<Session>> sessions[2];
            const CompareSide* sides[2] = {&a_, &b_};
            const unsigned counts[2] = {runnersOf(emulatedA_, emulatedB_),
                                        runnersOf(emulatedB_, emulatedA_)};
            for (int s = 0; s < 2; ++s) {
                for (unsigned k = 0; k < counts[s]; ++k) {
                    sessions[s].push_back(std::make_unique<Session>(sides[s]->options));
                    prepare(*sessions[s].back(), *sides[s]);
                }
            }
            for (;;) {
                const size_t i = next_++;
                if (i >= tasks_.size() || failed_) {
                    return;
                }
                const Task& t = tasks_[i];
                Pair pair;
                for (auto& session : sessions[0]) {
                    pair.a.push_back(&session->plugin(t.sensor));
                }
                for (auto& session : sessions[1]) {
                    pair.b.push_back(&session->plugin(sensorOf(t.sensor)));
                }
                if (t.mode >= 0) {
                    setMode(pair, static_cast<uint8_t>(t.mode));
                }
                if (t.sweep) {
                    runSweep(pair, t, outcomes_[i]);
                    progress_.done += t.count;
                } else {
                    runCases(pair, t, outcomes_[i]);
                }
            }
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!error_) {
                error_ = std::current_exception();
            }
            failed_ = true;
        }
    }

    static void setMode(Pair& pair, uint8_t mode) {
        ModeSwitchRequest request;
        markerFill(request);
        request.requestedSensorMode = mode;
        RegisterSettingList list;
        markerFill(list);
        for (std::vector<Plugin*>* side : {&pair.a, &pair.b}) {
            for (Plugin* p : *side) {
                p->modeSwitchingSettings(list, request);
            }
        }
    }

    // One request on both sides: `head(plugin, part, parts)` the frame's start for a side's
    // part (of `parts`), `body(part, parts)` the bytes after it. Every part goes out before any
    // answer is read; a side's answers come back joined in order. `split`: a side with several
    // runners gives each a part (the calls are independent of each other).
    template <typename Head, typename Body>
    static std::pair<std::vector<uint8_t>, std::vector<uint8_t>> exchange(Pair& pair, bool split,
                                                                          const Head& head,
                                                                          const Body& body) {
        std::vector<Plugin*>* sides[2] = {&pair.a, &pair.b};
        size_t parts[2];
        for (int s = 0; s < 2; ++s) {
            parts[s] = split ? sides[s]->size() : 1;
            for (size_t j = 0; j < parts[s]; ++j) {
                Plugin& p = *(*sides[s])[j];
                const std::pair<const uint8_t*, size_t> bytes = body(j, parts[s]);
                p.runner().send(head(p, j, parts[s]), bytes.first, bytes.second);
            }
        }
        std::vector<uint8_t> answers[2];
        std::exception_ptr error;
        for (int s = 0; s < 2; ++s) {
            for (size_t j = 0; j < parts[s]; ++j) {
                try {
                    std::vector<uint8_t> part = (*sides[s])[j]->runner().receive();
                    if (answers[s].empty()) {
                        answers[s] = std::move(part);
                    } else {
                        answers[s].insert(answers[s].end(), part.begin(), part.end());
                    }
                } catch (...) {
                    if (!error) {
                        error = std::current_exception();
                    }
                }
            }
        }
        if (error) {
            std::rethrow_exception(error);
        }
        return {std::move(answers[0]), std::move(answers[1])};
    }

    // The start of a call frame: the inputs follow it.
    static std::vector<uint8_t> callHead(const Plugin& p, Function f, uint32_t count) {
        p.requireSlot(f);
        std::vector<uint8_t> frame;
        wire::Writer w(frame);
        w.u8(wire::kOpCall);
        w.u32(p.handle());
        w.u8(f);
        w.u32(count);
        return frame;
    }

    // `count` calls of f with their inputs on both sides; `starts` holds each call's offset in
    // `inputs` and the end. A side with several runners splits the batch into runs of calls,
    // except for ModeSwitchingSettings, whose calls depend on those before them.
    static std::pair<std::vector<uint8_t>, std::vector<uint8_t>> callBoth(
            Pair& pair, Function f, uint32_t count, const std::vector<uint8_t>& inputs,
            const std::vector<size_t>& starts) {
        const auto range = [count](size_t j, size_t parts) {
            return std::pair<uint32_t, uint32_t>(static_cast<uint32_t>(count * j / parts),
                                                 static_cast<uint32_t>(count * (j + 1) / parts));
        };
        const bool split = f != wire::kModeSwitchingSettings && count >= kEmulatedRunners;
        return exchange(
                pair, split,
                [&](const Plugin& p, size_t j, size_t parts) {
                    const auto [lo, hi] = range(j, parts);
                    return callHead(p, f, hi - lo);
                },
                [&](size_t j, size_t parts) {
                    const auto [lo, hi] = range(j, parts);
                    return std::pair<const uint8_t*, size_t>(inputs.data() + starts[lo],
                                                             starts[hi] - starts[lo]);
                });
    }

    // Each call's answer in `r`: its offset, and the end last.
    std::vector<size_t> answerStarts(const Task& t, Function f, const std::vector<uint8_t>& r,
                                     uint32_t calls) const {
        std::vector<size_t> at;
        at.reserve(calls + 1);
        size_t i = 0;
        for (uint32_t k = 0; k < calls; ++k) {
            at.push_back(i);
            const size_t l = answerLength(f, r.data() + i, r.size() - i);
            if (l == 0) {
                throw HostError(fmt::format("{}: a runner's {} answer is malformed", t.sensor,
                                            functionName(f)));
            }
            i += l;
        }
        at.push_back(i);
        return at;
    }

    // Runs a batch on both sides and diffs it call by call. StatsParse's buffers come back as
    // quick fingerprints first; only the calls whose answers differ run again with FNV-1a and
    // the changed-byte counts that a report shows, and are judged on those.
    void diffBatch(Pair& pair, const Task& t, Function f, uint32_t count,
                   std::vector<uint8_t>& inputs, Outcome& outcome) {
        const std::vector<size_t> starts = inputStarts(f, inputs, count);
        const bool quick = f == wire::kStatsParse;
        if (quick) {
            setQuick(inputs, starts, count, true);
        }
        auto [ra, rb] = callBoth(pair, f, count, inputs, starts);
        if (quick) {
            setQuick(inputs, starts, count, false);
        }
        judge(pair, t, f, count, inputs, starts, std::move(ra), std::move(rb), outcome);
    }

    static std::vector<size_t> inputStarts(Function f, const std::vector<uint8_t>& inputs,
                                           uint32_t count) {
        std::vector<size_t> starts;
        starts.reserve(count + 1);
        for (size_t in = 0; starts.size() < count;) {
            starts.push_back(in);
            in += inputLength(f, inputs.data() + in, inputs.size() - in);
        }
        starts.push_back(inputs.size());
        return starts;
    }

    // Asks for (or no longer) the quick fingerprints in every StatsParse input that asks for
    // digests.
    static void setQuick(std::vector<uint8_t>& inputs, const std::vector<size_t>& starts,
                         uint32_t count, bool on) {
        for (uint32_t k = 0; k < count; ++k) {
            const size_t at = starts[k] + kStatsFlagsOffset;
            if (at + 4 > starts[k + 1]) {
                continue;
            }
            const uint32_t flags = wire::Reader::load32(inputs.data() + at);
            if ((flags & wire::kStatsDigest) != 0) {
                wire::store32(inputs.data() + at, on ? flags | wire::kStatsQuickDigest
                                                     : flags & ~wire::kStatsQuickDigest);
            }
        }
    }

    // Diffs the answers of a batch call by call (with StatsParse, after running the calls whose
    // quick answers differ again).
    void judge(Pair& pair, const Task& t, Function f, uint32_t count,
               const std::vector<uint8_t>& inputs, const std::vector<size_t>& starts,
               std::vector<uint8_t> ra, std::vector<uint8_t> rb, Outcome& outcome) {
        std::vector<size_t> aa = answerStarts(t, f, ra, count);
        std::vector<size_t> ab = answerStarts(t, f, rb, count);
        const auto same = [&](uint32_t k) {
            const size_t l = aa[k + 1] - aa[k];
            return l == ab[k + 1] - ab[k] &&
                   std::memcmp(ra.data() + aa[k], rb.data() + ab[k], l) == 0;
        };
        std::vector<uint32_t> calls;  // the calls judged, by index in the batch
        if (f == wire::kStatsParse) {
            std::vector<uint8_t> retry;
            std::vector<size_t> retryStarts;
            for (uint32_t k = 0; k < count; ++k) {
                if (!same(k)) {
                    calls.push_back(k);
                    retryStarts.push_back(retry.size());
                    retry.insert(retry.end(), inputs.begin() + static_cast<ptrdiff_t>(starts[k]),
                                 inputs.begin() + static_cast<ptrdiff_t>(starts[k + 1]));
                }
            }
            if (calls.empty()) {
                return;
            }
            retryStarts.push_back(retry.size());
            const auto n = static_cast<uint32_t>(calls.size());
            auto full = callBoth(pair, f, n, retry, retryStarts);
            ra = std::move(full.first);
            rb = std::move(full.second);
            aa = answerStarts(t, f, ra, n);
            ab = answerStarts(t, f, rb, n);
        } else {
            for (uint32_t k = 0; k < count; ++k) {
                calls.push_back(k);
            }
        }
        for (uint32_t j = 0; j < calls.size(); ++j) {
            if (same(j)) {
                continue;
            }
            const uint32_t k = calls[j];
            const uint8_t* pa = ra.data() + aa[j];
            const uint8_t* pb = rb.data() + ab[j];
            const size_t la = aa[j + 1] - aa[j];
            const size_t lb = ab[j + 1] - ab[j];
            if (!options_.strictNan && la == lb && onlyNanWords(pa, pb, la)) {
                ++outcome.nanOnly;
                continue;
            }
            ++outcome.differences;
            // Only the calls that are shown are decoded.
            if (outcome.examples.size() < options_.maxExamples) {
                bool onlyNans = false;
                Json fields = differingFields(f, pa, la, pb, lb, nameOf(t.sensor),
                                              !options_.strictNan, onlyNans);
                outcome.examples.push_back({{"input", describeInput(f, inputs.data() + starts[k],
                                                                    starts[k + 1] - starts[k])},
                                            {"fields", std::move(fields)}});
            }
        }
    }

    // Exact and NaN-plain digests of `count` sweep calls from `first`, per block of `block` calls;
    // a side with several runners gives each a run of whole blocks.
    static std::pair<std::vector<uint8_t>, std::vector<uint8_t>> sweepDigests(
            Pair& pair, const Task& t, uint32_t first, uint32_t count, uint32_t block) {
        const uint32_t blocks = (count + block - 1) / block;
        const auto range = [&](size_t j, size_t parts) {
            const auto lo = static_cast<uint32_t>(blocks * j / parts) * block;
            const auto hi =
                    std::min(count, static_cast<uint32_t>(blocks * (j + 1) / parts) * block);
            return std::pair<uint32_t, uint32_t>(lo, hi);
        };
        auto answers = exchange(
                pair, blocks >= kEmulatedRunners,
                [&](const Plugin& p, size_t j, size_t parts) {
                    const auto [lo, hi] = range(j, parts);
                    std::vector<uint8_t> f;
                    wire::Writer w(f);
                    w.u8(wire::kOpSweep);
                    w.u32(p.handle());
                    w.u8(t.path);
                    w.s32(t.parameter);
                    w.u32(first + lo * t.stride);
                    w.u32(t.stride);
                    w.u32(hi - lo);
                    w.u32(block);
                    return f;
                },
                [](size_t, size_t) { return std::pair<const uint8_t*, size_t>(nullptr, 0); });
        const size_t expected = size_t{blocks} * 16;
        if (answers.first.size() != expected || answers.second.size() != expected) {
            throw HostError(t.sensor + ": a runner's sweep answer is malformed");
        }
        return answers;
    }

    std::vector<uint8_t> sweepInputs(const Task& t, Function f,
                                     const std::vector<uint32_t>& patterns) {
        std::vector<uint8_t> inputs;
        wire::Writer w(inputs);
        for (uint32_t pattern : patterns) {
            const float value = floatFromBits(pattern);
            if (f == wire::kCalculateExposure) {
                ExposureCalcResult result;
                markerFill(result);
                ExposureCalcRequest request{};
                request.realGain = value;
                request.lineCount = wire::kSweepLines;
                uint8_t* o = w.grow(wire::kCalcInBytes);
                wire::CalcResultWire::toWire(result, o);
                wire::CalcRequestWire::toWire(request, o + wire::kCalcResultBytes);
            } else if (f == wire::kGetSensitivity) {
                SensitivityContext context;
                markerFill(context);
                context.isoOverride = t.parameter;
                w.f32(value);
                wire::SensitivityContextWire::toWire(context,
                                                     w.grow(wire::kSensitivityContextBytes));
            } else {
                w.u32(kFill);
                w.f32(value);
                w.f32(value);
                w.f32(value);
            }
        }
        return inputs;
    }

    void runSweep(Pair& pair, const Task& t, Outcome& outcome) {
        auto [da, db] = sweepDigests(pair, t, t.first, t.count, kSweepBlockCalls);
        RangeCollector ranges;
        const Function f = t.path == wire::kSweepExposure ? wire::kCalculateExposure
                           : t.path == wire::kSweepSensitivity
                                   ? wire::kGetSensitivity
                                   : wire::kFillAutoWhiteBalanceSettings;
        const uint32_t blocks = (t.count + kSweepBlockCalls - 1) / kSweepBlockCalls;
        for (uint32_t b = 0; b < blocks; ++b) {
            if (std::memcmp(da.data() + 16 * b, db.data() + 16 * b, 8) == 0) {
                continue;
            }
            // A block that differs: the digests of each of its calls tell which calls differ
            // and whether only in NaN bits; the first few run again as calls, for the fields.
            const uint32_t first = t.first + b * kSweepBlockCalls * t.stride;
            const uint32_t n = std::min(kSweepBlockCalls, t.count - b * kSweepBlockCalls);
            auto [ca, cb] = sweepDigests(pair, t, first, n, 1);
            std::vector<uint32_t> shown;
            for (uint32_t k = 0; k < n; ++k) {
                if (std::memcmp(ca.data() + 16 * k, cb.data() + 16 * k, 8) == 0) {
                    continue;
                }
                if (!options_.strictNan &&
                    std::memcmp(ca.data() + 16 * k + 8, cb.data() + 16 * k + 8, 8) == 0) {
                    ++outcome.nanOnly;
                    continue;
                }
                ++outcome.differences;
                ranges.add(t.sampleBase + uint64_t{b} * kSweepBlockCalls + k, first + k * t.stride);
                if (outcome.examples.size() + shown.size() < options_.maxExamples) {
                    shown.push_back(first + k * t.stride);
                }
            }
            if (!shown.empty()) {
                // Only the examples are kept from these calls, not their counts.
                Outcome again;
                again.examples = std::move(outcome.examples);
                std::vector<uint8_t> inputs = sweepInputs(t, f, shown);
                diffBatch(pair, t, f, static_cast<uint32_t>(shown.size()), inputs, again);
                outcome.examples = std::move(again.examples);
            }
        }
        outcome.calls = t.count;
        outcome.ranges = std::move(ranges.ranges());
        outcome.unranged = ranges.dropped();
    }

    // The task's cases in batches; the next batch is drawn while the runners work on this one.
    void runCases(Pair& pair, const Task& t, Outcome& outcome) {
        Rng rng(t.seed);
        std::vector<std::vector<uint8_t>> pool;
        if (t.function == wire::kStatsParse) {
            pool = footerPool(rng);
        }
        const uint32_t batch = t.function == wire::kStatsParse ? kFooterBatchCalls : kBatchCalls;
        const Function f = t.function;
        uint64_t drawn = 0;
        const auto draw = [&](std::vector<uint8_t>& inputs) {
            const auto n = static_cast<uint32_t>(std::min<uint64_t>(batch, t.cases - drawn));
            inputs.clear();
            for (uint32_t k = 0; k < n; ++k) {
                appendRandomCase(f, inputs, rng, pool);
            }
            drawn += n;
            return n;
        };
        std::vector<uint8_t> inputs;
        std::vector<uint8_t> next;
        uint32_t n = draw(inputs);
        while (n > 0) {
            std::vector<size_t> starts = inputStarts(f, inputs, n);
            const bool quick = f == wire::kStatsParse;
            if (quick) {
                setQuick(inputs, starts, n, true);
            }
            // callBoth's two halves, with the next batch drawn between them.
            std::vector<Plugin*>* sides[2] = {&pair.a, &pair.b};
            const bool split = f != wire::kModeSwitchingSettings && n >= kEmulatedRunners;
            size_t parts[2];
            for (int s = 0; s < 2; ++s) {
                parts[s] = split ? sides[s]->size() : 1;
                for (size_t j = 0; j < parts[s]; ++j) {
                    const auto lo = static_cast<uint32_t>(uint64_t{n} * j / parts[s]);
                    const auto hi = static_cast<uint32_t>(uint64_t{n} * (j + 1) / parts[s]);
                    Plugin& p = *(*sides[s])[j];
                    p.runner().send(callHead(p, f, hi - lo), inputs.data() + starts[lo],
                                    starts[hi] - starts[lo]);
                }
            }
            const uint32_t following = drawn < t.cases ? draw(next) : 0;
            std::vector<uint8_t> answers[2];
            std::exception_ptr error;
            for (int s = 0; s < 2; ++s) {
                for (size_t j = 0; j < parts[s]; ++j) {
                    try {
                        std::vector<uint8_t> part = (*sides[s])[j]->runner().receive();
                        answers[s].insert(answers[s].end(), part.begin(), part.end());
                    } catch (...) {
                        if (!error) {
                            error = std::current_exception();
                        }
                    }
                }
            }
            if (error) {
                std::rethrow_exception(error);
            }
            if (quick) {
                setQuick(inputs, starts, n, false);
            }
            judge(pair, t, f, n, inputs, starts, std::move(answers[0]), std::move(answers[1]),
                  outcome);
            outcome.calls += n;
            progress_.done += n;
            inputs.swap(next);
            n = following;
        }
    }

    void fold(const Task& t, Outcome& outcome) {
        const RowKey key{nameOf(t.sensor), t.row};
        CompareRow& row = rows_[key];
        if (t.sweep) {
            std::vector<DifferingRange>& all = ranges_[key];
            all.insert(all.end(), outcome.ranges.begin(), outcome.ranges.end());
            row.unrangedDifferences += outcome.unranged;
        }
        row.calls += outcome.calls;
        row.differences += outcome.differences;
        row.nanOnly += outcome.nanOnly;
        for (Json& e : outcome.examples) {
            if (row.examples.size() < options_.maxExamples) {
                row.examples.push_back(std::move(e));
            }
        }
    }

    // The scenario on each side in a session of its own; its traces aligned and compared call
    // by call, as replay compares a run with its golden trace (the left side as the golden one).
    void runScenario() {
        const Scenario scenario = Scenario::fromFile(options_.scenario);
        std::vector<std::string> lines[2];
        const CompareSide* sides[2] = {&a_, &b_};
        for (int s = 0; s < 2; ++s) {
            Session session(sides[s]->options);
            prepare(session, *sides[s]);
            TraceWriter trace;
            scenario.run(session, trace);
            lines[s] = trace.lines();
        }
        const KeyedTrace left = KeyedTrace::ofLines(lines[0]);
        const KeyedTrace right = KeyedTrace::ofLines(lines[1]);
        const TraceComparison comparison = compareTraces(right, left, registerName);
        CompareRow row{"scenario", std::filesystem::path(options_.scenario).filename().string()};
        row.calls = std::max(left.calls().size(), right.calls().size());
        // One example per call that differs, its fields together.
        std::map<std::pair<size_t, size_t>, Json> calls;
        std::vector<std::pair<size_t, size_t>> order;
        for (const TraceDifference& d : comparison.differences) {
            const std::pair<size_t, size_t> key{d.line, d.kind == "extra" ? d.seq : 0};
            auto [it, added] = calls.try_emplace(key);
            if (added) {
                order.push_back(key);
                it->second = {{"step", d.step}, {"call", d.call}};
                if (d.kind == "changed") {
                    it->second["fields"] = Json::array();
                } else {
                    it->second["only"] = d.kind == "missing" ? "left" : "right";
                }
                it->second["leftSeq"] = d.kind == "extra" ? Json() : Json(d.seq);
            }
            if (d.kind == "changed") {
                Json field = {{"field", d.field}, {"left", d.expected}, {"right", d.actual}};
                if (!d.reg.is_null()) {
                    field["register"] = d.reg;
                }
                it->second["fields"].push_back(std::move(field));
            }
        }
        row.differences = order.size();
        for (const auto& key : order) {
            if (row.examples.size() < options_.maxExamples) {
                row.examples.push_back(std::move(calls[key]));
            }
        }
        rows_[{"~scenario", row.function}] = row;
    }

    const CompareSide& a_;
    const CompareSide& b_;
    const CompareOptions& options_;
    CompareProgress& progress_;
    std::vector<Task> tasks_;
    std::atomic<size_t> next_{0};
    std::atomic<bool> failed_{false};
    std::mutex mutex_;
    std::exception_ptr error_;
    std::map<RowKey, CompareRow> rows_;
    std::map<RowKey, std::vector<DifferingRange>> ranges_;
    bool emulated_ = false;
    bool emulatedA_ = false;
    bool emulatedB_ = false;
    std::vector<Outcome> outcomes_;  // by task
};

}  // namespace

CompareReport runCompare(const CompareSide& left, const CompareSide& right,
                         const CompareOptions& options, CompareProgress& progress) {
    Comparer comparer(left, right, options, progress);
    return comparer.run();
}

}  // namespace sensorhost
