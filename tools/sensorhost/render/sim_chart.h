// SPDX-License-Identifier: Apache-2.0
// The picture of a closed-loop run: over the frames, the measured level against the target, the
// scene's brightness, the sensor's gain and lines; 3HDR frames shaded, mode switches marked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/io/json_values.h"

namespace sensorhost::sim {

struct ChartSeries {
    std::vector<double> scene;
    std::vector<double> measured;  // NaN: no statistics
    std::vector<double> gain;
    std::vector<double> lines;
    std::vector<bool> threeExposures;
    std::vector<size_t> modeSwitches;
    // Takes what it draws from one per-frame line.
    void add(const Json& line);
};

// The chart as SVG, or as PNG when `path` ends in ".png"; throws HostError when cairo fails.
std::string drawSimChart(const ChartSeries& series, const std::string& path,
                         const std::string& sensor, double target);

}  // namespace sensorhost::sim
