// SPDX-License-Identifier: Apache-2.0
// The picture of a gain sweep: analog, digital, residual and the sensor's total over the
// requested gains on log axes, with the ceilings marked; drawn with cairo as SVG or PNG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/plugin/gain_sweep.h"

namespace sensorhost {

enum class ChartFormat { kSvg, kPng };

struct SweepChart {
    std::string sensor;
    uint32_t modeIndex = 0;
    float from = 1.0f;
    float to = 1.0f;
    std::vector<SweepPoint> points;
    SweepCeilings ceilings;
};

// Writes the chart to `path`; throws HostError when it cannot.
void writeSweepChart(const std::string& path, ChartFormat format, const SweepChart& chart);

}  // namespace sensorhost
