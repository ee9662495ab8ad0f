// SPDX-License-Identifier: Apache-2.0
// 3HDR ratio control: B's and C's exposures relative to A's, each steered from its own
// statistics within limits. B holds the highlights A clips: it shortens while it clips itself,
// and lengthens toward its most (the merge's noise falls) while A clips no more than it may. C,
// the shortest, shortens while it clips and lengthens while its mean sits in the shadows, never
// past B. Clipping is counted as the statistics count it (samples whose luma is at full scale).
// A ratio that clipped is not tried again until A's exposure moves by half a stop (the scene
// changed), so the ratios do not hunt about the clipping point; each change waits for the last
// one to show.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace sensorhost::sim {

struct RatioLimits {
    double min = 0.0;
    double max = 1.0;
};

struct RatioControlTuning {
    bool automatic = false;  // false: B and C at their fixed ratios
    RatioLimits b{1.0 / 64, 0.5};
    RatioLimits c{1.0 / 1024, 0.125};
    double clipA = 0.02;    // A's samples at full scale that B need not hold
    double clipB = 0.005;   // B's most samples at full scale
    double clipC = 0.001;   // C's most samples at full scale
    double shadowC = 0.05;  // C's least mean level
    double stepEv = 0.25;   // a change's size
};

class RatioControl {
  public:
    RatioControl(const RatioControlTuning& tuning, double ratioB, double ratioC,
                 uint32_t framesToShow);
    double b() const { return b_; }
    double c() const { return c_; }
    // The statistics of `frame` (A's, B's and C's samples at full scale, C's mean level), heard
    // on frame `now` while A's exposure (lines x gain) is `exposureA`; a frame from before the
    // last change showed is passed over.
    void measured(uint32_t frame, uint32_t now, const std::array<std::optional<double>, 3>& clipped,
                  std::optional<double> levelC, double exposureA);

  private:
    double stepped(size_t x, double ratio, double clipped, double clipLimit, bool longer,
                   double exposureA);

    RatioControlTuning t_;
    double b_;
    double c_;
    uint32_t framesToShow_;  // from a change heard on frame f, the first frame showing it
    uint32_t shownFrom_ = 0;
    // B's and C's highest ratio that did not clip, and A's exposure when each was found.
    std::array<std::optional<double>, 2> ceiling_;
    std::array<double, 2> ceilingExposure_{};
};

}  // namespace sensorhost::sim
