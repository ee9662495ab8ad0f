// SPDX-License-Identifier: Apache-2.0
// The reference auto-exposure: toward a target mean level of the thumbnail, in the log domain,
// a limited step per frame, aware of when the model applies what it asks for. Shutter and gain
// share the exposure along an exposure profile (the plug-in fills analog gain, then digital).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/exposure_profile.h"
#include "sim/metering.h"
#include "sim/model.h"
#include "sim/ratio_control.h"

namespace sensorhost::sim {

struct ControllerOptions {
    double target = 0.18;         // mean level of the thumbnail, 0..1 of full scale above black
    double maxStepEv = 1.0;       // the largest change per frame
    double damping = 1.0;         // the part of the error corrected per frame
    double deadbandEv = 0.03;     // errors below this are left alone
    double maxFrameTimeMs = 0.0;  // 0: the mode's frame
    double maxGain = 256.0;
    double percentile = 0.0;  // 0: steer the thumbnail's mean, else this percentile (1..99.9)
    // Mains of 50 or 60 Hz: exposures of a whole number of the light's half periods (10 ms,
    // 8.33 ms) where the scene allows one, the gain making up the rest; 0: off.
    double antibandingHz = 0.0;
    // Frames between the end of a frame and its statistics reaching the controller, as in a
    // camera pipeline: the statistics of frame f steer the requests made from f + 1 + delay on.
    uint32_t statsDelay = 1;
    // Each exposure group of a request written early by its own latency, so that the lines and
    // gains of one request take effect on the same frame; false: all written at once.
    bool alignWrites = true;
    // The exposure profile steered along, by name, among the built-in ones and the tuning's.
    std::string profile = "normal";
    std::map<std::string, ExposureProfile> profiles = builtinProfiles();
    Metering metering;
    RatioControlTuning ratioControl;
};

// What the statistics of a frame say: the metered level and the highlight constraint's
// percentile; none when they did not arrive.
struct Metered {
    std::optional<double> level;
    std::optional<double> highlight;
    // 3HDR: each exposure's samples at full scale, and C's mean level.
    std::array<std::optional<double>, 3> clipped;
    std::optional<double> levelC;
};

struct ExposureChoice {
    double product = 0.0;  // lines x gain
    uint32_t lines = 0;
    double gain = 1.0;
    uint32_t frameLength = 0;
};

class Controller {
  public:
    Controller(const ModelDescription& model, const ControllerOptions& options, uint32_t minLines);
    // The exposure to ask for on `frame`.
    ExposureChoice choose() const;
    // What the plug-in made of the request of `frame`: the lines and the gains its codes give.
    void issued(uint32_t frame, double lines, double analogGain, double digitalGain);
    // The levels measured on `frame`.
    void measured(uint32_t frame, const Metered& levels);
    // Whether the highlight constraint holds the exposure below what the target asks.
    bool highlightHolds() const { return highlightHolds_; }
    uint32_t maxLines() const { return maxLines_; }
    // Anti-banding's mains from now on (auto's switch): 50, 60 or 0 for off.
    void setAntibanding(double hz) { o_.antibandingHz = hz; }
    // The longest latency of the exposure groups: a request lands that many frames less one on.
    uint32_t exposureLatency() const { return exposureLatency_; }
    // The exposure (lines x gain) the controller now asks for.
    double product() const { return product_; }
    // Frames a group's write of a request is held back so that every group of the request lands
    // together (0 for a group outside the exposure, and without alignment).
    uint32_t holdOf(Group group) const;
    // The frame whose request `group` carries on `frame`, from the model's latencies; none while
    // the power-on registers are in effect.
    std::optional<uint32_t> requestOn(uint32_t frame, Group group) const;

  private:
    ExposureChoice split(double product) const;
    double believedProduct(uint32_t frame) const;

    const ModelDescription& model_;
    ControllerOptions o_;
    uint32_t minLines_;
    uint32_t maxLines_;
    double product_;
    bool highlightHolds_ = false;
    uint32_t exposureLatency_;  // the longest latency of the exposure groups
    std::vector<double> issuedLines_;
    std::vector<double> issuedAnalog_;
    std::vector<double> issuedDigital_;
};

}  // namespace sensorhost::sim
