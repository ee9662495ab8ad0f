// SPDX-License-Identifier: Apache-2.0
// The gain split across requested gains: analog, digital and the residual left to the ISP.
#include "host/plugin/gain_sweep.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "host/io/host_error.h"
#include "host/records/record_fields.h"

namespace sensorhost {

// Splits requested gains into analog, digital and residual parts by asking the plug-in itself.
// sweepGains makes the gains, runSweep calls the plug-in once per gain, and findSweepCeilings
// bisects with one-gain sweeps to find where the gain stops rising. A calculation that does not
// return 1 ends the whole run with an error.
std::vector<float> sweepGains(float from, float to, uint32_t steps) {
    // The comparisons are negated so that NaN fails them too.
    if (!(from > 0.0f) || !(to > from) || !std::isfinite(to) || steps < 2 ||
        steps > kMaxSweepSteps) {
        throw HostError(
                fmt::format("sweep needs 0 < --from < --to, both finite, and --steps from 2 to {}",
                            kMaxSweepSteps));
    }
    std::vector<float> gains;
    for (uint32_t i = 0; i < steps; ++i) {
        const double t = static_cast<double>(i) / (steps - 1);
        // From 1 to 16 in 5 steps, t = 0.25 gives 16^0.25 = 2, so the gains are 1, 2, 4, 8 and 16.
        gains.push_back(static_cast<float>(from * std::pow(static_cast<double>(to) / from, t)));
    }
    // Rounding in pow could miss the end by a little, so it is set exactly.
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
        if (plugin.calculateExposure(result, request) != 1) {
            throw HostError(fmt::format("{}: CalculateExposure returned 0 for gain {}",
                                        plugin.sensor(), gain));
        }
        points.push_back({gain, result.analogGainCode, result.analogRealGain,
                          result.digitalGainCode, result.digitalRealGain, result.ispDigitalGain});
    }
    return points;
}

namespace {

// The smallest requested gain in (from, to] at which `level` reaches level(to), for a level that
// does not fall as the requested gain rises.
template <typename Level>
SweepCeiling bisectCeiling(float from, float to, Level level) {
    SweepCeiling ceiling;
    const double top = level(to);
    if (level(from) >= top) {
        return ceiling;
    }
    float below = from;
    float at = to;
    // The level stays under `top` at `below` and reaches it at `at`; the search ends when they are
    // neighbouring floats.
    while (std::nextafter(below, at) < at) {
        const auto middle = static_cast<float>(static_cast<double>(below) +
                                               (static_cast<double>(at) - below) / 2.0);
        // A middle that rounds onto an end would never narrow the range.
        if (middle <= below || middle >= at) {
            break;
        }
        (level(middle) >= top ? at : below) = middle;
    }
    ceiling.reached = true;
    ceiling.requestedGain = at;
    ceiling.value = top;
    return ceiling;
}

}  // namespace

SweepCeilings findSweepCeilings(Plugin& plugin, float from, float to, uint32_t modeIndex) {
    auto at = [&](float gain) { return runSweep(plugin, {gain}, modeIndex).front(); };
    SweepCeilings ceilings;
    ceilings.analog = bisectCeiling(from, to, [&](float g) { return double{at(g).analog}; });
    ceilings.sensor = bisectCeiling(from, to, [&](float g) {
        const SweepPoint p = at(g);
        return static_cast<double>(p.analog) * p.digital;
    });
    return ceilings;
}

}  // namespace sensorhost
