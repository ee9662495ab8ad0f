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
    struct Pair {
        Plugin* a;
        Plugin* b;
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
            emulated_ = emulated_ || libraryTarget(pa) != "host" || libraryTarget(pb) != "host";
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

    void work() {
        try {
            Session sa(a_.options);
            Session sb(b_.options);
            prepare(sa, a_);
            prepare(sb, b_);
            for (;;) {
                const size_t i = next_++;
                if (i >= tasks_.size() || failed_) {
                    return;
                }
                const Task& t = tasks_[i];
                Pair pair{&sa.plugin(t.sensor), &sb.plugin(sensorOf(t.sensor))};
                if (t.mode >= 0) {
                    setMode(pair, static_cast<uint8_t>(t.mode));
                }
                if (t.sweep) {
                    runSweep(pair, t);
                } else {
                    runCases(pair, t);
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
        pair.a->modeSwitchingSettings(list, request);
        pair.b->modeSwitchingSettings(list, request);
    }

    // Both runners at once: the request goes to both before either answer is read.
    static std::pair<std::vector<uint8_t>, std::vector<uint8_t>> both(
            Pair& pair, const std::vector<uint8_t>& fa, const std::vector<uint8_t>& fb) {
        pair.a->runner().send(fa);
        pair.b->runner().send(fb);
        std::vector<uint8_t> ra;
        std::exception_ptr error;
        try {
            ra = pair.a->runner().receive();
        } catch (...) {
            error = std::current_exception();
        }
        std::vector<uint8_t> rb = pair.b->runner().receive();
        if (error) {
            std::rethrow_exception(error);
        }
        return {std::move(ra), std::move(rb)};
    }

    static std::vector<uint8_t> callFrame(const Plugin& p, Function f, uint32_t count,
                                          const std::vector<uint8_t>& inputs) {
        p.requireSlot(f);
        std::vector<uint8_t> frame;
        frame.reserve(10 + inputs.size());
        wire::Writer w(frame);
        w.u8(wire::kOpCall);
        w.u32(p.handle());
        w.u8(f);
        w.u32(count);
        w.bytes(inputs.data(), inputs.size());
        return frame;
    }

    void record(const Task& t, uint64_t calls, uint64_t differences, uint64_t nanOnly,
                Json examples, RangeCollector* ranges = nullptr) {
        std::lock_guard<std::mutex> lock(mutex_);
        const RowKey key{nameOf(t.sensor), t.row};
        CompareRow& row = rows_[key];
        if (ranges != nullptr) {
            std::vector<DifferingRange>& all = ranges_[key];
            all.insert(all.end(), ranges->ranges().begin(), ranges->ranges().end());
            row.unrangedDifferences += ranges->dropped();
        }
        row.calls += calls;
        row.differences += differences;
        row.nanOnly += nanOnly;
        for (Json& e : examples) {
            if (row.examples.size() < options_.maxExamples) {
                row.examples.push_back(std::move(e));
            }
        }
    }

    // Runs a batch on both sides and diffs it call by call. StatsParse's buffers come back as
    // quick fingerprints first; only the calls whose answers differ run again with FNV-1a and
    // the changed-byte counts that a report shows, and are judged on those.
    void diffBatch(Pair& pair, const Task& t, Function f, uint32_t count,
                   const std::vector<uint8_t>& inputs, uint64_t& differences, Json& examples,
                   uint64_t& nanOnly_) {
        const bool quick = f == wire::kStatsParse;
        std::vector<uint8_t> fa = callFrame(*pair.a, f, count, inputs);
        std::vector<uint8_t> fb = callFrame(*pair.b, f, count, inputs);
        std::vector<size_t> starts;  // each call's input in `inputs`
        starts.reserve(count + 1);
        for (size_t in = 0; starts.size() < count;) {
            starts.push_back(in);
            in += inputLength(f, inputs.data() + in, inputs.size() - in);
        }
        starts.push_back(inputs.size());
        if (quick) {
            for (uint32_t k = 0; k < count; ++k) {
                const size_t flags = kCallFrameHeader + starts[k] + kStatsFlagsOffset;
                if (flags + 4 <= fa.size()) {
                    const uint32_t value = wire::Reader::load32(fa.data() + flags);
                    if ((value & wire::kStatsDigest) != 0) {
                        wire::store32(fa.data() + flags, value | wire::kStatsQuickDigest);
                        wire::store32(fb.data() + flags, value | wire::kStatsQuickDigest);
                    }
                }
            }
        }
        auto [ra, rb] = both(pair, fa, fb);
        const auto answers = [&](const std::vector<uint8_t>& r, uint32_t calls) {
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
        };
        std::vector<size_t> aa = answers(ra, count);
        std::vector<size_t> ab = answers(rb, count);
        const auto same = [](const std::vector<uint8_t>& x, const std::vector<size_t>& xa,
                             const std::vector<uint8_t>& y, const std::vector<size_t>& ya,
                             uint32_t k) {
            const size_t lx = xa[k + 1] - xa[k];
            return lx == ya[k + 1] - ya[k] &&
                   std::memcmp(x.data() + xa[k], y.data() + ya[k], lx) == 0;
        };
        // The calls that differ in their quick answers, again with the full digests.
        std::vector<uint32_t> again;
        if (quick) {
            std::vector<uint8_t> retry;
            for (uint32_t k = 0; k < count; ++k) {
                if (!same(ra, aa, rb, ab, k)) {
                    again.push_back(k);
                    retry.insert(retry.end(), inputs.begin() + starts[k],
                                 inputs.begin() + starts[k + 1]);
                }
            }
            if (again.empty()) {
                return;
            }
            const auto n = static_cast<uint32_t>(again.size());
            auto full =
                    both(pair, callFrame(*pair.a, f, n, retry), callFrame(*pair.b, f, n, retry));
            ra = std::move(full.first);
            rb = std::move(full.second);
            aa = answers(ra, n);
            ab = answers(rb, n);
        }
        const uint32_t judged = quick ? static_cast<uint32_t>(again.size()) : count;
        for (uint32_t j = 0; j < judged; ++j) {
            const uint32_t k = quick ? again[j] : j;
            if (same(ra, aa, rb, ab, j)) {
                continue;
            }
            const uint8_t* pa = ra.data() + aa[j];
            const uint8_t* pb = rb.data() + ab[j];
            const size_t la = aa[j + 1] - aa[j];
            const size_t lb = ab[j + 1] - ab[j];
            if (!options_.strictNan && la == lb && onlyNanWords(pa, pb, la)) {
                ++nanOnly_;
                continue;
            }
            ++differences;
            // Only the calls that are shown are decoded.
            if (examples.size() < options_.maxExamples) {
                bool onlyNans = false;
                Json fields = differingFields(f, pa, la, pb, lb, nameOf(t.sensor),
                                              !options_.strictNan, onlyNans);
                examples.push_back({{"input", describeInput(f, inputs.data() + starts[k],
                                                            starts[k + 1] - starts[k])},
                                    {"fields", std::move(fields)}});
            }
        }
    }

    // Exact and NaN-plain digests of `count` sweep calls from `first`, per block of `block` calls.
    static std::pair<std::vector<uint8_t>, std::vector<uint8_t>> sweepDigests(
            Pair& pair, const Task& t, uint32_t first, uint32_t count, uint32_t block) {
        const auto frame = [&](const Plugin& p) {
            std::vector<uint8_t> f;
            wire::Writer w(f);
            w.u8(wire::kOpSweep);
            w.u32(p.handle());
            w.u8(t.path);
            w.s32(t.parameter);
            w.u32(first);
            w.u32(t.stride);
            w.u32(count);
            w.u32(block);
            return f;
        };
        auto answers = both(pair, frame(*pair.a), frame(*pair.b));
        const size_t expected = size_t{(count + block - 1) / block} * 16;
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

    void runSweep(Pair& pair, const Task& t) {
        auto [da, db] = sweepDigests(pair, t, t.first, t.count, kSweepBlockCalls);
        uint64_t differences = 0;
        uint64_t nanOnly = 0;
        Json examples = Json::array();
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
                    ++nanOnly;
                    continue;
                }
                ++differences;
                ranges.add(t.sampleBase + uint64_t{b} * kSweepBlockCalls + k, first + k * t.stride);
                if (examples.size() + shown.size() < options_.maxExamples) {
                    shown.push_back(first + k * t.stride);
                }
            }
            if (!shown.empty()) {
                uint64_t ignored = 0;
                uint64_t ignoredNans = 0;
                diffBatch(pair, t, f, static_cast<uint32_t>(shown.size()), sweepInputs(t, f, shown),
                          ignored, examples, ignoredNans);
            }
        }
        progress_.done += t.count;
        record(t, t.count, differences, nanOnly, std::move(examples), &ranges);
    }

    void runCases(Pair& pair, const Task& t) {
        Rng rng(t.seed);
        std::vector<std::vector<uint8_t>> pool;
        if (t.function == wire::kStatsParse) {
            pool = footerPool(rng);
        }
        const uint32_t batch = t.function == wire::kStatsParse ? kFooterBatchCalls : kBatchCalls;
        uint64_t differences = 0;
        uint64_t nanOnly = 0;
        Json examples = Json::array();
        for (uint64_t done = 0; done < t.cases;) {
            const auto n = static_cast<uint32_t>(std::min<uint64_t>(batch, t.cases - done));
            std::vector<uint8_t> inputs;
            for (uint32_t k = 0; k < n; ++k) {
                appendRandomCase(t.function, inputs, rng, pool);
            }
            diffBatch(pair, t, t.function, n, inputs, differences, examples, nanOnly);
            done += n;
            progress_.done += n;
        }
        record(t, t.cases, differences, nanOnly, std::move(examples));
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
};

}  // namespace

CompareReport runCompare(const CompareSide& left, const CompareSide& right,
                         const CompareOptions& options, CompareProgress& progress) {
    Comparer comparer(left, right, options, progress);
    return comparer.run();
}

}  // namespace sensorhost
