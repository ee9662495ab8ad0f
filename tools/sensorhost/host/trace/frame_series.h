// SPDX-License-Identifier: Apache-2.0
// What a run did frame by frame, read from a trace (replay, demo), a simulation's per-frame
// lines or a capture session's dumps: the values the plot draws over frames.
#pragma once

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "host/io/json_values.h"
#include "host/plugin/session.h"

namespace sensorhost {

// One frame (or scenario step) of a run; NaN where the run says nothing.
struct FramePoint {
    double x = 0;
    double analogGain = NAN;
    double digitalGain = NAN;
    double ispGain = NAN;  // the residual left to the ISP
    double lines = NAN;
    double linesB = NAN;
    double linesC = NAN;
    double analogCode = NAN;
    double digitalCode = NAN;
    double iso = NAN;
    double thumbMean = NAN;
    double thumbP1 = NAN;
    double thumbP50 = NAN;
    double thumbP99 = NAN;
    // A simulation's light and level: the scene's, the controller's target, the one measured.
    double sceneLevel = NAN;
    double targetLevel = NAN;
    double measuredLevel = NAN;
};

// One line set of the plot: an input, or one sensor of a trace that drove several.
struct FrameRun {
    std::string name;
    std::string xLabel = "frame";                     // "step" for a trace without frame numbers
    std::vector<FramePoint> points;                   // in x order
    std::vector<std::pair<double, double>> hdrSpans;  // x ranges in 3HDR
    std::vector<double> modeSwitches;                 // x of each switch of the sensor mode
};

// A simulation's per-frame lines into one run, a line at a time: as `simulate --chart` receives
// them, or as read from a file. A build line names the sensor that ran.
class SimulationRunReader {
  public:
    explicit SimulationRunReader(std::string name);
    void add(const Json& line);
    FrameRun run() const;

  private:
    FrameRun run_;
    std::vector<double> modes_;  // each point's sensor mode, NaN where the line has none
    double lastMode_ = NAN;
    std::optional<int> hdrMode_;  // the sensor mode that is 3HDR, of the sensor that ran
};

// Reads one input: a directory is decoded as a capture session (through `session`, the plug-in
// that parses its dumps); a file of JSON lines is a trace when its records carry "call", a
// simulation when they carry "realised". Throws HostError naming the file otherwise.
std::vector<FrameRun> readFrameRuns(const std::string& input, Session& session);

}  // namespace sensorhost
