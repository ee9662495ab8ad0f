// SPDX-License-Identifier: Apache-2.0
// `sweep`: the gain split across a range of requested gains, as a table, JSON, CSV or a chart.
#include <fmt/format.h>

#include "commands/commands.h"
#include "host/io/output_file.h"
#include "host/plugin/gain_sweep.h"
#include "render/sweep_chart.h"

namespace sensorhost {

namespace {

// Sweeps a plug-in over a range of requested gains and reports how each one is split into analog,
// digital and residual ISP gain. The command-line parser fills one shared set of options, and the
// chosen callback hands it to the run. The run computes the points once and feeds them to the CSV
// file, the charts and the printed answer, so these agree. Files are written first; then either
// JSON or a text table goes out, so asking for JSON does not suppress the files.
struct SweepOptions {
    std::string sensor;
    float from = 1.0f;
    float to = 600.0f;
    uint32_t steps = 40;
    uint32_t modeIndex = 0;
    // An empty path means that output was not asked for; the same holds for the two picture paths.
    std::string csvPath;
    std::string svgPath;
    std::string pngPath;
};

// A ceiling that was not reached within the range becomes null, which keeps it apart from a real
// gain.
Json ceilingJson(const SweepCeiling& c) {
    if (!c.reached) {
        return Json();
    }
    Json j = Json::object();
    j["requestedGain"] = floatJson(c.requestedGain);
    j["gain"] = c.value;
    return j;
}

int runSweepCommand(const GlobalOptions& g, const SweepOptions& options) {
    auto session = openSession(g);
    Plugin& plugin = session->plugin(options.sensor);
    // The points keep the order of the gains that sweepGains returns, and the outputs below follow
    // it row by row.
    const auto points = runSweep(plugin, sweepGains(options.from, options.to, options.steps),
                                 options.modeIndex);
    if (!options.csvPath.empty()) {
        OutputFile csv(options.csvPath, "CSV file");
        // The columns are the keys of --json's points, camelCase as every key of the tool.
        csv.write(
                "gain,analogGainCode,analogRealGain,digitalGainCode,digitalRealGain,"
                "ispDigitalGain,sensorGain\n");
        for (const SweepPoint& p : points) {
            // The seven values must stay in the order of the header line. The last is the sensor's
            // own total without the ISP part: analog 16 and digital 1.5 give 24.
            csv.write(fmt::format("{},{},{},{},{},{},{}\n", floatText(p.gain), p.analogCode,
                                  floatText(p.analog), p.digitalCode, floatText(p.digital),
                                  floatText(p.residual), floatText(p.analog * p.digital)));
        }
        csv.close();
    }
    // The search gets the range and not the sampled points, so the number of steps is no input to
    // it.
    const SweepCeilings ceilings =
            findSweepCeilings(plugin, options.from, options.to, options.modeIndex);
    // Aggregate initialization: the values are matched to SweepChart's members by position, so a
    // reordered member needs a change here.
    const SweepChart chart{plugin.sensor(), options.modeIndex, options.from, options.to,
                           points,          ceilings};
    if (!options.svgPath.empty()) {
        writeSweepChart(options.svgPath, ChartFormat::kSvg, chart);
    }
    if (!options.pngPath.empty()) {
        writeSweepChart(options.pngPath, ChartFormat::kPng, chart);
    }
    if (g.json) {
        Json out = Json::object();
        out["sensor"] = plugin.sensor();
        out["modeIndex"] = options.modeIndex;
        // The paths tell a reader of the JSON which files were written; null marks one that was
        // not requested.
        out["csv"] = options.csvPath.empty() ? Json() : Json(options.csvPath);
        out["svg"] = options.svgPath.empty() ? Json() : Json(options.svgPath);
        out["png"] = options.pngPath.empty() ? Json() : Json(options.pngPath);
        // A braced list of pairs that begin with a string turns into a JSON object, here with the
        // keys analog and sensor.
        out["ceilings"] = {{"analog", ceilingJson(ceilings.analog)},
                           {"sensor", ceilingJson(ceilings.sensor)}};
        out["points"] = Json::array();
        for (const SweepPoint& p : points) {
            Json j = Json::object();
            j["gain"] = floatJson(p.gain);
            j["analogGainCode"] = p.analogCode;
            j["analogRealGain"] = floatJson(p.analog);
            j["digitalGainCode"] = p.digitalCode;
            j["digitalRealGain"] = floatJson(p.digital);
            j["ispDigitalGain"] = floatJson(p.residual);
            out["points"].push_back(j);
        }
        emitJson(withLibrary(out, plugin));
        return kExitOk;
    }
    printLibraryHeader(plugin);
    fmt::print("{}: gain split, sensorModeIndex {}\n", plugin.sensor(), options.modeIndex);
    fmt::print("  {:>12} | {:>6} {:>10} | {:>7} {:>12} | {:>12} | {:>12}\n", "requested", "analog",
               "gain", "digital", "gain", "residual ISP", "sensor total");
    // The total is multiplied in double and cut to six significant digits, while the CSV and its
    // sensorGain column use the float product through floatText.
    for (const SweepPoint& p : points) {
        fmt::print("  {:>12} | {:>6} {:>10} | {:>7} {:>12} | {:>12} | {:>12}\n", floatText(p.gain),
                   p.analogCode, floatText(p.analog), p.digitalCode, floatText(p.digital),
                   floatText(p.residual),
                   fmt::format("{:.6g}", static_cast<double>(p.analog) * p.digital));
    }
    // Both pairs need the same type for the braced list to compile. A ceiling that was not reached
    // prints no line.
    for (const auto& [what, c] : {std::pair{"analog gain", ceilings.analog},
                                  std::pair{"sensor (analog x digital)", ceilings.sensor}}) {
        if (c.reached) {
            fmt::print("  {} reaches its ceiling {:.6g}x at requested gain {}\n", what, c.value,
                       floatText(c.requestedGain));
        }
    }
    if (!options.csvPath.empty()) {
        fmt::print("CSV: {}\n", options.csvPath);
    }
    if (!options.svgPath.empty()) {
        fmt::print("SVG: {}\n", options.svgPath);
    }
    if (!options.pngPath.empty()) {
        fmt::print("PNG: {}\n", options.pngPath);
    }
    return kExitOk;
}

}  // namespace

// The options live in a shared_ptr because the parser keeps references to the fields and writes
// them after this function has returned. The callback's copy of the pointer keeps them alive until
// the run; the global options are captured by reference and must outlive it.
void addSweepCommand(CLI::App& app, const CommandContext& context) {
    auto o = std::make_shared<SweepOptions>();
    auto* sweep = app.add_subcommand("sweep", "the gain split across a range of requested gains");
    sweep->add_option("SENSOR", o->sensor, "varnik, teloma, brisca, or a library path")->required();
    sweep->add_option("--from", o->from, "lowest requested gain")->check(floatNumber())->required();
    sweep->add_option("--to", o->to, "highest requested gain")->check(floatNumber())->required();
    // capture_default_str() takes the 40 from the struct for the help text, so the default is
    // stated in one place.
    sweep->add_option("--steps", o->steps, "number of gains, log-spaced")
            ->check(integerIn(2, kMaxSweepSteps))
            ->capture_default_str();
    // The check admits the whole range of uint32_t, the field's type; leaving the option out means
    // mode index 0.
    sweep->add_option("--mode-index", o->modeIndex, "sensorModeIndex of the requests")
            ->check(integerIn(0, UINT32_MAX));
    sweep->add_option("--csv", o->csvPath, "also write the table as CSV");
    sweep->add_option("--svg", o->svgPath, "also draw the split as an SVG chart");
    sweep->add_option("--png", o->pngPath, "also draw the split as a PNG chart");
    context.onChosen(sweep, [&g = context.global, o] { return runSweepCommand(g, *o); });
}

}  // namespace sensorhost
