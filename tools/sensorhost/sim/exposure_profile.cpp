// SPDX-License-Identifier: Apache-2.0
// Exposure profiles and the walk along one.
#include "sim/exposure_profile.h"

#include <algorithm>
#include <cmath>

namespace sensorhost::sim {

const std::map<std::string, ExposureProfile>& builtinProfiles() {
    static const std::map<std::string, ExposureProfile> kProfiles = {
            {"normal", {{10.0, 1.0}, {33.3, 4.0}, {66.7, 8.0}}},
            {"sport", {{5.0, 1.0}, {5.0, 8.0}, {16.7, 16.0}, {33.3, 32.0}}},
            {"long", {{66.7, 1.0}, {250.0, 2.0}, {1000.0, 4.0}}},
    };
    return kProfiles;
}

namespace {

// The shutter for `wanted` lines within `limit`: whole lines, and with anti-banding the nearest
// whole number of half periods that fits (at least one), when one fits at all.
double shutterLines(const ExposureLimits& l, double wanted, double limit) {
    double lines = std::max(l.minLines, std::floor(wanted));
    if (l.bandingLines > 0.0) {
        double periods = std::max(1.0, std::round(wanted / l.bandingLines));
        if (periods * l.bandingLines > limit) {
            periods = std::floor(limit / l.bandingLines);
        }
        if (periods >= 1.0) {
            lines = std::ceil(periods * l.bandingLines);
        }
    }
    return lines;
}

}  // namespace

ShutterAndGain splitByProfile(const ExposureProfile& profile, const ExposureLimits& l,
                              double product) {
    double gain = 1.0;
    double shutter = l.minLines;
    // Each stage's limits, within what the sensor and the options allow; then the longest frame
    // and the highest gain.
    std::vector<ProfileStage> stages;
    for (const ProfileStage& s : profile) {
        stages.push_back({std::clamp(s.shutterMs * 1000.0 / l.lineTimeUs, l.minLines, l.maxLines),
                          std::clamp(s.gain, 1.0, l.maxGain)});
    }
    stages.push_back({l.maxLines, l.maxGain});
    double limit = l.maxLines;  // the shutter limit of the stage the walk ends in
    for (const ProfileStage& s : stages) {
        limit = std::max(shutter, s.shutterMs);  // in lines here
        if (product <= limit * gain) {
            break;
        }
        shutter = limit;
        if (product <= shutter * std::max(gain, s.gain)) {
            gain = product / shutter;
            break;
        }
        gain = std::max(gain, s.gain);
    }
    ShutterAndGain out;
    out.lines = shutterLines(l, std::min(product / gain, l.maxLines), limit);
    out.gain = product / out.lines;
    return out;
}

}  // namespace sensorhost::sim
