// SPDX-License-Identifier: Apache-2.0
// Exposure profiles: how a total exposure is shared between shutter and gain, as a table of
// stages a tuning engineer reads at a glance. Each stage lengthens the shutter up to its limit at
// the gain reached so far, then raises the gain up to its own; past the last stage the frame
// lengthens (up to the longest frame allowed), then the gain rises to the highest allowed.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace sensorhost::sim {

struct ProfileStage {
    double shutterMs = 0.0;
    double gain = 1.0;
};
using ExposureProfile = std::vector<ProfileStage>;

// normal: 10 ms at unity, then the mode's frame and gain 4, then 66.7 ms and gain 8;
// sport: 5 ms and up to gain 8 before the shutter grows (motion stays sharp);
// long: long shutters first, 66.7 ms at unity, 250 ms at gain 2, a second at gain 4.
const std::map<std::string, ExposureProfile>& builtinProfiles();

// What the controller may use: line counts and gains, and the mains' half period in lines when
// the shutter is to be a whole number of them (0: any shutter).
struct ExposureLimits {
    double lineTimeUs = 10.0;
    double minLines = 1.0;
    double maxLines = 1.0;  // the longest exposure, in the longest frame allowed
    double maxGain = 1.0;
    double bandingLines = 0.0;
};

struct ShutterAndGain {
    double lines = 0.0;  // whole lines
    double gain = 1.0;   // the exposure over `lines`, below unity when the shortest is too long
};

// The profile walked to `product` (lines x gain); the shutter quantised to whole half periods of
// the mains where the stage's shutter limit leaves room for one.
ShutterAndGain splitByProfile(const ExposureProfile& profile, const ExposureLimits& limits,
                              double product);

}  // namespace sensorhost::sim
