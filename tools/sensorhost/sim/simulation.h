// SPDX-License-Identifier: Apache-2.0
// The closed loop: frame after frame the controller's exposure goes through the plug-in's
// CalculateExposure and FillExposureSettings, the list reaches the modelled sensor, the frame it
// gives comes back as statistics (for varnik a footer through the plug-in's StatsParse) and the
// controller takes its next step. One JSON line per frame; a summary over the scene's phases.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/io/json_values.h"
#include "host/plugin/session.h"
#include "sim/awb.h"
#include "sim/controller.h"
#include "sim/model.h"
#include "sim/scene.h"

namespace sensorhost::sim {

// A fault and the frames it strikes: listed frames and ranges, every N-th frame, or (none)
// its default; `argument` is a delay in frames (processing-delay:N) or an address
// (stuck-register:ADDR).
struct Fault {
    std::string text;  // as given
    std::string name;
    std::vector<uint32_t> frames;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;  // first, last
    uint32_t every = 0;
    uint32_t argument = 0;
    bool strikes(uint32_t frame) const;
};
// "late-exposure", "drop-footer@every:10", "bad-tag@50,150", "bad-offsets@40-60", "zero-gain",
// "processing-delay:2", "stuck-register:0x0204@100-200", "torn-group".
Fault parseFault(const std::string& text);
extern const char* const kFaultNames[8];

// "150:2,220:0": the host's sensor mode from each frame on.
std::vector<std::pair<uint32_t, uint32_t>> parseModeSteps(const std::string& text);

struct SimOptions {
    std::string sensor = defaultSensor().name();
    uint32_t frames = 300;
    uint64_t seed = 1;
    SceneDescription scene;
    ControllerOptions controller;
    ModelDescription model;
    std::vector<std::pair<uint32_t, uint32_t>> modeSteps;
    double ratioB = 0.25;
    double ratioC = 0.0625;
    bool whiteBalance = false;
    // Anti-banding's mains found in the frames (`auto`), the controller switched to them.
    bool antibandingAuto = false;
    Json map;  // null: the default register map
    std::vector<Fault> faults;
    // Observers of what reaches the sensor: each list as it is handed over for a frame (the
    // frame's start time in microseconds), and each frame's end.
    std::function<void(uint32_t frame, double startUs, const RegisterSettingList& list)>
            onListWritten;
    std::function<void(uint32_t frame, double endUs)> onFrameDone;
};

// Anti-banding's `auto` switching to the mains it found on a frame, with the bands' amplitude.
struct AntibandingSwitch {
    uint32_t frame = 0;
    double hz = 0.0;
    double amplitude = 0.0;
};

// What the summary needs of a frame, and what its line of the trace is written from beside the
// frame's own records.
struct FrameFacts {
    uint32_t frame = 0;
    uint32_t mode = 0;
    bool threeExposures = false;
    std::optional<double> measured;
    std::map<std::string, uint32_t> codes;
    std::optional<double> ratioB;
    std::optional<double> ratioC;
    // The 3HDR ratios asked of the request whose lines landed on this frame.
    std::optional<double> requestedRatioB;
    std::optional<double> requestedRatioC;
    double banding = 0.0;
    std::optional<double> snr;  // one sample's, at the mean level of A's thumbnail
    // The exposure the model realised (A's lines x analog x digital, as decoded from the
    // registers, x the ISP's residual) against the one the controller asked to land on this
    // frame (its lines and gain of the frames each group's latency puts here; none before).
    double realisedExposure = 0.0;
    std::optional<double> requestedExposure;
    // What quantisation explains: a step of the line count as the sensor counts it, and one of
    // the finest gain code, relative; and for the 3HDR ratios, one of B's or C's.
    double quantisation = 0.0;
    // A gain code in effect other than the one the list was asked to write for the request it
    // carries ("digital code 257 where the list was asked for 256"); none when they agree.
    std::optional<std::string> codeMismatch;
    std::array<double, 3> ratioQuantisation{};
    // The registers' values as decoded, by name ("lines", "frameLength", "analogCode", ...).
    std::map<std::string, uint64_t> realisedValues;
    double startUs = 0.0;  // when the frame started, from the model's frame lengths
    double durationUs = 0.0;
    // The controller's limit its request sat at: "gain-max", "lines-min", or "".
    std::string limit;
    bool inRamp = false;          // the scene's brightness was ramping on this frame
    bool frameExtended = false;   // the exposure stretched the frame past its register's length
    std::optional<AwbFacts> awb;  // the white balance, on a run that balances it
    std::optional<AntibandingSwitch> antibanding;  // `auto` switched to the mains found here
};

struct SimRun {
    std::vector<FrameFacts> frames;
    std::vector<AntibandingSwitch> antibandingSwitches;
    std::vector<uint32_t> phaseStarts;
    std::vector<uint32_t> modeSwitchFrames;
};

// A frame's line as the loop hands it over: its JSON text, without the newline (Json::parse
// gives the object).
struct FrameLine {
    const std::string& text;
};

// Runs the loop; each frame's line goes to `line` as it is made.
SimRun runSimulation(Session& session, const SimOptions& options,
                     const std::function<void(const FrameLine&)>& line);

// {"frames", "settled", "phases": [...], "ratios": {...}} as docs/simulate.md describes it.
Json summaryJson(const SimRun& run, const SimOptions& options);
// Whether every phase settled within `frames` frames.
bool settledWithin(const Json& summary, uint32_t frames);
// The first settled frame (a phase that did not settle: its last 30) whose realised exposure,
// or realised 3HDR ratio, is further than `tolerance` (relative) from the request beyond what
// quantisation explains, named with its figures; "" when there is none.
std::string realisedMismatch(const SimRun& run, const SimOptions& options, double tolerance);

}  // namespace sensorhost::sim
