// SPDX-License-Identifier: Apache-2.0
// A closed-loop run as its user states it (scene and steps as text, a model file, the
// controller's parameters, fault names), checked and turned into the run's options. The command
// line and the Python module share it, so that the same words give the same run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/simulation.h"

namespace sensorhost::sim {

struct SimSettings {
    std::string sensor;
    uint32_t frames = 300;
    uint64_t seed = 1;
    std::string scene = "flat:0.1";
    std::string sceneSteps = "0:0";
    std::string flicker;
    double cct = 0.0;  // the light's colour temperature from frame 0; 0: the model's reference
    std::string modelPath;
    double target = 0.18;
    double maxStep = 1.0;
    double damping = 1.0;
    double deadband = 0.03;
    double maxFrameTime = 0.0;
    double maxGain = 256.0;
    double percentile = 0.0;
    std::string antibanding = "off";  // "50", "60", "auto" or "off"
    std::string modeSteps;
    double ratioB = 0.25;
    double ratioC = 0.0625;
    bool whiteBalance = false;
    std::string mapPath;
    std::vector<std::string> faults;
};

// The longest run kept in memory (about 1.5 KB a frame in 3HDR).
constexpr uint32_t kMaxFrames = 100000;

// The run's options; throws HostError naming the setting that is out of range or malformed, or
// the file (model, map, scene image) that cannot be read.
SimOptions simOptions(const SimSettings& settings);

}  // namespace sensorhost::sim
