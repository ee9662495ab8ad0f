// SPDX-License-Identifier: Apache-2.0
// CalculateExposure over a logarithmic range of requested gains: the split of each gain.
#pragma once

#include <cstdint>
#include <vector>

#include "host/plugin/session.h"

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

// The requested gains from which the analog gain, and the sensor as a whole (analog x digital),
// give no more: found by bisection between `from` and `to` with the plug-in itself, so they do
// not depend on how coarse the sweep's steps are. A ceiling not reached inside the range, or
// reached at `from` already, is absent.
struct SweepCeiling {
    bool reached = false;
    float requestedGain = 0.0f;  // the smallest requested gain at the ceiling
    double value = 0.0;          // the ceiling's gain
};
struct SweepCeilings {
    SweepCeiling analog;
    SweepCeiling sensor;
};
SweepCeilings findSweepCeilings(Plugin& plugin, float from, float to, uint32_t modeIndex);

}  // namespace sensorhost
