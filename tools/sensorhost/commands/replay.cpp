// SPDX-License-Identifier: Apache-2.0
// `replay`: a scenario run in one session; its trace written, or checked against a golden one.
#include <fmt/format.h>

#include "commands/commands.h"
#include "host/io/export_file.h"
#include "host/io/npy.h"
#include "host/records/register_names.h"
#include "host/trace/provenance.h"
#include "host/trace/scenario.h"
#include "host/trace/trace.h"
#include "host/trace/trace_arrays.h"
#include "host/trace/trace_reader.h"
#include "host/trace/trace_table.h"

namespace sensorhost {

namespace {

// Runs a scenario in one session while a TraceWriter records its calls, then offers three uses of
// the record: a trace file, an array file, and a comparison with a golden trace. runReplay loads
// the scenario and the golden trace first, runs, finishes the trace, and compares last. The
// comparison decides the exit status, which is the same for text and JSON output. The options hold
// four paths, of which an empty one means that its step is skipped.
struct ReplayOptions {
    std::string scenarioPath;
    std::string tracePath;
    std::string expectPath;
    std::string npzPath;
};

int runReplay(const GlobalOptions& g, const ReplayOptions& o) {
    const Scenario scenario = Scenario::fromFile(o.scenarioPath);
    // A malformed golden file is reported before anything runs.
    KeyedTrace golden;
    if (!o.expectPath.empty()) {
        golden = KeyedTrace::ofGoldenFile(o.expectPath);
    }
    auto session = openSession(g);
    // Without --trace the writer has no file, but it is still needed: the call count, the
    // comparison and the printed table all read from it.
    TraceWriter trace = o.tracePath.empty() ? TraceWriter() : TraceWriter(o.tracePath);
    std::vector<Json> records;
    scenario.run(*session, trace, [&](const Json& r) {
        // Records are copied only for --npz, whose arrays are built from the whole list after the
        // run; otherwise a long scenario would hold them in memory for nothing.
        if (!o.npzPath.empty()) {
            records.push_back(r);
        }
    });
    // Taken from the session after the scenario has run, and used twice: to finish the trace and
    // as "build" in the JSON answer.
    const Json build = buildProvenance(*session);
    trace.finish(build);
    if (!o.npzPath.empty()) {
        writeExportFile(o.npzPath, npzBytes(traceArrays(records)));
    }
    Json out = Json::object();
    out["scenario"] = o.scenarioPath;
    out["calls"] = trace.size();
    // A default-constructed Json is null, so an output that was not asked for shows as null and
    // not as an empty string.
    out["trace"] = o.tracePath.empty() ? Json() : Json(o.tracePath);
    out["npz"] = o.npzPath.empty() ? Json() : Json(o.npzPath);
    out["build"] = build;
    // Without --expect the comparison's keys are there too, null.
    out["expect"] = Json();
    out["matches"] = Json();
    out["steps"] = scenario.stepCount();
    out["differingSteps"] = Json();
    out["differenceCount"] = Json();
    out["differences"] = Json::array();
    int exitCode = kExitOk;
    // Declared outside the branch because the text output below reads it with or without --expect.
    TraceComparison comparison;
    if (!o.expectPath.empty()) {
        // Compares the lines held by the writer, not the file, so --expect works without --trace.
        // The run comes first and the golden trace second.
        comparison = compareTraces(KeyedTrace::ofLines(trace.lines()), golden, registerName);
        out["expect"] = o.expectPath;
        out["matches"] = comparison.matches();
        out["steps"] = comparison.steps;
        out["differingSteps"] = comparison.differingSteps;
        out["differenceCount"] = comparison.differenceCount;
        out["differences"] = Json::array();
        for (const TraceDifference& d : comparison.differences) {
            out["differences"].push_back(differenceJson(d));
        }
        // A mismatch is not thrown as an error: the report is still output in full, and both
        // return paths below pass on this status.
        exitCode = comparison.matches() ? kExitOk : kExitDifference;
    }
    if (g.json) {
        emitJson(withLibraries(out, *session));
        return exitCode;
    }
    printLibrariesHeader(*session);
    fmt::print("{}: {} steps, {} calls", o.scenarioPath, scenario.stepCount(), trace.size());
    if (!o.tracePath.empty()) {
        fmt::print(", trace {}", o.tracePath);
    }
    if (!o.expectPath.empty()) {
        fmt::print(", {} {}", comparison.matches() ? "matches" : "DIFFERS from", o.expectPath);
    }
    fmt::print("\n");
    // The table of calls is printed only when there is no golden trace; with one, the differences
    // take its place.
    if (o.expectPath.empty()) {
        printCallTable(trace.lines());
    }
    for (const TraceDifference& d : comparison.differences) {
        fmt::print("{}: {}\n", o.expectPath, differenceText(d));
    }
    // The list may hold fewer differences than were counted: with 250 counted and 100 listed, this
    // prints "... and 150 more differences". The test also keeps the unsigned subtraction from
    // wrapping.
    if (comparison.differenceCount > comparison.differences.size()) {
        fmt::print("{}: ... and {} more differences\n", o.expectPath,
                   comparison.differenceCount - comparison.differences.size());
    }
    if (!comparison.matches()) {
        fmt::print("{} of {} steps differ ({} differences)\n", comparison.differingSteps,
                   comparison.steps, comparison.differenceCount);
    }
    return exitCode;
}

}  // namespace

void addReplayCommand(CLI::App& app, const CommandContext& context) {
    // The parser writes into this struct after the function has returned, so the callback shares
    // ownership of it.
    auto o = std::make_shared<ReplayOptions>();
    auto* replay = app.add_subcommand("replay", "run a scenario; write or check its trace");
    // The limits in this help text are built from the constants, so they follow a change there.
    // The memory figures, here and under --expect, are fixed text and have to be updated by hand.
    replay->add_option("SCENARIO", o->scenarioPath,
                       "scenario JSON (a regular file of at most " +
                               sizeText(kScenarioFile.maxBytes) + "; at most " +
                               std::to_string(kMaxScenarioCalls) + " calls, " +
                               std::to_string(kJsonMaxValues) + " JSON values, " +
                               std::to_string(kJsonMaxObjectKeys) +
                               " keys per object; the worst such file peaks at about 660 MB "
                               "resident, always below 1 GB)")
            ->required();
    replay->add_option("--trace", o->tracePath, "write the trace (JSON lines) to this file");
    replay->add_option("--expect", o->expectPath,
                       "compare the trace with this golden trace (a regular file of at most " +
                               sizeText(kGoldenTraceFile.maxBytes) +
                               ", read line by line (each call kept as a key of 40 bytes): each "
                               "line at most " +
                               sizeText(kTraceLineMaxBytes) + " and " +
                               std::to_string(kJsonMaxLineValues) + " values, " +
                               std::to_string(kTraceMaxValues) + " values and " +
                               std::to_string(kTraceMaxLines) +
                               " lines in all; 8388608 lines of {} peak at about 640 MB)");
    replay->add_option("--npz", o->npzPath,
                       "write every call's results as NumPy columns, an array per call kind "
                       "(.npz)");
    context.onChosen(replay, [&g = context.global, o] { return runReplay(g, *o); });
}

}  // namespace sensorhost
