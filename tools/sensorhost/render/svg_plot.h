// SPDX-License-Identifier: Apache-2.0
// A small SVG line chart with logarithmic axes, gridlines, axis labels and a legend.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace sensorhost {

struct PlotSeries {
    std::string name;
    std::string colour;  // an SVG colour, e.g. "#1f77b4"
    std::string dash;    // "" for solid, e.g. "6,4" for dashed
    double width = 2.0;
    std::vector<std::pair<double, double>> points;  // (x, y), both > 0
};

struct PlotSpec {
    std::string title;
    std::string subtitle;
    std::string xLabel;
    std::string yLabel;
    std::vector<PlotSeries> series;
    // Vertical marker lines with a caption, e.g. where the analog gain reaches its ceiling.
    std::vector<std::pair<double, std::string>> markers;
};

// The whole SVG document. Both axes are logarithmic; their ranges cover every point, widened to
// whole 1-2-5 steps.
std::string renderLogLogSvg(const PlotSpec& plot);

}  // namespace sensorhost
