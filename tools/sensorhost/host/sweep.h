// SPDX-License-Identifier: Apache-2.0
// CalculateExposure over a logarithmic range of requested gains: the split of each gain.
#pragma once

#include <cstdint>
#include <vector>

#include "host/session.h"

namespace sensorhost {

struct SweepPoint {
    float gain;
    uint32_t analogCode;
    float analog;
    uint32_t digitalCode;
    float digital;
    float residual;
};

// A sweep's table and chart stay readable and quick up to this many gains.
constexpr uint32_t kMaxSweepSteps = 10000;

// The requested gains: `steps` values from `from` to `to`, evenly spaced on a log scale.
std::vector<float> sweepGains(float from, float to, uint32_t steps);
std::vector<SweepPoint> runSweep(Plugin& plugin, const std::vector<float>& gains,
                                 uint32_t modeIndex);

}  // namespace sensorhost
