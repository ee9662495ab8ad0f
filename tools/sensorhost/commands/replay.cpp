// SPDX-License-Identifier: Apache-2.0
// `replay`: a scenario run in one session; its trace written, or checked against a golden one.
#include <fmt/format.h>

#include "commands/commands.h"
#include "host/scenario.h"
#include "host/trace.h"

namespace sensorhost {

namespace {

struct ReplayOptions {
    std::string scenarioPath;
    std::string tracePath;
    std::string expectPath;
};

int runReplay(const GlobalOptions& g, const ReplayOptions& o) {
    const Scenario scenario = Scenario::fromFile(o.scenarioPath);
    // A malformed golden file is reported before anything runs.
    if (!o.expectPath.empty()) {
        compareWithGolden({}, o.expectPath);
    }
    auto session = openSession(g);
    TraceWriter trace = o.tracePath.empty() ? TraceWriter() : TraceWriter(o.tracePath);
    scenario.run(*session, trace);
    Json out = Json::object();
    out["scenario"] = o.scenarioPath;
    out["calls"] = trace.size();
    if (!o.tracePath.empty()) {
        out["trace"] = o.tracePath;
    }
    int exitCode = kExitOk;
    if (!o.expectPath.empty()) {
        const auto difference = compareWithGolden(trace.lines(), o.expectPath);
        out["expect"] = o.expectPath;
        out["matches"] = !difference.has_value();
        if (difference) {
            out["difference"] = {{"line", difference->line},
                                 {"where", difference->where},
                                 {"expected", difference->expected},
                                 {"actual", difference->actual}};
            fmt::print(stderr, "sensorhost: {}: line {}: {}: expected {}, got {}\n", o.expectPath,
                       difference->line, difference->where, difference->expected,
                       difference->actual);
            exitCode = kExitDifference;
        }
    }
    if (g.json) {
        emitJson(out);
    } else {
        fmt::print("{}: {} steps, {} calls", o.scenarioPath, scenario.stepCount(), trace.size());
        if (!o.tracePath.empty()) {
            fmt::print(", trace {}", o.tracePath);
        }
        if (!o.expectPath.empty()) {
            fmt::print(", {} {}", out["matches"].get<bool>() ? "matches" : "DIFFERS from",
                       o.expectPath);
        }
        fmt::print("\n");
    }
    return exitCode;
}

}  // namespace

void addReplayCommand(CLI::App& app, const CommandContext& context) {
    auto o = std::make_shared<ReplayOptions>();
    auto* replay = app.add_subcommand("replay", "run a scenario; write or check its trace");
    replay->add_option("SCENARIO", o->scenarioPath,
                       "scenario JSON (a regular file of at most " +
                               sizeText(kScenarioFile.maxBytes) + "; at most " +
                               std::to_string(kMaxScenarioCalls) + " calls)")
            ->required();
    replay->add_option("--trace", o->tracePath, "write the trace (JSON lines) to this file");
    replay->add_option("--expect", o->expectPath,
                       "compare the trace with this golden trace (a regular file of at most " +
                               sizeText(kGoldenTraceFile.maxBytes) + ")");
    context.onChosen(replay, [&g = context.global, o] { return runReplay(g, *o); });
}

}  // namespace sensorhost
