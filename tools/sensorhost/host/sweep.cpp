// SPDX-License-Identifier: Apache-2.0
// The gain split across requested gains: analog, digital and the residual left to the ISP.
#include "host/sweep.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "host/host_error.h"
#include "host/record_fields.h"

namespace sensorhost {

// Spaces gains logarithmically, then has a plug-in split each one with the line count and mode
// held fixed, so only the gain varies between points.
std::vector<float> sweepGains(float from, float to, uint32_t steps) {
    // The negated comparisons also refuse NaN, and two steps is the least that keeps the division
    // by steps - 1 valid.
    if (!(from > 0.0f) || !(to > from) || steps < 2) {
        throw HostError("sweep needs 0 < --from < --to and --steps of at least 2");
    }
    std::vector<float> gains;
    for (uint32_t i = 0; i < steps; ++i) {
        const double t = static_cast<double>(i) / (steps - 1);
        // From 1 to 16 in 5 steps gives 1, 2, 4, 8, 16.
        gains.push_back(static_cast<float>(from * std::pow(static_cast<double>(to) / from, t)));
    }
    // Rounding in pow could miss the upper end, so it is set exactly.
    gains.back() = to;
    return gains;
}

std::vector<SweepPoint> runSweep(Plugin& plugin, const std::vector<float>& gains,
                                 uint32_t modeIndex) {
    std::vector<SweepPoint> points;
    for (float gain : gains) {
        ExposureCalcRequest request{};
        request.realGain = gain;
        request.lineCount = 1000;
        request.sensorModeIndex = modeIndex;
        ExposureCalcResult result;
        fillHostMarker(result);
        // One failed gain ends the sweep; no partial points are returned.
        if (plugin.calculateExposure(result, request) != 1) {
            throw HostError(fmt::format("{}: CalculateExposure returned 0 for gain {}",
                                        plugin.sensor(), gain));
        }
        points.push_back({gain, result.analogGainCode, result.analogRealGain,
                          result.digitalGainCode, result.digitalRealGain, result.ispDigitalGain});
    }
    return points;
}

}  // namespace sensorhost
