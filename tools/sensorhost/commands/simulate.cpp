// SPDX-License-Identifier: Apache-2.0
// `simulate`: the plug-in in closed loop with a modelled sensor and a reference auto-exposure;
// per-frame lines, a summary over the scene's phases, a chart; a golden trace checked.
#include <fmt/format.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "commands/commands.h"
#include "commands/simulate_text.h"
#include "host/bus/bus_trace_writer.h"
#include "host/io/export_file.h"
#include "host/io/output_file.h"
#include "host/trace/frame_series.h"
#include "host/trace/provenance.h"
#include "render/drawing.h"
#include "render/frame_plot.h"
#include "sim/arrays.h"
#include "sim/output.h"
#include "sim/seeds.h"
#include "sim/settings.h"
#include "sim/simulation.h"
#include "sim/trace_check.h"
#include "sim/tuning.h"

namespace sensorhost {

namespace {

// Runs one sensor's plug-in in closed loop and reports the outcome. Command-line values land in
// SimulateOptions, a config file fills those not given, and sim::simOptions turns the result into
// the options of the run. With --seeds the work goes to runSeeds, which repeats the run and
// reports the spread; otherwise runSimulation hands each frame's JSON line to FrameSink, which
// collects what the asked-for files need and compares with the golden trace. Trace, CSV, chart and
// arrays are written after the run, then applyGates records the checks in the summary and sets the
// exit code.
constexpr uint32_t kMaxFrames = sim::kMaxFrames;

// The run's settings, and what the command does with its frames.
struct SimulateOptions : sim::SimSettings {
    // Negative means no such gate; 0 is a real limit that --expect-settle accepts, so it can't
    // serve as "off". The tolerance below follows the same rule.
    int expectSettle = -1;
    double expectRealised = -1.0;
    std::string seeds;
    unsigned jobs = 0;
    std::string tracePath;
    std::string csvPath;
    std::string npzPath;
    std::string chartPath;
    std::string expectPath;
    std::string configPath;
    std::string busTracePath;
    // Address and adapter stay text until traceBus has busNumber parse them, which happens only
    // when a bus trace is asked for.
    std::string busAddress = "0x10";
    std::string busAdapter = "i2c-2";
};

// --bus-address and --bus-adapter: a 7-bit address and i2c-N.
uint32_t busNumber(const std::string& text, const char* option, bool adapter) {
    // A missing prefix yields empty digits, so it ends in the same error as an empty number:
    // "i2c-2" gives "2", "0x10" gives "10", and a bare "16" gives nothing.
    const std::string digits = adapter ? (text.rfind("i2c-", 0) == 0 ? text.substr(4) : "")
                               : text.rfind("0x", 0) == 0 ? text.substr(2)
                                                          : "";
    const char* allowed = adapter ? "0123456789" : "0123456789abcdefABCDEF";
    // At most four checked digits reach std::stoul, so it can neither throw nor overflow, and the
    // cast to uint32_t below loses nothing. The test also refuses signs and spaces, which stoul
    // would accept at the start.
    if (digits.empty() || digits.size() > 4 ||
        digits.find_first_not_of(allowed) != std::string::npos) {
        throw HostError(fmt::format("{}: expected {}, got \"{}\"", option,
                                    adapter ? "i2c-N" : "a 7-bit address such as 0x10", text))
                .withOption(option);
    }
    const unsigned long v = std::stoul(digits, nullptr, adapter ? 10 : 16);
    // Four hex digits reach 0xFFFF, so the range needs its own test: 0x7F passes, 0x80 does not.
    // Adapter numbers have no limit beyond their four digits.
    if (!adapter && v > 0x7F) {
        throw HostError(fmt::format("{}: {} is beyond a 7-bit address", option, text))
                .withOption(option);
    }
    return static_cast<uint32_t>(v);
}

// The run's lists as the kernel would trace them on the sensor's bus: each list one transfer,
// shortly after its frame starts, and each frame's buffer done as it ends.
void traceBus(sim::SimOptions& options, const SimulateOptions& o, OutputFile& out,
              std::unique_ptr<bus::BusTraceWriter>& writer) {
    bus::BusTraceOptions bo;
    bo.address = busNumber(o.busAddress, "--bus-address", false);
    bo.adapter = busNumber(o.busAdapter, "--bus-adapter", true);
    writer = std::make_unique<bus::BusTraceWriter>(out, bo);
    // The trace clock of a device a second after boot; one list after another, 2 ms apart.
    constexpr uint64_t kClockStartUs = 1000000;
    // The count rises before the time is computed, so with startUs 0 the first list of a frame is
    // stamped 1000000 + 200 + 2000 = 1002200 us and the second 1004200 us.
    constexpr uint64_t kListSpacingUs = 2000;
    // Counts the lists of the current frame for both callbacks; shared ownership keeps it alive
    // after this function returns, for as long as options holds them.
    auto lists = std::make_shared<uint64_t>(0);
    // The callbacks keep a bare pointer, so the caller must hold writer, and the file behind it,
    // until the run is over.
    auto* w = writer.get();
    options.onListWritten = [w, lists](uint32_t, double startUs, const RegisterSettingList& list) {
        std::vector<bus::ListWrite> writes;
        // The count comes from the list itself; the cap at the capacity keeps a larger one from
        // running past entries.
        for (uint32_t i = 0; i < std::min<uint32_t>(list.count, kRegisterListCapacity); ++i) {
            const RegisterSetting& s = list.entries[i];
            // Addresses are cut to 16 bits, and any dataSize other than 1 is traced as a two-byte
            // write.
            writes.push_back({s.registerAddr & 0xFFFF, s.registerData, s.dataSize == 1 ? 1u : 2u});
        }
        ++*lists;
        w->transfer(kClockStartUs + static_cast<uint64_t>(startUs) + 200 + *lists * kListSpacingUs,
                    writes);
    };
    // The end of a frame resets the count, so spacing starts afresh for the next one; without it
    // the stamps would drift 2 ms further with each list of the run.
    options.onFrameDone = [w, lists](uint32_t frame, double endUs) {
        *lists = 0;
        w->frameDone(kClockStartUs + static_cast<uint64_t>(endUs) + 50, frame);
    };
}

// The options a config file may set, by their long names.
// A config's keys are the long names of the options it may set.
void checkConfigKeys(const Json& j, const std::string& path) {
    // Checked by exact match, so a misspelt key stops the run instead of being passed over.
    // "comment" is accepted and read by nothing in applyConfig, which leaves room for a note in
    // the JSON.
    for (const auto& item : j.items()) {
        static const char* kKeys[] = {"comment",  "sensor",        "frames",      "seed",
                                      "scene",    "scene-steps",   "flicker",     "target",
                                      "max-step", "damping",       "deadband",    "max-frame-time",
                                      "max-gain", "percentile",    "mode-steps",  "ratio-b",
                                      "ratio-c",  "white-balance", "fault",       "antibanding",
                                      "cct",      "tuning",        "stats-delay", "profile",
                                      "metering", "ratio-control"};
        if (std::none_of(std::begin(kKeys), std::end(kKeys),
                         [&](const char* k) { return item.key() == k; })) {
            throw HostError(fmt::format("{}: unknown option \"{}\"", path, item.key()));
        }
    }
}

// Fills o from the config file, field by field, leaving what the command line gave. It must run on
// parsed options, since app is asked which were given, and before sim::simOptions, which reads the
// merged values.
void applyConfig(SimulateOptions& o, const CLI::App& app) {
    const Json j = parseJsonText(readInputFile(o.configPath, kSimulationConfigFile), o.configPath);
    if (!j.is_object()) {
        throw HostError(o.configPath + ": expected an object of simulate options");
    }
    // Asks whether the option was typed, not whether its value differs from the default: --target
    // 0.18 still beats a target in the file.
    auto given = [&](const char* name) { return app.count(std::string("--") + name) > 0; };
    // One generic lambda serves plain and optional fields; integers and decimals both pass
    // is_number() and are read as a double.
    auto number = [&](const char* key, auto& field) {
        if (hasField(j, key) && !given(key)) {
            if (!j.at(key).is_number()) {
                throw HostError(fmt::format("{}: \"{}\" must be a number", o.configPath, key));
            }
            field = j.at(key).get<double>();
        }
    };
    auto text = [&](const char* key, auto& field) {
        if (hasField(j, key) && !given(key)) {
            field = stringField(j, key, o.configPath);
        }
    };
    // Comes before the first field is taken, so an unknown key is reported with o still unchanged.
    checkConfigKeys(j, o.configPath);
    // SENSOR is a positional, so there is no --sensor for given() to look up, and CLI11 throws for
    // an unknown name. An empty string tells that the command line left it out.
    if (hasField(j, "sensor") && o.sensor.empty()) {
        o.sensor = stringField(j, "sensor", o.configPath);
    }
    if (hasField(j, "frames") && !given("frames")) {
        o.frames = uintField(j, "frames", kMaxFrames, o.configPath);
    }
    if (hasField(j, "seed") && !given("seed")) {
        o.seed = u32Field(j, "seed", o.configPath);
    }
    text("scene", o.scene);
    // An array is turned back into JSON text, since --scene-steps takes that form as a string:
    // [{"frame":100,"ev":2}] in the file equals the same text on the command line.
    if (hasField(j, "scene-steps") && !given("scene-steps")) {
        o.sceneSteps = j.at("scene-steps").is_array() ? j.at("scene-steps").dump()
                                                      : stringField(j, "scene-steps", o.configPath);
    }
    text("flicker", o.flicker);
    number("target", o.target);
    number("max-step", o.maxStep);
    number("damping", o.damping);
    number("deadband", o.deadband);
    number("max-frame-time", o.maxFrameTime);
    number("max-gain", o.maxGain);
    number("percentile", o.percentile);
    // The range that CLI11 checks on --percentile does not cover the file, so it is repeated here.
    // The dereference holds because number() has just set the field under the same condition.
    if (hasField(j, "percentile") && !given("percentile") &&
        !(*o.percentile >= 1.0 && *o.percentile <= 99.9)) {
        throw HostError(fmt::format("{}: \"percentile\" must be 1 .. 99.9", o.configPath));
    }
    text("mode-steps", o.modeSteps);
    text("antibanding", o.antibanding);
    number("cct", o.cct);
    text("tuning", o.tuningPath);
    text("profile", o.profile);
    text("metering", o.metering);
    text("ratio-control", o.ratioControl);
    // The upper limit of 16 matches the check on --stats-delay; change both together.
    if (hasField(j, "stats-delay") && !given("stats-delay")) {
        o.statsDelay = uintField(j, "stats-delay", 16, o.configPath);
    }
    number("ratio-b", o.ratioB);
    number("ratio-c", o.ratioC);
    if (hasField(j, "white-balance") && !given("white-balance")) {
        o.whiteBalance = boolFieldOr(j, "white-balance", false, o.configPath);
    }
    // Faults from the file are taken only when no --fault was given; the two lists are not merged.
    if (hasField(j, "fault") && !given("fault")) {
        for (const Json& f : j.at("fault")) {
            if (!f.is_string()) {
                throw HostError(o.configPath + ": \"fault\" must be a list of strings");
            }
            o.faults.push_back(f.get<std::string>());
        }
    }
}

// One row in the column order of kCsvHeader; a column added or moved must change in both. at()
// throws on a missing key, while a null number becomes an empty cell.
std::string csvLine(const Json& r) {
    auto num = [](const Json& v) -> std::string {
        if (v.is_null()) {
            return "";
        }
        // A float travels as an object with "f32"; a textual value is taken as it is, because
        // dump() would put quotes around it.
        if (v.is_object() && v.contains("f32")) {
            return v.at("f32").is_string() ? v.at("f32").get<std::string>() : v.at("f32").dump();
        }
        return v.dump();
    };
    const Json& c = r.at("codes");
    const Json& q = r.at("requested");
    const Json& z = r.at("realised");
    // A code the frame does not carry leaves its cell empty, which keeps the later columns in
    // place.
    auto codeOr = [&](const char* k) { return c.contains(k) ? c.at(k).dump() : std::string(); };
    return fmt::format("{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{}\n",
                       r.at("frame").dump(), r.at("mode").dump(), num(r.at("sceneLevel")),
                       num(r.at("targetLevel")), num(r.at("measuredLevel")), num(q.at("gain")),
                       q.at("lines").dump(), codeOr("analogGainCode"), codeOr("digitalGainCode"),
                       codeOr("digitalGainCodeB"), codeOr("digitalGainCodeC"),
                       num(z.at("analogGain")), num(z.at("digitalGain")),
                       num(z.at("ispDigitalGain")), num(z.at("totalGain")), num(z.at("lines")),
                       num(z.at("linesB")), num(z.at("linesC")), num(z.at("frameLength")),
                       num(z.at("ratioB")), num(z.at("ratioC")), r.at("iso").dump());
}

// Columns in camelCase, as every JSON key, trace field and .npz field of the tool.
constexpr const char* kCsvHeader =
        "frame,mode,sceneLevel,targetLevel,measuredLevel,requestedGain,requestedLines,"
        "analogGainCode,digitalGainCode,digitalGainCodeB,digitalGainCodeC,analogGain,"
        "digitalGain,ispDigitalGain,totalGain,lines,linesB,linesC,frameLength,ratioB,"
        "ratioC,iso\n";

// --seeds: the same run once per seed, in parallel; the distribution of the phase figures.
int runSeeds(const GlobalOptions& g, const SimulateOptions& o, const sim::SimOptions& options) {
    // Refused before a session opens: the per-frame outputs hold one run, and the seeds would
    // share one file name.
    if (!o.tracePath.empty() || !o.csvPath.empty() || !o.npzPath.empty() || !o.chartPath.empty() ||
        !o.expectPath.empty()) {
        throw HostError(
                "--seeds: a run per seed writes no trace, CSV, arrays or chart and has no golden "
                "trace; run one --seed for those");
    }
    const std::vector<uint64_t> seeds = sim::parseSeeds(o.seeds);
    // hardware_concurrency() may return 0 when the count is unknown; std::max turns that into one
    // job.
    const unsigned jobs = o.jobs != 0 ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
    // Passes a factory and not a session: each call opens a new one and makes its dump directory
    // before handing it over.
    const std::vector<sim::SeedRun> runs = sim::runSeeds(
            [&] {
                auto session = openSession(g);
                sim::makeDumpDirectory(session->deviceRoot());
                return session;
            },
            options, seeds, jobs, o.expectRealised);
    Json out = sim::seedsJson(runs);
    int exitCode = kExitOk;
    if (o.expectSettle >= 0) {
        out["expectSettle"] = o.expectSettle;
        for (const sim::SeedRun& r : runs) {
            if (!sim::settledWithin(r.summary, static_cast<uint32_t>(o.expectSettle))) {
                exitCode = kExitDifference;
            }
        }
    }
    if (o.expectRealised >= 0.0) {
        out["expectRealised"] = o.expectRealised;
        // Keeps a failure already found by the settle gate; writing kExitOk here would hide it.
        exitCode = out.at("realisedMismatches").empty() ? exitCode : kExitDifference;
    }
    out["jobs"] = jobs;
    if (g.json) {
        emitJson(out);
        return exitCode;
    }
    printSeeds(out);
    return exitCode;
}

// What the command keeps of the frames as they come: the trace, CSV and arrays it writes, the
// chart's series, and the first difference from the golden trace.
struct FrameSink {
    // Keeps a reference to the options and gives the chart the sensor's name at once, so build it
    // after the config is applied and keep the options alive as long.
    explicit FrameSink(const SimulateOptions& options) : o(options), chart(options.sensor) {}
    const SimulateOptions& o;
    std::unique_ptr<sim::GoldenSimTrace> golden;
    std::string trace;
    std::string csv = kCsvHeader;
    size_t frames = 0;
    std::string firstDifference;
    SimulationRunReader chart;
    std::vector<Json> lines;  // for --npz only

    void add(const std::string& text) {
        if (!o.tracePath.empty()) {
            trace += text;
            trace += '\n';
        }
        // Parsing each line costs time that a run with only --trace, or with no output, does not
        // need; the raw text is then enough.
        const bool parsed =
                !o.csvPath.empty() || !o.npzPath.empty() || golden || !o.chartPath.empty();
        if (!parsed) {
            ++frames;
            return;
        }
        // The line as the trace's reader reads it: the same values of the same types.
        const Json line = Json::parse(text);
        if (!o.csvPath.empty()) {
            csv += csvLine(line);
        }
        if (!o.npzPath.empty()) {
            lines.push_back(line);
        }
        // After the first difference the golden trace is not read any further, so the message
        // names the earliest frame. frames is still the index of this line, counted from 0, as it
        // rises only below.
        if (golden && firstDifference.empty()) {
            // Compared as it comes, a golden line read for each frame: neither trace is held.
            Json expected;
            firstDifference = golden->next(&expected)
                                      ? sim::frameDifference(line, expected, frames)
                                      : fmt::format("frame {}: not in the golden trace", frames);
        }
        ++frames;
        if (!o.chartPath.empty()) {
            chart.add(line);
        }
    }
};

// The gates the options ask for, their outcome written into the summary; the exit code.
int applyGates(Json& summary, const sim::SimRun& run, const sim::SimOptions& options,
               const SimulateOptions& o, FrameSink& sink) {
    // Starts from success and can only move to kExitDifference, so one failed gate is not undone
    // by a later one that passes.
    int exitCode = kExitOk;
    if (o.expectSettle >= 0) {
        summary["expectSettle"] = o.expectSettle;
        if (!sim::settledWithin(summary, static_cast<uint32_t>(o.expectSettle))) {
            exitCode = kExitDifference;
        }
    }
    if (o.expectRealised >= 0.0) {
        const std::string mismatch = sim::realisedMismatch(run, options, o.expectRealised);
        summary["expectRealised"] = o.expectRealised;
        // Null records that the gate ran and passed; without the gate the key is absent, which
        // printGates relies on.
        summary["realisedMismatch"] = mismatch.empty() ? Json() : Json(mismatch);
        if (!mismatch.empty()) {
            exitCode = kExitDifference;
        }
    }
    if (!o.expectPath.empty()) {
        // A run longer than the golden trace is caught in FrameSink::add; only a shorter one is
        // left to find here, such as 300 frames against 400. golden is set whenever expectPath is,
        // by runSimulate.
        if (sink.firstDifference.empty() && sink.frames < sink.golden->frames()) {
            sink.firstDifference = fmt::format("{} frames, the golden trace has {}", sink.frames,
                                               sink.golden->frames());
        }
        const bool matches = sink.firstDifference.empty();
        summary["expect"] = o.expectPath;
        summary["matches"] = matches;
        summary["difference"] = matches ? Json() : Json(sink.firstDifference);
        if (!matches) {
            exitCode = kExitDifference;
        }
    }
    return exitCode;
}

// The text summary's last lines: the gates' outcomes.
void printGates(const Json& summary, const SimulateOptions& o) {
    // Reads matches and difference, so applyGates must have filled the summary first; difference
    // is text only when matches is false.
    if (!o.expectPath.empty()) {
        fmt::print("{} {}\n", summary.at("matches").get<bool>() ? "matches" : "DIFFERS from",
                   o.expectPath);
        if (!summary.at("matches").get<bool>()) {
            fmt::print("  {}\n", summary.at("difference").get<std::string>());
        }
    }
    if (o.expectSettle >= 0 &&
        !sim::settledWithin(summary, static_cast<uint32_t>(o.expectSettle))) {
        fmt::print("a phase did not settle within {} frames\n", o.expectSettle);
    }
    if (summary.contains("realisedMismatch") && !summary.at("realisedMismatch").is_null()) {
        fmt::print("realised exposure differs from the request beyond {} and quantisation: {}\n",
                   o.expectRealised, summary.at("realisedMismatch").get<std::string>());
    }
}

// Takes the options by value, so the config is merged into a copy. The golden trace and bus file
// are set up before the session opens, the other files follow the run, and the gates come after
// them, so a failed gate still leaves the files to look at.
int runSimulate(const GlobalOptions& g, SimulateOptions o, const CLI::App& app) {
    if (!o.configPath.empty()) {
        applyConfig(o, app);
    }
    // Tested only after the config, which may be what names the sensor.
    if (o.sensor.empty()) {
        throw HostError(fmt::format("simulate: name the sensor ({})", sensorChoices(" or ")));
    }
    // Must follow the merge. traceBus later adds its callbacks to this same object, so that has to
    // happen before runSimulation.
    sim::SimOptions options = sim::simOptions(o);
    if (!o.seeds.empty()) {
        return runSeeds(g, o, options);
    }
    // A chart's name is checked before the run, which it would otherwise follow.
    const ChartFormat chartFormat = o.chartPath.empty()
                                            ? ChartFormat::kSvg
                                            : chartFormatOf(o.chartPath, "simulate --chart");
    // Declared before the writer that uses it, so that the writer is destroyed first.
    std::unique_ptr<OutputFile> busOut;
    std::unique_ptr<bus::BusTraceWriter> busWriter;
    if (!o.busTracePath.empty()) {
        busOut = std::make_unique<OutputFile>(o.busTracePath, "bus trace");
        traceBus(options, o, *busOut, busWriter);
    }
    FrameSink sink(o);
    if (!o.expectPath.empty()) {
        sink.golden = std::make_unique<sim::GoldenSimTrace>(o.expectPath);
    }
    auto session = openSession(g);
    sim::makeDumpDirectory(session->deviceRoot());
    const sim::SimRun run = sim::runSimulation(
            *session, options, [&](const sim::FrameLine& line) { sink.add(line.text); });
    if (busOut) {
        busOut->close();
    }
    const Json build = buildProvenance(*session);
    // The frames' text is held in the sink and written in one go with the build line as its last,
    // so a run that throws never reaches this write.
    if (!o.tracePath.empty()) {
        sim::writeOutputFile(o.tracePath,
                             sink.trace + Json::object({{"build", build}}).dump() + "\n");
    }
    if (!o.csvPath.empty()) {
        sim::writeOutputFile(o.csvPath, sink.csv);
    }
    if (!o.chartPath.empty()) {
        // Drawn as `plot` draws the trace: the build line names the sensor, for its 3HDR frames.
        sink.chart.add(Json::object({{"build", build}}));
        const std::string title =
                fmt::format("sensorhost simulate {}: {} frames", o.sensor, sink.frames);
        sim::writeOutputFile(o.chartPath, renderFramePlot({sink.chart.run()}, chartFormat, title));
        releaseDrawingCaches();
    }
    Json summary = sim::summaryJson(run, options);
    if (!o.npzPath.empty()) {
        // Uses the summary before applyGates extends it, so the arrays do not see the gates'
        // fields. sink.lines holds every frame, as add() fills it when npzPath is set.
        writeExportFile(o.npzPath, npzBytes(sim::simulationArrays(sink.lines, summary)));
    }
    const int exitCode = applyGates(summary, run, options, o, sink);
    summary["model"] = sim::modelJson(options.model);
    summary["tuning"] = sim::tuningJson(options.controller);
    summary["trace"] = o.tracePath.empty() ? Json() : Json(o.tracePath);
    summary["npz"] = o.npzPath.empty() ? Json() : Json(o.npzPath);
    summary["build"] = build;
    const Plugin& plugin = session->plugin(o.sensor);
    if (g.json) {
        emitJson(withLibrary(summary, plugin));
        return exitCode;
    }
    printLibraryHeader(plugin);
    printSummary(summary);
    printGates(summary, o);
    return exitCode;
}

}  // namespace

namespace {

// The run and its scene: frames, seed, the light and the sensor model.
void addSceneOptions(CLI::App* sim, SimulateOptions& o) {
    // CLI11 keeps references to the fields of o and writes them when the command line is parsed,
    // so o must live until then; the same holds in the three functions below.
    sim->add_option("--frames", o.frames, "frames to run (default 300)")
            ->check(integerIn(1, kMaxFrames));
    sim->add_option("--seed", o.seed, "noise seed (default 1)")->check(integerIn(0, 0xFFFFFFFFll));
    sim->add_option("--scene", o.scene,
                    "flat:LEVEL, gradient:LEVEL or png:FILE[:LEVEL] (default flat:0.1)");
    sim->add_option("--scene-steps", o.sceneSteps,
                    "brightness changes in EV: FRAME:EV[/RAMP],... (frames in decimal), colour "
                    "changes FRAME:cct=K[/RAMP], or a JSON array of {\"frame\",\"ev\" or "
                    "\"cct\",\"ramp\"} (default 0:0); each step at most 40 EV, and their sum "
                    "within 40 EV of the scene's level");
    sim->add_option("--flicker", o.flicker, "mains flicker HZ[:AMPLITUDE], 50 or 60 Hz");
    sim->add_option("--cct", o.cct,
                    "the light's colour temperature in kelvin from frame 0, 1500 .. 15000 "
                    "(default 6500, the model's reference); balanced by grey world");
    sim->add_option(
            "--sensor-model", o.modelPath,
            "JSON file (or JSON text starting with '{') replacing fields of the sensor model");
}

// The reference controller: its tuning file and the settings that replace the file's values.
void addControllerOptions(CLI::App* sim, SimulateOptions& o) {
    sim->add_option("--tuning", o.tuningPath,
                    "JSON tuning file of the reference controller (default: built in); the "
                    "options below replace its values");
    sim->add_option("--target", o.target, "target mean level, 0.01 .. 0.9 (default 0.18)");
    sim->add_option("--max-step", o.maxStep, "largest change per frame in EV (default 1)");
    sim->add_option("--damping", o.damping, "part of the error corrected per frame (default 1)");
    sim->add_option("--deadband", o.deadband, "errors below this many EV are left (default 0.03)");
    sim->add_option("--max-frame-time", o.maxFrameTime,
                    "longest frame in ms the controller may use (default: the mode's)");
    sim->add_option("--max-gain", o.maxGain, "highest total gain asked for (default 256)");
    sim->add_option("--percentile", o.percentile,
                    "steer this percentile of the thumbnail (1 .. 99.9) instead of its mean")
            ->check(CLI::Range(1.0, 99.9));
    sim->add_option("--profile", o.profile,
                    "exposure profile: normal, sport, long or one of the tuning file's "
                    "(default normal)");
    sim->add_option("--metering", o.metering,
                    "average, centre-weighted or spot: the grid of weights over the thumbnail "
                    "(default average; grids in the tuning file)");
    sim->add_option("--stats-delay", o.statsDelay,
                    "frames a frame's statistics take to reach the controller (default 1)")
            ->check(integerIn(0, 16));
    sim->add_option("--antibanding", o.antibanding,
                    "50 or 60: exposures of whole half periods of the mains where the scene "
                    "allows; auto: the mains found in the frames' bands (default off)");
    sim->add_option("--mode-steps", o.modeSteps, "the host's sensor mode: FRAME:MODE,...");
    sim->add_option("--ratio-b", o.ratioB, "3HDR: B over A (default 0.25)");
    sim->add_option("--ratio-c", o.ratioC, "3HDR: C over A (default 0.0625)");
    sim->add_option("--ratio-control", o.ratioControl,
                    "3HDR: fixed (B and C at --ratio-b/--ratio-c) or auto (steered from A's "
                    "clipping and C's shadows, from those ratios; limits in the tuning file)");
}

// White balance, the register map, faults, the gates and many seeds.
void addRunOptions(CLI::App* sim, SimulateOptions& o) {
    sim->add_flag("--white-balance", o.whiteBalance, "grey-world white balance");
    sim->add_option("--map", o.mapPath, "register map JSON (default: the common map)");
    auto* fault = sim->add_option("--fault", o.faults,
                                  "late-exposure, drop-footer, bad-tag, bad-offsets, zero-gain, "
                                  "processing-delay:N, stuck-register:ADDR, torn-group; "
                                  "NAME@F1,F2-F3 or NAME@every:N");
    offerValues(fault,
                std::vector<std::string>(std::begin(sim::kFaultNames), std::end(sim::kFaultNames)));
    sim->add_option("--expect-settle", o.expectSettle,
                    "exit 1 unless every phase settles within N frames")
            ->check(integerIn(0, kMaxFrames));
    sim->add_option("--expect-realised", o.expectRealised,
                    "exit 1 when a settled frame's realised exposure or 3HDR ratio (as the "
                    "sensor decoded its registers) is further than TOL (relative) from the "
                    "request beyond what quantisation explains, or a gain code in effect is "
                    "not the one the list was asked to write")
            ->check(CLI::Range(0.0, 1.0));
    sim->add_option("--seeds", o.seeds,
                    "run once per seed (FIRST..LAST or S1,S2,...) and report the spread of every "
                    "phase figure");
    // 0 can't be typed here, as the range starts at 1, so a zero in jobs means the option was left
    // out.
    sim->add_option("-j,--jobs", o.jobs, "--seeds: runs in parallel (default: the cores)")
            ->check(CLI::Range(1u, 256u));
}

// What the run writes: the trace, CSV, NumPy arrays, a chart, a golden to check, a bus trace.
void addOutputOptions(CLI::App* sim, SimulateOptions& o) {
    sim->add_option("--trace", o.tracePath, "write one JSON line per frame to this file");
    sim->add_option("--csv", o.csvPath, "write one CSV line per frame to this file");
    sim->add_option("--npz", o.npzPath,
                    "write the per-frame lines, the applied writes and the phases as NumPy "
                    "arrays (.npz) to FILE");
    sim->add_option("--chart", o.chartPath, "draw the run (.svg or .png)");
    sim->add_option("--expect", o.expectPath,
                    "compare the per-frame trace with a golden one (read a line at a time as the "
                    "frames come, under replay --expect's caps)");
    sim->add_option("--bus-trace", o.busTracePath,
                    "write the run's register writes as the kernel traces the sensor's I2C bus "
                    "(ftrace text, with V4L2 frame events), for sensorhost bus check");
    sim->add_option("--bus-address", o.busAddress,
                    "the sensor's 7-bit address in the bus trace (default 0x10)");
    sim->add_option("--bus-adapter", o.busAdapter, "the adapter in the bus trace (default i2c-2)");
}

}  // namespace

void addSimulateCommand(CLI::App& app, const CommandContext& context) {
    // The parser writes into this object and the handler reads it later, so the handler's copy of
    // the shared pointer keeps it alive after this function returns.
    auto o = std::make_shared<SimulateOptions>();
    auto* sim = app.add_subcommand(
            "simulate", "run the plug-in in closed loop with a modelled sensor and auto-exposure");
    sim->add_option("SENSOR", o->sensor, sensorChoices(" or ") + " (or in --config)");
    sim->add_option("--config", o->configPath,
                    "JSON object of these options by their long names; the command line wins");
    addSceneOptions(sim, *o);
    addControllerOptions(sim, *o);
    addRunOptions(sim, *o);
    addOutputOptions(sim, *o);
    // sim is handed on so that applyConfig can count the options typed for this subcommand; g is
    // taken by reference and must outlive the handler.
    context.onChosen(sim, [&g = context.global, o, sim] { return runSimulate(g, *o, *sim); });
}

}  // namespace sensorhost
