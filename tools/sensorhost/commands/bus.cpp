// SPDX-License-Identifier: Apache-2.0
// `bus`: a kernel trace of the sensor's I2C bus read back into the sensor's terms, frame by
// frame, each burst checked against the lists the plug-in writes for the values it sets; `bus
// diff` of two such traces.
#include <fmt/format.h>

#include <memory>

#include "commands/commands.h"
#include "host/bus/bus_bursts.h"
#include "host/bus/ftrace_reader.h"
#include "host/io/export_file.h"
#include "host/io/npy.h"
#include "host/io/output_file.h"
#include "sim/bus_check.h"
#include "sim/model.h"
#include "sim/trace_expectation.h"

namespace sensorhost {

namespace {

// Both subcommands send a trace through readBusTrace: the reader yields events, the builder groups
// them into bursts, the checker turns bursts into frames, and each frame's record goes to a
// callback. The check writes those records out and takes its exit code from the counts in BusRun;
// the diff holds the writes of both traces and compares them by frame number. The builder must be
// finished before the checker, so that a burst it still holds reaches the checker.
constexpr size_t kProblemsShown = 10;

// Serves both subcommands: traces holds one path for the check and two for the diff, and the
// output and expectation fields are bound to options of the check alone.
struct BusOptions {
    std::string sensor;
    std::vector<std::string> traces;
    std::string adapter;  // "i2c-N", "" for any
    std::string address = "0x10";
    std::string mapPath;
    std::string modelPath;
    // 0 stands for not given; readBusTrace then derives the gap from the model.
    double burstGapMs = 0.0;
    std::string timelinePath;
    std::string csvPath;
    std::string npzPath;
    bool expectConsistent = false;
    std::string expectTrace;
};

// "i2c-3" and a bare "3" both give 3, and empty text gives no adapter. The limit of six digits
// keeps the number well inside 32 bits, so the conversion cannot overflow.
std::optional<uint32_t> adapterNumber(const std::string& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    uint32_t n = 0;
    const std::string digits = text.rfind("i2c-", 0) == 0 ? text.substr(4) : text;
    if (digits.empty() || digits.size() > 6 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
        throw HostError(fmt::format("--bus: expected i2c-N, got \"{}\"", text)).withOption("--bus");
    }
    n = static_cast<uint32_t>(std::stoul(digits));
    return n;
}

// The prefix picks the base, so "0x10" and "16" both give 16. At most four digits reach the
// conversion, and a value above 0x3FF is then refused. The word "auto" fails here, so the caller
// has to deal with it first.
uint32_t addressNumber(const std::string& text) {
    const bool hex = text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0;
    const std::string digits = hex ? text.substr(2) : text;
    if (digits.empty() || digits.size() > 4 ||
        digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") !=
                std::string::npos) {
        throw HostError(fmt::format("--address: expected a 7-bit address such as 0x10, or auto, "
                                    "got \"{}\"",
                                    text))
                .withOption("--address");
    }
    const unsigned long v = std::stoul(digits, nullptr, hex ? 16 : 10);
    if (v > 0x3FF) {
        throw HostError(fmt::format("--address: {} is beyond a 10-bit address", text))
                .withOption("--address");
    }
    return static_cast<uint32_t>(v);
}

sim::ModelDescription busModel(const BusOptions& o) {
    return o.modelPath.empty()
                   ? sim::builtinModel(o.sensor)
                   : sim::modelFromJson(o.sensor,
                                        parseJsonText(readInputFile(o.modelPath, kSensorModelFile),
                                                      o.modelPath),
                                        o.modelPath);
}

// What one trace gave: its timeline's totals and the first problems, for the summary.
struct BusRun {
    // Begun by chooseAddress and completed by readBusTrace; it is both the body of the --json
    // answer and the source of the printed text.
    Json summary = Json::object();
    // The exit code of the check rests on these three counts, not on their copies in the summary.
    size_t inconsistent = 0;
    size_t anomalies = 0;
    size_t traceDifferences = 0;
};

// Joins the reader's counts with the builder's counts of what the address and adapter selection
// kept or dropped. printRun looks several of these keys up by name with at(), which throws when a
// key is missing, so rename them in both places.
Json countsJson(const bus::ReadCounts& r, const bus::SelectionCounts& s) {
    return {{"lines", r.lines},
            {"events", r.events},
            {"unreadable", r.unreadable},
            {"unreadableLines", r.unreadableQuoted},
            {"smbusSkipped", r.smbus},
            {"otherEvents", r.otherEvents},
            {"reordered", r.reordered},
            {"messages", s.messagesKept},
            {"otherAddress", s.otherAddress},
            {"otherAdapter", s.otherAdapter},
            {"failedTransfers", s.failedTransfers},
            {"frameEvents", s.frameEvents}};
}

// The fourteen names stand in the order of csvRow's arguments; a column added or moved here needs
// the same change there.
std::string csvHeader() {
    return "frame,firstUs,lastUs,frameEventUs,writes,mode,lines,linesB,linesC,frameLength,"
           "analogGainCode,digitalGainCode,verdict,anomalies\n";
}

std::string csvRow(const Json& r) {
    // A null becomes an empty cell, and a number keeps its JSON spelling. The verdict does not go
    // through here, because dump() would put quotes round it.
    auto v = [](const Json& x) { return x.is_null() ? std::string() : x.dump(); };
    const Json& s = r.at("realised");
    return fmt::format("{},{},{},{},{},{},{},{},{},{},{},{},{},{}\n", v(r.at("frame")),
                       v(r.at("firstUs")), v(r.at("lastUs")), v(r.at("frameEventUs")),
                       r.at("writes").size(), v(r.at("mode")), v(s.at("lines")), v(s.at("linesB")),
                       v(s.at("linesC")), v(s.at("frameLength")), v(s.at("analogGainCode")),
                       v(s.at("digitalGainCode")), r.at("verdict").get<std::string>(),
                       r.at("anomalies").size());
}

// The timeline's columns for --npz, a row per frame (-1 where a frame has no value).
class TimelineColumns {
  public:
    // 16 << 20 is 16,777,216 rows. Fourteen columns of eight-byte doubles take 112 bytes a row, so
    // the values alone reach about 1.9 GB at the limit.
    static constexpr size_t kMaxRows = 16u << 20;
    void add(const Json& r) {
        // The columns are made with the first row, so values_ is still empty after a trace without
        // frames, a case npz() has to handle.
        if (values_.empty())
            values_.resize(kColumns.size());
        if (values_[0].size() >= kMaxRows) {
            throw HostError(
                    fmt::format("--npz: a timeline of more than {} frames; use --csv or "
                                "--timeline, which are written as they come",
                                kMaxRows));
        }
        const Json& s = r.at("realised");
        // Positions follow kColumns. The null slots 4, 12 and 13 are the columns the loop works
        // out itself, and it must test for them before it dereferences from[c].
        const Json* from[] = {&r.at("frame"),
                              &r.at("firstUs"),
                              &r.at("lastUs"),
                              &r.at("frameEventUs"),
                              nullptr,
                              &r.at("mode"),
                              &s.at("lines"),
                              &s.at("linesB"),
                              &s.at("linesC"),
                              &s.at("frameLength"),
                              &s.at("analogGainCode"),
                              &s.at("digitalGainCode"),
                              nullptr,
                              nullptr};
        for (size_t c = 0; c < kColumns.size(); ++c) {
            // Every column passes through a double, which holds whole numbers exactly up to 2^53;
            // as microseconds that is about 285 years.
            double v = -1;
            if (c == 4) {
                v = static_cast<double>(r.at("writes").size());
            } else if (c == 12) {
                // Only the verdict "inconsistent" gives 0; any other text gives 1.
                v = r.at("verdict") == "inconsistent" ? 0 : 1;
            } else if (c == 13) {
                v = static_cast<double>(r.at("anomalies").size());
            } else if (from[c]->is_number()) {
                v = from[c]->get<double>();
            }
            values_[c].push_back(v);
        }
    }
    std::string npz() const {
        // With no frames the table has zero rows, yet every column is still added with its name
        // and type.
        NpyTable table(values_.empty() ? 0 : values_[0].size());
        for (size_t c = 0; c < kColumns.size(); ++c) {
            table.addNumbers(kColumns[c].first, kColumns[c].second,
                             values_.empty() ? std::vector<double>() : values_[c]);
        }
        return npzBytes({table.array("frames")});
    }

  private:
    // The order is part of the code in add(), which picks the computed columns by index; inserting
    // a column shifts those indexes and the pointer array with it.
    inline static const std::vector<std::pair<const char*, NpyType>> kColumns = {
            {"frame", NpyType::kU32},          {"firstUs", NpyType::kI64},
            {"lastUs", NpyType::kI64},         {"frameEventUs", NpyType::kI64},
            {"writes", NpyType::kU32},         {"mode", NpyType::kU8},
            {"lines", NpyType::kI64},          {"linesB", NpyType::kI64},
            {"linesC", NpyType::kI64},         {"frameLength", NpyType::kI64},
            {"analogGainCode", NpyType::kI64}, {"digitalGainCode", NpyType::kI64},
            {"consistent", NpyType::kBool},    {"anomalies", NpyType::kU32},
    };
    std::vector<std::vector<double>> values_;
};

// The bus address: given, or for "auto" the one whose writes the plug-in's registers explain
// best (the best eight are kept in the summary).
void chooseAddress(const std::string& path, const BusOptions& o, sim::BusChecker& checker,
                   bus::BurstOptions& bo, Json& summary) {
    if (o.address != "auto") {
        // A given address returns early: the adapter stays as --bus set it, or unset, and the
        // summary gets no addressScores.
        bo.address = addressNumber(o.address);
        return;
    }
    // Scoring works from the path, before readBusTrace opens the same path for its own pass, so
    // "auto" needs a trace that can be read twice. A source that is used up by reading, such as
    // trace_pipe, does not give its lines again.
    const auto scores = bus::scoreAddresses(
            path, [&](uint32_t a) { return checker.knows(a); },
            [&](uint32_t a) { return checker.widthOf(a); });
    if (scores.empty()) {
        throw HostError(path + ": no i2c write in the trace to choose an address by");
    }
    // The first entry is taken as the winner, so the scores have to arrive with the best one in
    // front.
    bo.address = scores.front().address;
    // An adapter named with --bus is kept; otherwise the winning address brings its own.
    if (!bo.adapter)
        bo.adapter = scores.front().adapter;
    Json all = Json::array();
    for (size_t i = 0; i < std::min<size_t>(scores.size(), 8); ++i) {
        all.push_back({{"adapter", fmt::format("i2c-{}", scores[i].adapter)},
                       {"address", fmt::format("0x{:02x}", scores[i].address)},
                       {"messages", scores[i].messages},
                       {"score", scores[i].score()}});
    }
    summary["addressScores"] = all;
}

// The frames' verdicts counted, and the first problems and anomalies kept to show.
struct FrameTally {
    size_t frames = 0;
    size_t consistent = 0;
    Json problems = Json::array();

    // The consistent count comes from the record's verdict text and the inconsistent count from
    // the frame's flag. Neither is worked out from the other, so do not replace one by a
    // subtraction from frames.
    void add(const sim::BusFrame& f, BusRun& run) {
        ++frames;
        if (f.record.at("verdict") == "consistent")
            ++consistent;
        if (!f.consistent)
            ++run.inconsistent;
        if (f.anomaly)
            ++run.anomalies;
        // Within a frame, problems come before anomalies, and the limit of ten is shared by the
        // whole trace: a first frame with 7 problems and 5 anomalies leaves 7 and 3 in the list,
        // and later frames add nothing. The counts above go on regardless.
        for (const char* list : {"problems", "anomalies"}) {
            for (const Json& p : f.record.at(list)) {
                if (problems.size() < kProblemsShown) {
                    problems.push_back({{"frame", f.record.at("frame")},
                                        {"text", p.at("text")},
                                        {"kind", p.at("kind")}});
                }
            }
        }
    }
};

// Reads one trace through the checker; every frame's record goes to `each`.
BusRun readBusTrace(Plugin& plugin, const BusOptions& o, const std::string& path,
                    const std::function<void(const Json&)>& each) {
    BusRun run;
    sim::BusCheckOptions co;
    co.model = busModel(o);
    if (!o.mapPath.empty()) {
        co.map = parseJsonText(readInputFile(o.mapPath, kRegisterMapFile), o.mapPath);
    }
    // The lambdas below hold this checker by reference. It is declared before the expectation and
    // the builder, so it is destroyed after them; keep that order.
    sim::BusChecker checker(plugin, co);
    const auto widthOf = [&](uint32_t a) { return checker.widthOf(a); };
    bus::BurstOptions bo;
    bo.adapter = adapterNumber(o.adapter);
    // Has to come before the builder is constructed, since it fills in the address, and under
    // "auto" perhaps the adapter, of the options the builder is given.
    chooseAddress(path, o, checker, bo, run.summary);
    // Lines per frame times microseconds per line, brought to milliseconds. With 2000 lines of
    // 16.5 us a frame lasts 33 ms, the default gap is 8.25 ms, and gapUs becomes 8250.
    const double frameMs = co.model.frameLength * co.model.lineTimeUs / 1000.0;
    const double gapMs = o.burstGapMs > 0 ? o.burstGapMs : frameMs / 4.0;
    bo.gapUs = static_cast<uint64_t>(gapMs * 1000.0);
    // Stays null without --expect-trace; the tests on it below then skip the comparison and leave
    // expectTrace out of the summary.
    std::unique_ptr<sim::TraceExpectation> expectation;
    if (!o.expectTrace.empty()) {
        expectation = std::make_unique<sim::TraceExpectation>(
                o.expectTrace, [&](uint32_t a) { return checker.latencyOf(a); });
    }
    FrameTally tally;
    // The callback gets a reference to a record that belongs to this frame, so a caller that wants
    // to keep anything must copy it before returning, as runBusDiff does.
    const auto onFrame = [&](sim::BusFrame&& f) {
        tally.add(f, run);
        if (expectation)
            expectation->compare(f.record);
        each(f.record);
    };
    bus::BurstBuilder builder(bo, widthOf,
                              [&](bus::Burst&& b) { checker.add(std::move(b), onFrame); });
    bus::FtraceReader reader(path);
    bus::BusEvent e;
    while (reader.next(&e)) {
        builder.add(e);
    }
    builder.finish();
    // Takes onFrame as well, since frames may still come out here; the tally and the expectation
    // are therefore read only after this call.
    checker.finish(onFrame);
    run.summary["trace"] = path;
    // Asked of the builder, not of bo: with a fixed address and no --bus, bo.adapter is empty. If
    // the builder has none either, the summary says null and the text "no adapter".
    const std::optional<uint32_t> adapter = builder.adapter();
    run.summary["adapter"] = adapter ? Json(fmt::format("i2c-{}", *adapter)) : Json();
    run.summary["address"] = fmt::format("0x{:02x}", bo.address);
    run.summary["read"] = countsJson(reader.counts(), builder.counts());
    run.summary["frames"] = tally.frames;
    run.summary["consistent"] = tally.consistent;
    run.summary["inconsistent"] = run.inconsistent;
    run.summary["anomalies"] = run.anomalies;
    run.summary["problems"] = tally.problems;
    if (expectation) {
        // Ends the comparison before its count and list are read, so that whatever this call adds
        // is in both.
        expectation->finish();
        run.traceDifferences = expectation->differenceCount();
        run.summary["expectTrace"] = {{"trace", o.expectTrace},
                                      {"differenceCount", expectation->differenceCount()},
                                      {"differences", expectation->differences()}};
    }
    return run;
}

// Apart from two counts, the text is drawn from the same summary that --json prints, so both forms
// report the same figures.
void printRun(const BusRun& run) {
    const Json& s = run.summary;
    const Json& r = s.at("read");
    fmt::print("{}: {} lines, {} i2c and frame events ({} unreadable, {} SMBus skipped)\n",
               s.at("trace").get<std::string>(), r.at("lines").get<uint64_t>(),
               r.at("events").get<uint64_t>(), r.at("unreadable").get<uint64_t>(),
               r.at("smbusSkipped").get<uint64_t>());
    for (const Json& q : r.at("unreadableLines")) {
        fmt::print("  unreadable line {}\n", q.get<std::string>());
    }
    // Present only when the address was chosen by "auto".
    if (s.contains("addressScores")) {
        for (const Json& a : s.at("addressScores")) {
            fmt::print("  address {} on {}: {} messages, score {:.3f}\n",
                       a.at("address").get<std::string>(), a.at("adapter").get<std::string>(),
                       a.at("messages").get<uint64_t>(), a.at("score").get<double>());
        }
    }
    fmt::print(
            "sensor at {} on {}: {} messages, {} frame events; {} frames: {} consistent, {} "
            "inconsistent, {} with timing anomalies\n",
            s.at("address").get<std::string>(),
            s.at("adapter").is_null() ? "no adapter" : s.at("adapter").get<std::string>(),
            r.at("messages").get<uint64_t>(), r.at("frameEvents").get<uint64_t>(),
            s.at("frames").get<size_t>(), s.at("consistent").get<size_t>(), run.inconsistent,
            run.anomalies);
    for (const Json& p : s.at("problems")) {
        fmt::print("  frame {}: {}: {}\n", p.at("frame").get<uint64_t>(),
                   p.at("kind").get<std::string>(), p.at("text").get<std::string>());
    }
    if (s.contains("expectTrace")) {
        const Json& x = s.at("expectTrace");
        fmt::print("against {}: {} differences\n", x.at("trace").get<std::string>(),
                   x.at("differenceCount").get<size_t>());
        for (const Json& d : x.at("differences")) {
            fmt::print("  {}\n", d.at("text").get<std::string>());
        }
    }
}

int runBusCheck(const GlobalOptions& g, const BusOptions& o) {
    auto session = openSession(g);
    Plugin& plugin = session->plugin(o.sensor);
    std::unique_ptr<OutputFile> timeline, csv;
    if (!o.timelinePath.empty()) {
        timeline = std::make_unique<OutputFile>(o.timelinePath, "timeline");
    }
    if (!o.csvPath.empty()) {
        csv = std::make_unique<OutputFile>(o.csvPath, "CSV file");
        csv->write(csvHeader());
    }
    TimelineColumns columns;
    // The three outputs are independent and may be asked for together. Timeline and CSV lines are
    // written as frames arrive, while the NumPy columns gather in memory and are written after the
    // last frame. The parser requires exactly one trace, which is what front() relies on.
    const BusRun run = readBusTrace(plugin, o, o.traces.front(), [&](const Json& r) {
        if (timeline) {
            timeline->write(r.dump() + "\n");
        }
        if (csv) {
            csv->write(csvRow(r));
        }
        if (!o.npzPath.empty()) {
            columns.add(r);
        }
    });
    if (timeline) {
        timeline->close();
    }
    if (csv) {
        csv->close();
    }
    if (!o.npzPath.empty()) {
        writeExportFile(o.npzPath, columns.npz());
    }
    // An inconsistent burst fails the check; timing anomalies fail it under --expect-consistent.
    const bool failed = run.inconsistent > 0 || (o.expectConsistent && run.anomalies > 0) ||
                        run.traceDifferences > 0;
    if (g.json) {
        Json out = run.summary;
        // True exactly when the exit code is kExitOk, so a reader of the JSON and a calling script
        // get the same answer.
        out["passed"] = !failed;
        emitJson(withLibrary(out, plugin));
    } else {
        printLibraryHeader(plugin);
        printRun(run);
    }
    return failed ? kExitDifference : kExitOk;
}

// Two bus traces frame by frame: the first differing write of each frame, named.
int runBusDiff(const GlobalOptions& g, const BusOptions& o) {
    auto session = openSession(g);
    Plugin& plugin = session->plugin(o.sensor);
    // Index 0 is the left trace and 1 the right, in command line order.
    std::vector<std::vector<Json>> frames(2);
    // The timelines of both are held: a diff is for captures of a scene, not for whole days.
    constexpr size_t kDiffFrameCap = 1000000;
    for (size_t side = 0; side < 2; ++side) {
        // The returned BusRun is dropped: inconsistent bursts and anomalies do not affect a diff.
        // Each call chooses its address afresh, so under "auto" the two traces may be read at
        // different addresses.
        readBusTrace(plugin, o, o.traces[side], [&](const Json& r) {
            if (frames[side].size() >= kDiffFrameCap) {
                throw HostError(fmt::format("{}: bus diff compares at most {} frames",
                                            o.traces[side], kDiffFrameCap));
            }
            frames[side].push_back({{"frame", r.at("frame")}, {"writes", r.at("writes")}});
        });
    }
    Json differences = Json::array();
    size_t count = 0;
    // Points into frames[1], which no longer grows, so the pointers stay valid. If a frame number
    // occurs twice on the right, the later entry replaces the earlier one.
    std::map<uint64_t, const Json*> right;
    for (const Json& f : frames[1])
        right[f.at("frame").get<uint64_t>()] = &f;
    std::set<uint64_t> seen;
    for (const Json& f : frames[0]) {
        const uint64_t frame = f.at("frame").get<uint64_t>();
        seen.insert(frame);
        const auto it = right.find(frame);
        // Stands in for a frame the right trace lacks: the first write on the left then counts as
        // the difference, and a frame without writes counts as equal.
        const Json none = Json::array();
        const Json& a = f.at("writes");
        const Json& b = it == right.end() ? none : it->second->at("writes");
        // Writes are matched by position, not by register. For A=1, B=2 against A=1, B=3, C=4 the
        // loop stops at index 1 and reports B; C is not looked at. Running to the longer length
        // makes a missing tail a difference too.
        for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
            const Json x = i < a.size() ? a[i] : Json();
            const Json y = i < b.size() ? b[i] : Json();
            if (x == y)
                continue;
            ++count;
            // Caps the list, not the count, so the total and the exit code still cover the frames
            // beyond it.
            if (differences.size() < 1000) {
                // The index is below the longer length, so at least one side has a write to take
                // the register's name and address from.
                const Json& named = x.is_null() ? y : x;
                differences.push_back({{"frame", frame},
                                       {"register", named.at("name")},
                                       {"address", named.at("address")},
                                       {"left", x.is_null() ? Json() : x.at("value")},
                                       {"right", y.is_null() ? Json() : y.at("value")},
                                       {"write", i}});
            }
            // One difference per frame is enough, which makes count a number of frames, not of
            // writes.
            break;
        }
    }
    // Frames found only on the right add to the count if they hold writes, but get no entry in the
    // list.
    for (const Json& f : frames[1]) {
        if (!seen.count(f.at("frame").get<uint64_t>()) && !f.at("writes").empty())
            ++count;
    }
    if (g.json) {
        emitJson(withLibrary({{"left", o.traces[0]},
                              {"right", o.traces[1]},
                              {"differenceCount", count},
                              {"differences", differences}},
                             plugin));
    } else {
        printLibraryHeader(plugin);
        fmt::print("{} against {}: {} frames differ\n", o.traces[0], o.traces[1], count);
        for (const Json& d : differences) {
            auto v = [](const Json& x) { return x.is_null() ? std::string("nothing") : x.dump(); };
            fmt::print("  frame {}: {} ({}): left {}, right {}\n", d.at("frame").get<uint64_t>(),
                       d.at("register").get<std::string>(), d.at("address").get<std::string>(),
                       v(d.at("left")), v(d.at("right")));
        }
    }
    return count == 0 ? kExitOk : kExitDifference;
}

// CLI11 stores into these fields when it parses, long after this function has returned, so the
// caller must keep the options object alive until the command has run.
void addSelection(CLI::App* app, BusOptions& o) {
    app->add_option("--bus", o.adapter,
                    "the sensor's adapter, i2c-N (default: where its address "
                    "is seen first)");
    app->add_option("--address", o.address,
                    "the sensor's 7-bit address, or auto: the address whose writes the sensor's "
                    "register sheet decodes best (default 0x10)");
    app->add_option("--map", o.mapPath, "register map JSON (default: the common map)");
    app->add_option("--sensor-model", o.modelPath,
                    "JSON replacing fields of the sensor model (its latencies and frame time)");
    // The lower bound keeps out 0, the value that means not given; 0.001 ms is one microsecond,
    // the unit of gapUs.
    app->add_option("--burst-gap", o.burstGapMs,
                    "without frame events, a new burst after this many ms without a write "
                    "(default: a quarter of the model's frame time)")
            ->check(CLI::Range(0.001, 60000.0));
}

}  // namespace

void addBusCommand(CLI::App& app, const CommandContext& context) {
    auto* bus = app.add_subcommand(
            "bus", "a kernel trace of the sensor's I2C bus, frame by frame, against the plug-in");
    // Exactly one of the subcommands has to be named, so a bare "bus" is a parse error.
    bus->require_subcommand(1);
    // Held by a shared pointer because the options outlive this function: the parser fills them
    // later, and the copy captured by the callback below keeps them alive until then.
    auto c = std::make_shared<BusOptions>();
    auto* check = bus->add_subcommand(
            "check", "decode every burst of a bus trace and check it against the plug-in's lists");
    check->add_option("SENSOR", c->sensor, "a sensor name, or a plug-in library's path")
            ->required();
    // The field is a vector because the diff shares it; here expected(1) holds it to one path.
    check->add_option("TRACE", c->traces,
                      "the trace text: /sys/kernel/tracing/trace, trace_pipe, or trace-cmd "
                      "report")
            ->required()
            ->expected(1);
    addSelection(check, *c);
    check->add_option("--timeline", c->timelinePath, "write the per-frame timeline as JSON lines");
    check->add_option("--csv", c->csvPath, "write the per-frame timeline as CSV");
    check->add_option("--npz", c->npzPath,
                      "write the per-frame timeline as a NumPy archive (.npz, array \"frames\")");
    check->add_flag("--expect-consistent", c->expectConsistent,
                    "exit 1 on a timing anomaly too (an inconsistent burst always does)");
    check->add_option("--expect-trace", c->expectTrace,
                      "a simulation's per-frame trace (simulate --trace): exit 1 where the writes "
                      "in effect on a frame differ");
    // The global options are captured by reference and so must outlive the callback, while the
    // subcommand's own options are kept alive by the captured pointer.
    context.onChosen(check, [&g = context.global, c] { return runBusCheck(g, *c); });

    // A separate object, so that nothing bound for the check is shared with the diff.
    auto d = std::make_shared<BusOptions>();
    auto* diff = bus->add_subcommand("diff", "two bus traces of the sensor, frame by frame");
    diff->add_option("SENSOR", d->sensor, "a sensor name, or a plug-in library's path")->required();
    // runBusDiff indexes traces 0 and 1 without a test of its own and relies on this count.
    diff->add_option("TRACES", d->traces, "the two traces")->required()->expected(2);
    addSelection(diff, *d);
    context.onChosen(diff, [&g = context.global, d] { return runBusDiff(g, *d); });
    bus->footer(
            "\nExamples:\n"
            "  sensorhost simulate varnik --frames 300 --bus-trace t.txt\n"
            "  sensorhost bus check varnik t.txt --address 0x10 --expect-consistent\n"
            "  sensorhost bus check varnik device.txt --address auto --timeline frames.jsonl\n"
            "  sensorhost bus diff varnik a.txt b.txt\n");
}

}  // namespace sensorhost
