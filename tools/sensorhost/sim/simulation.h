// SPDX-License-Identifier: Apache-2.0
// The closed loop: frame after frame the controller's exposure goes through the plug-in's
// CalculateExposure and FillExposureSettings, the list reaches the modelled sensor, the frame it
// gives comes back as statistics (for varnik a footer through the plug-in's StatsParse) and the
// controller takes its next step. One JSON line per frame; a summary over the scene's phases.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/io/json_values.h"
#include "host/plugin/session.h"
#include "sim/controller.h"
#include "sim/model.h"
#include "sim/scene.h"

namespace sensorhost::sim {

// A fault and the frames it strikes: listed frames, every N-th frame, or (neither) its default.
struct Fault {
    std::string name;
    std::vector<uint32_t> frames;
    uint32_t every = 0;
    bool strikes(uint32_t frame) const;
};
// "late-exposure", "drop-footer@every:10", "bad-tag@50,150", "bad-offsets", "zero-gain".
Fault parseFault(const std::string& text);
extern const char* const kFaultNames[5];

// "150:2,220:0": the host's sensor mode from each frame on.
std::vector<std::pair<uint32_t, uint32_t>> parseModeSteps(const std::string& text);

struct SimOptions {
    std::string sensor = "varnik";
    uint32_t frames = 300;
    uint64_t seed = 1;
    SceneDescription scene;
    ControllerOptions controller;
    ModelDescription model;
    std::vector<std::pair<uint32_t, uint32_t>> modeSteps;
    double ratioB = 0.25;
    double ratioC = 0.0625;
    bool whiteBalance = false;
    Json map;  // null: the default register map
    std::vector<Fault> faults;
    // Observers of what reaches the sensor: each list as it is handed over for a frame (the
    // frame's start time in microseconds), and each frame's end.
    std::function<void(uint32_t frame, double startUs, const RegisterSettingList& list)>
            onListWritten;
    std::function<void(uint32_t frame, double endUs)> onFrameDone;
};

// What the summary needs of a frame.
struct FrameFacts {
    uint32_t frame = 0;
    uint32_t mode = 0;
    bool threeExposures = false;
    std::optional<double> measured;
    std::map<std::string, uint32_t> codes;
    double requestedGain = 0.0;
    double deliveredGain = 0.0;  // analog x digital x residual of the plug-in's result
    std::optional<double> ratioB;
    std::optional<double> ratioC;
    double banding = 0.0;
};

struct SimRun {
    std::vector<FrameFacts> frames;
    std::vector<uint32_t> phaseStarts;
    std::vector<uint32_t> modeSwitchFrames;
};

// Runs the loop; each frame's line goes to `line` as it is made.
SimRun runSimulation(Session& session, const SimOptions& options,
                     const std::function<void(const Json&)>& line);

// {"frames", "settled", "phases": [...], "ratios": {...}} as described in the README.
Json summaryJson(const SimRun& run, const SimOptions& options);
// Whether every phase settled within `frames` frames.
bool settledWithin(const Json& summary, uint32_t frames);

}  // namespace sensorhost::sim
