// SPDX-License-Identifier: Apache-2.0
// The reference auto-exposure: toward a target mean level of the thumbnail, in the log domain,
// a limited step per frame, aware of when the model applies what it asks for. Its policy: lines
// first, up to the longest frame allowed, then gain (the plug-in fills analog, then digital).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/model.h"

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
    // What the plug-in made of the request of `frame`: the lines and the gain its codes give.
    void issued(uint32_t frame, double lines, double gain);
    // The level measured on `frame`; none when its statistics did not arrive.
    void measured(uint32_t frame, std::optional<double> level);
    uint32_t maxLines() const { return maxLines_; }
    // Anti-banding's mains from now on (auto's switch): 50, 60 or 0 for off.
    void setAntibanding(double hz) { o_.antibandingHz = hz; }

  private:
    ExposureChoice split(double product) const;
    double believedProduct(uint32_t frame) const;

    const ModelDescription& model_;
    ControllerOptions o_;
    uint32_t minLines_;
    uint32_t maxLines_;
    double product_;
    std::vector<double> issuedLines_;
    std::vector<double> issuedGain_;
};

}  // namespace sensorhost::sim
