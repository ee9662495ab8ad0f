// SPDX-License-Identifier: Apache-2.0
// `sweep`: CalculateExposure over a logarithmic range of requested gains, as a table, CSV or SVG.
#pragma once

#include <string>
#include <vector>

#include "json_values.h"
#include "session.h"

namespace sensorhost {

struct SweepOptions {
    std::string sensor;
    float from = 1.0f;
    float to = 600.0f;
    uint32_t steps = 40;
    uint32_t modeIndex = 0;
    std::string csvPath;
    std::string svgPath;
    bool json = false;
};

struct SweepPoint {
    float gain;
    uint32_t analogCode;
    float analog;
    uint32_t digitalCode;
    float digital;
    float residual;
};

// The requested gains: `steps` values from `from` to `to`, evenly spaced on a log scale.
std::vector<float> sweepGains(float from, float to, uint32_t steps);
std::vector<SweepPoint> runSweep(Plugin& plugin, const std::vector<float>& gains,
                                 uint32_t modeIndex);
int runSweepCommand(Session& session, const SweepOptions& options);

}  // namespace sensorhost
