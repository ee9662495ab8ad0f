// SPDX-License-Identifier: Apache-2.0
// A closed-loop run as its user states it (scene and steps as text, a model file, the
// controller's parameters, fault names), checked and turned into the run's options. The command
// line and the Python module share it, so that the same words give the same run.
#pragma once

#include <cstdint>
#include <optional>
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
    // The controller's tuning file; each setting given replaces its value (none: the file's,
    // or the built-in tuning's).
    std::string tuningPath;
    std::optional<double> target;
    std::optional<double> maxStep;
    std::optional<double> damping;
    std::optional<double> deadband;
    std::optional<double> maxFrameTime;
    std::optional<double> maxGain;
    std::optional<double> percentile;
    std::optional<std::string> antibanding;  // "50", "60", "auto" or "off"
    std::optional<uint32_t> statsDelay;
    std::optional<std::string> profile;
    std::optional<std::string> metering;      // "average", "centre-weighted" or "spot"
    std::optional<std::string> ratioControl;  // "fixed" or "auto"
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
