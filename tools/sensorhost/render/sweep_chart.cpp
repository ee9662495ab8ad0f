// SPDX-License-Identifier: Apache-2.0
// The sweep chart: how each requested gain is split, on log axes, with the ceilings marked.
#include "render/sweep_chart.h"

#include <fmt/format.h>

#include <algorithm>

#include "host/json_values.h"
#include "render/svg_plot.h"

namespace sensorhost {

std::string sweepChartSvg(const std::string& sensor, uint32_t modeIndex, float from, float to,
                          const std::vector<SweepPoint>& points) {
    PlotSpec plot;
    plot.title = fmt::format("{}: how a requested gain is split", sensor);
    plot.subtitle = fmt::format(
            "CalculateExposure, single exposure, sensorModeIndex {}, {} requested gains from "
            "{} to {}",
            modeIndex, points.size(), floatText(from), floatText(to));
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
        if (p.analog == analogTop && &p != &points.back()) {
            plot.markers.emplace_back(
                    p.gain, fmt::format("analog at its ceiling ({}x)", floatText(p.analog)));
            break;
        }
    }
    for (const SweepPoint& p : points) {
        if (static_cast<double>(p.analog) * p.digital == sensorTop && &p != &points.back()) {
            plot.markers.emplace_back(p.gain,
                                      fmt::format("sensor at its ceiling ({:.6g}x):", sensorTop));
            plot.markers.emplace_back(p.gain, "the ISP carries the rest");
            break;
        }
    }
    return renderLogLogSvg(plot);
}

}  // namespace sensorhost
