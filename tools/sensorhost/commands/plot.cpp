// SPDX-License-Identifier: Apache-2.0
// `plot`: traces, simulations and capture sessions drawn over frames, overlaid, as PNG or SVG.
#include <fmt/format.h>

#include "commands/commands.h"
#include "host/io/export_file.h"
#include "host/trace/frame_series.h"
#include "render/drawing.h"
#include "render/frame_plot.h"

namespace sensorhost {

namespace {

// Gathers runs from one or more inputs, draws them into a single chart and writes it as PNG or
// SVG. addPlotCommand sees to it that one output path is given before runPlot opens a session;
// runPlot then reads, renders, writes and reports. The image is complete in memory before the file
// is written, and the report, text or JSON, is built from the same runs.
struct PlotOptions {
    std::vector<std::string> inputs;
    std::string png;
    std::string svg;
    std::string title;
};

int runPlot(const GlobalOptions& g, const PlotOptions& o) {
    auto session = openSession(g);
    std::vector<FrameRun> runs;
    for (const std::string& input : o.inputs) {
        // One input may yield several runs, so they are moved one by one into a flat list that
        // keeps the order of the inputs.
        for (FrameRun& run : readFrameRuns(input, *session)) {
            runs.push_back(std::move(run));
        }
    }
    // Exactly one of the two paths is set by now, so testing --svg settles both the format and the
    // path.
    const bool svg = !o.svg.empty();
    const std::string path = svg ? o.svg : o.png;
    std::string title = o.title;
    if (title.empty()) {
        // Without --title a single run lends its name; three runs give "3 runs over frames".
        title = runs.size() == 1 ? runs.front().name
                                 : fmt::format("{} runs over frames", runs.size());
    }
    const std::string bytes =
            renderFramePlot(runs, svg ? ChartFormat::kSvg : ChartFormat::kPng, title);
    releaseDrawingCaches();
    writeExportFile(path, bytes);
    const std::vector<std::string> panels = framePlotPanels(runs);
    if (g.json) {
        Json out = Json::object();
        out["inputs"] = o.inputs;
        out["runs"] = Json::array();
        for (const FrameRun& run : runs) {
            Json spans = Json::array();
            for (const auto& [a, b] : run.hdrSpans) {
                spans.push_back({a, b});
            }
            out["runs"].push_back({{"name", run.name},
                                   {"x", run.xLabel},
                                   {"points", run.points.size()},
                                   {"hdrSpans", spans},
                                   {"modeSwitches", run.modeSwitches}});
        }
        out["panels"] = panels;
        // The key itself tells the format: the object has either "svg" or "png", not both.
        out[svg ? "svg" : "png"] = path;
        out["bytes"] = bytes.size();
        emitJson(out);
        return kExitOk;
    }
    std::string names;
    for (const std::string& p : panels) {
        names += (names.empty() ? "" : ", ") + p;
    }
    // The axis word is the first run's label with an "s" added, "frame" printing as "frames", and
    // it stands for all the runs.
    fmt::print("{}: {} runs over {}s ({}), {} bytes\n", path, runs.size(), runs.front().xLabel,
               names, bytes.size());
    for (const FrameRun& run : runs) {
        fmt::print("  {}: {} points, {} 3HDR spans, {} mode switches\n", run.name,
                   run.points.size(), run.hdrSpans.size(), run.modeSwitches.size());
    }
    return kExitOk;
}

}  // namespace

void addPlotCommand(CLI::App& app, const CommandContext& context) {
    auto o = std::make_shared<PlotOptions>();
    auto* plot = app.add_subcommand(
            "plot", "gains, lines, codes, ISO and thumbnail levels over frames, runs overlaid");
    plot->add_option(
                "INPUT", o->inputs,
                "a trace (replay --trace, the demo's), a simulation's per-frame JSON lines, or "
                "a directory of dumps; several are overlaid")
            ->required();
    auto* png = plot->add_option("--png", o->png, "write the plot as PNG to FILE");
    auto* svg = plot->add_option("--svg", o->svg, "write the plot as SVG to FILE");
    // Giving both options is a parse error. Giving neither passes the parser, so the callback
    // checks for that.
    png->excludes(svg);
    plot->add_option("--title", o->title, "the plot's title (default: the run's name)");
    context.onChosen(plot, [&g = context.global, o] {
        // Tested before runPlot, so the mistake is reported without opening a session or reading
        // any input.
        if (o->png.empty() && o->svg.empty()) {
            throw HostError("plot: give --png FILE or --svg FILE");
        }
        return runPlot(g, *o);
    });
}

}  // namespace sensorhost
