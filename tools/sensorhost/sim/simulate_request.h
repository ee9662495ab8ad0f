// SPDX-License-Identifier: Apache-2.0
// The simulate call's arguments by their rows, read into the run's settings, and the settings
// checked with each refusal naming its argument: what the Python module takes as keywords and
// the command line as options, one set of names and rules.
#pragma once

#include <string>

#include "host/request/call_args.h"
#include "sim/settings.h"

namespace sensorhost {

namespace simarg {

// frames and seed: their ranges are the settings' own (sim/settings.h), checked there.
constexpr ArgSpec kFrames{"frames", ArgKind::kInteger, 0, UINT32_MAX};
constexpr ArgSpec kSeed{"seed", ArgKind::kInteger, 0, 0xFFFFFFFFll};
constexpr ArgSpec kSeeds{"seeds", ArgKind::kText};
constexpr ArgSpec kJobs{"jobs", ArgKind::kInteger, 1, 256};
constexpr ArgSpec kScene{"scene", ArgKind::kText};
constexpr ArgSpec kSceneSteps{"scene_steps", ArgKind::kText};
constexpr ArgSpec kFlicker{"flicker", ArgKind::kText};
constexpr ArgSpec kCct{"cct", ArgKind::kFloat};
constexpr ArgSpec kSensorModel{"sensor_model", ArgKind::kText};
constexpr ArgSpec kTarget{"target", ArgKind::kFloat};
constexpr ArgSpec kMaxStep{"max_step", ArgKind::kFloat};
constexpr ArgSpec kDamping{"damping", ArgKind::kFloat};
constexpr ArgSpec kDeadband{"deadband", ArgKind::kFloat};
constexpr ArgSpec kMaxFrameTime{"max_frame_time", ArgKind::kFloat};
constexpr ArgSpec kMaxGain{"max_gain", ArgKind::kFloat};
constexpr ArgSpec kPercentile{"percentile", ArgKind::kFloat};
constexpr ArgSpec kAntibanding{"antibanding", ArgKind::kText};
constexpr ArgSpec kModeSteps{"mode_steps", ArgKind::kText};
constexpr ArgSpec kRatioB{"ratio_b", ArgKind::kFloat};
constexpr ArgSpec kRatioC{"ratio_c", ArgKind::kFloat};
constexpr ArgSpec kWhiteBalance{"white_balance", ArgKind::kFlag};
constexpr ArgSpec kMap{"register_map", ArgKind::kText, 0, 0, 0, "--map"};
constexpr ArgSpec kFaults{"faults", ArgKind::kText, 0, 0, 0, "--fault"};

// Every row, for a front end that lists them.
extern const ArgSpec* const kAll[24];

}  // namespace simarg

struct SimulateRequest {
    sim::SimSettings settings;
    std::string seeds;  // "" : one run with `settings.seed`
    unsigned jobs = 0;  // runs at a time with seeds; 0: the cores
};

// The call's arguments (a number row as a double, scene_steps also a JSON array of steps,
// antibanding also a number, faults a name or a list of names); throws ArgumentError for a value of
// the wrong kind.
SimulateRequest parseSimulate(const std::string& sensor, const CallArgs& args);

// sim::simOptions of the settings, a setting it refuses ("--cct: ...") refused as an
// ArgumentError naming its argument; the seeds likewise checked when given.
sim::SimOptions simulateOptions(const SimulateRequest& request);

}  // namespace sensorhost
