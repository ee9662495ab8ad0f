// SPDX-License-Identifier: Apache-2.0
// The reference auto white balance: grey world with damping, aware of when the sensor applies
// the gains it wrote; and its figures per phase, the realised gains against the ideal ones for
// the scene's illuminant.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "host/io/json_values.h"

namespace sensorhost::sim {

// The parameters of the grey-world loop and of its settling.
struct AwbOptions {
    // The part of the error (in the log domain) corrected per frame: 1 corrects at once, lower
    // values move the colours, and the luma the auto-exposure steers, gently.
    double damping = 0.5;
    // The gains' range, and the smallest change written (a register step of 1/256).
    double minGain = 0.25;
    double maxGain = 8.0;
    double minChange = 1.0 / 256;
    // Settled once every channel's realised gain stays within this of the ideal, relative.
    double band = 0.02;
};

// Grey world: a frame's red, green and blue means above black, each divided by the gain that
// was in effect on that frame (known from what it wrote and the white-balance latency), are the
// scene's colour; the gains that make it grey are the aim, and each frame moves `damping` of
// the way there in the log domain. Green stays 1.
class GreyWorldAwb {
  public:
    GreyWorldAwb(const AwbOptions& options, uint32_t latency, double blackLevel, uint32_t samples);
    // The gains to write before frame `frame`, or none when they would change by less than a
    // register step.
    std::optional<std::array<double, 3>> next(uint32_t frame);
    // A frame's colour sums (with the black level in, over `samples` samples).
    void measured(uint32_t frame, const std::array<double, 3>& sums);

  private:
    std::array<double, 3> inEffect(uint32_t frame) const;

    AwbOptions o_;
    uint32_t latency_;
    double blackLevel_;
    double samples_;
    std::array<double, 3> gains_{{1.0, 1.0, 1.0}};
    std::optional<std::array<double, 3>> aim_;
    std::vector<std::array<double, 3>> written_;  // the gains after each frame's write
};

// What the summary needs of a frame's white balance: the gains the sensor decoded and the ideal
// ones for the frame's illuminant.
struct AwbFacts {
    double cct = 0.0;
    std::array<double, 3> realised{};
    std::array<double, 3> ideal{};
    // The worst channel's distance from its ideal, relative (gains taken over green's).
    double error() const;
};

// A phase's white balance from its frames' facts and start times: {"state": "settled" or "not
// settled", "settleFrames", "settleMs", "error" (the median over the phase's last `tail`
// frames), "worst" (over the phase), "cct", "ideal", "gains" (at its end)}.
Json awbPhaseJson(const std::vector<AwbFacts>& facts, const std::vector<double>& startUs,
                  size_t tail, const AwbOptions& options);

}  // namespace sensorhost::sim
