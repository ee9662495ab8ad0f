// SPDX-License-Identifier: Apache-2.0
// The gain split across requested gains: analog, digital and the residual left to the ISP.
#include "sweep.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>

#include "host_error.h"
#include "record_fields.h"
#include "svg_plot.h"

namespace sensorhost {

// Asks a sensor plug-in how it splits a range of gains and reports the answer in up to three
// forms. The gains are spaced by a constant ratio, the plug-in is called once for each, and the
// resulting points feed the CSV file, the SVG plot and standard output. The points are all
// computed before a file is opened, so a bad range or a failing plug-in throws without touching an
// existing file. Each gain is split into analog, digital and a residual for the ISP, and the
// sensor total shown is analog times digital.
std::vector<float> sweepGains(float from, float to, uint32_t steps) {
    // The negated comparisons also refuse NaN. Two steps are the least for which steps - 1 below
    // is a usable divisor.
    if (!(from > 0.0f) || !(to > from) || steps < 2) {
        throw HostError("sweep needs 0 < --from < --to and --steps of at least 2");
    }
    std::vector<float> gains;
    for (uint32_t i = 0; i < steps; ++i) {
        // Runs from 0 to 1 inclusive, so 3 steps from 1 to 100 give 1, 10 and 100.
        const double t = static_cast<double>(i) / (steps - 1);
        gains.push_back(static_cast<float>(from * std::pow(static_cast<double>(to) / from, t)));
    }
    // pow and the narrowing to float can miss the end by a rounding step; the last gain is set to
    // `to` exactly.
    gains.back() = to;
    return gains;
}

// Points come back in the order of `gains`, one for each. A single refused gain throws, and the
// points gathered so far are dropped.
std::vector<SweepPoint> runSweep(Plugin& plugin, const std::vector<float>& gains,
                                 uint32_t modeIndex) {
    const CalculateExposureFn calculate = plugin.calculateExposure();
    std::vector<SweepPoint> points;
    for (float gain : gains) {
        // Zeroed and rebuilt for each gain; line count and mode stay the same, so the gain alone
        // varies between calls.
        ExposureCalcRequest request{};
        request.realGain = gain;
        request.lineCount = 1000;
        request.sensorModeIndex = modeIndex;
        ExposureCalcResult result;
        fillHostMarker(result);
        if (calculate(&result, &request) != 1) {
            throw HostError(fmt::format("{}: CalculateExposure returned 0 for gain {}",
                                        plugin.sensor(), gain));
        }
        points.push_back({gain, result.analogGainCode, result.analogRealGain,
                          result.digitalGainCode, result.digitalRealGain, result.ispDigitalGain});
    }
    return points;
}

// Writes files first and standard output last, so a file error throws before a table or JSON is
// printed.
int runSweepCommand(Session& session, const SweepOptions& options) {
    Plugin& plugin = session.plugin(options.sensor);
    const auto points = runSweep(plugin, sweepGains(options.from, options.to, options.steps),
                                 options.modeIndex);
    if (!options.csvPath.empty()) {
        std::ofstream csv(options.csvPath);
        if (!csv) {
            throw HostError(options.csvPath + ": cannot create");
        }
        csv << "requested_gain,analog_code,analog_gain,digital_code,digital_gain,"
               "residual_gain,sensor_gain\n";
        for (const SweepPoint& p : points) {
            csv << fmt::format("{},{},{},{},{},{},{}\n", floatText(p.gain), p.analogCode,
                               floatText(p.analog), p.digitalCode, floatText(p.digital),
                               floatText(p.residual), floatText(p.analog * p.digital));
        }
        if (!csv) {
            throw HostError(options.csvPath + ": write error");
        }
    }
    if (!options.svgPath.empty()) {
        PlotSpec plot;
        plot.title = fmt::format("{}: how a requested gain is split", plugin.sensor());
        plot.subtitle = fmt::format(
                "CalculateExposure, single exposure, sensorModeIndex {}, {} requested gains from "
                "{} to {}",
                options.modeIndex, points.size(), floatText(options.from), floatText(options.to));
        plot.xLabel = "requested total gain (x, log scale)";
        plot.yLabel = "gain factor (x, log scale)";
        PlotSeries analog{"analog gain (sensor)", "#1f77b4", "", 2.5, {}};
        PlotSeries digital{"digital gain (sensor)", "#ff7f0e", "", 2.5, {}};
        PlotSeries residual{"residual gain (ISP)", "#2ca02c", "", 2.5, {}};
        PlotSeries sensorTotal{"analog x digital", "#555555", "7,5", 1.5, {}};
        PlotSeries requested{"requested", "#d62728", "2,4", 1.5, {}};
        for (const SweepPoint& p : points) {
            analog.points.emplace_back(p.gain, p.analog);
            digital.points.emplace_back(p.gain, p.digital);
            residual.points.emplace_back(p.gain, p.residual);
            sensorTotal.points.emplace_back(p.gain, static_cast<double>(p.analog) * p.digital);
            requested.points.emplace_back(p.gain, p.gain);
        }
        plot.series = {analog, digital, residual, sensorTotal, requested};
        // Where the analog gain reaches its ceiling, and where the sensor as a whole does (from
        // there on the ISP carries what is left).
        double analogTop = 0;
        double sensorTop = 0;
        for (const SweepPoint& p : points) {
            analogTop = std::max(analogTop, static_cast<double>(p.analog));
            sensorTop = std::max(sensorTop, static_cast<double>(p.analog) * p.digital);
        }
        for (const SweepPoint& p : points) {
            // Exact equality works because analogTop is a copy of one of these values. The first
            // match wins: gains 1, 2, 4, 8 with analog 1, 2, 4, 4 mark 4. A top first met at the
            // last point gets no marker, since the sweep does not show it levelling off; the
            // address test needs the loop to go by reference.
            if (p.analog == analogTop && &p != &points.back()) {
                plot.markers.emplace_back(
                        p.gain, fmt::format("analog at its ceiling ({}x)", floatText(p.analog)));
                break;
            }
        }
        for (const SweepPoint& p : points) {
            // Repeats the double product used to find sensorTop; multiplying as floats could round
            // differently and match nothing.
            if (static_cast<double>(p.analog) * p.digital == sensorTop && &p != &points.back()) {
                plot.markers.emplace_back(
                        p.gain, fmt::format("sensor at its ceiling ({:.6g}x):", sensorTop));
                // Second half of the label, at the same gain as the marker before it.
                plot.markers.emplace_back(p.gain, "the ISP carries the rest");
                break;
            }
        }
        std::ofstream svg(options.svgPath);
        if (!svg) {
            throw HostError(options.svgPath + ": cannot create");
        }
        svg << renderLogLogSvg(plot);
        if (!svg) {
            throw HostError(options.svgPath + ": write error");
        }
    }
    // Returns early, so standard output holds one JSON document without the CSV and SVG lines
    // below; the files have been written by then.
    if (options.json) {
        Json out = Json::object();
        out["sensor"] = plugin.sensor();
        out["modeIndex"] = options.modeIndex;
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
        std::cout << out.dump(2) << "\n";
        return kExitOk;
    }
    fmt::print("{}: gain split, sensorModeIndex {}\n", plugin.sensor(), options.modeIndex);
    fmt::print("  {:>12} | {:>6} {:>10} | {:>7} {:>12} | {:>12} | {:>12}\n", "requested", "analog",
               "gain", "digital", "gain", "residual ISP", "sensor total");
    for (const SweepPoint& p : points) {
        fmt::print("  {:>12} | {:>6} {:>10} | {:>7} {:>12} | {:>12} | {:>12}\n", floatText(p.gain),
                   p.analogCode, floatText(p.analog), p.digitalCode, floatText(p.digital),
                   floatText(p.residual),
                   fmt::format("{:.6g}", static_cast<double>(p.analog) * p.digital));
    }
    if (!options.csvPath.empty()) {
        fmt::print("CSV: {}\n", options.csvPath);
    }
    if (!options.svgPath.empty()) {
        fmt::print("SVG: {}\n", options.svgPath);
    }
    return kExitOk;
}

}  // namespace sensorhost
