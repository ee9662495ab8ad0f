// SPDX-License-Identifier: Apache-2.0
// Grey-world white balance with damping, and its settling per phase.
#include "sim/awb.h"

#include <algorithm>
#include <cmath>

namespace sensorhost::sim {

// Steers red and blue gains towards a grey image and sums up how well a phase settled. For each
// frame, next steps the gains towards the aim and records them, and measured later divides that
// frame's colour by the gains in effect to set a new aim. The record in written_ links the two, so
// next has to run for a frame before its gains can be looked up.
GreyWorldAwb::GreyWorldAwb(const AwbOptions& options, uint32_t latency, double blackLevel,
                           uint32_t samples)
    : o_(options),
      latency_(std::max<uint32_t>(1, latency)),
      blackLevel_(blackLevel),
      samples_(samples) {}

// A write handed over before frame f takes effect from frame f + latency - 1.
std::array<double, 3> GreyWorldAwb::inEffect(uint32_t frame) const {
    if (frame + 1 < latency_ || written_.empty()) {
        return {{1.0, 1.0, 1.0}};
    }
    // With latency 3, frames 0 and 1 still have unit gains and frame 5 uses the record of frame 3.
    // The minimum falls back to the newest record.
    const size_t at = std::min<size_t>(frame + 1 - latency_, written_.size() - 1);
    return written_[at];
}

void GreyWorldAwb::measured(uint32_t frame, const std::array<double, 3>& sums) {
    const std::array<double, 3> gains = inEffect(frame);
    std::array<double, 3> raw{};
    for (size_t ch = 0; ch < 3; ++ch) {
        raw[ch] = (sums[ch] / samples_ - blackLevel_) / gains[ch];
    }
    // A black or clipped-to-nothing channel says nothing of the light's colour.
    if (raw[0] > 0.0 && raw[1] > 0.0 && raw[2] > 0.0) {
        // Raw means of 0.2, 0.4 and 0.5 give an aim of 2, 1 and 0.8. Otherwise the previous aim
        // stays.
        aim_ = std::array<double, 3>{{raw[1] / raw[0], 1.0, raw[1] / raw[2]}};
    }
}

std::optional<std::array<double, 3>> GreyWorldAwb::next(uint32_t frame) {
    std::optional<std::array<double, 3>> out;
    if (aim_) {
        std::array<double, 3> next = gains_;
        bool moves = false;
        for (size_t ch : {size_t{0}, size_t{2}}) {
            // With damping 0.5, a gain of 1 aiming at 4 goes to 2, then to about 2.83.
            next[ch] = std::clamp(gains_[ch] * std::pow((*aim_)[ch] / gains_[ch], o_.damping),
                                  o_.minGain, o_.maxGain);
            moves = moves || std::fabs(next[ch] - gains_[ch]) >= o_.minChange;
        }
        if (moves) {
            gains_ = next;
            out = gains_;
        }
    }
    written_.resize(frame + 1, gains_);
    // Recorded even when nothing is written, so that the index is the frame number.
    written_[frame] = gains_;
    return out;
}

double AwbFacts::error() const {
    double worst = 0.0;
    for (size_t ch = 0; ch < 3; ++ch) {
        // Dividing by green cancels a gain common to all channels: 4, 2, 3 counts as 2, 1, 1.5.
        const double relative = realised[ch] / realised[1];
        worst = std::max(worst, std::fabs(relative / ideal[ch] - 1.0));
    }
    return worst;
}

namespace {

Json triple(const std::array<double, 3>& v) {
    return Json::array({v[0], v[1], v[2]});
}

}  // namespace

Json awbPhaseJson(const std::vector<AwbFacts>& facts, const std::vector<double>& startUs,
                  size_t tail, const AwbOptions& options) {
    const size_t count = facts.size();
    // Settled from the first frame after which every frame stays within the band.
    size_t settleAt = count;
    // Walks back from the end, so errors of 0.1, 0.01, 0.03, 0.01 with a band of 0.02 settle at
    // frame 3, not 1.
    while (settleAt > 0 && facts[settleAt - 1].error() <= options.band) {
        --settleAt;
    }
    double worst = 0.0;
    for (const AwbFacts& f : facts) {
        worst = std::max(worst, f.error());
    }
    std::vector<double> tailErrors;
    for (size_t f = count - std::min(tail, count); f < count; ++f) {
        tailErrors.push_back(facts[f].error());
    }
    std::sort(tailErrors.begin(), tailErrors.end());
    const bool settled = settleAt < count;
    Json j = Json::object();
    j["state"] = settled ? "settled" : "not settled";
    j["settleFrames"] = settled ? Json(settleAt) : Json();
    j["settleMs"] = settled ? Json((startUs[settleAt] - startUs[0]) / 1000.0) : Json();
    // An even count takes the upper of the two middle errors. At least one frame and a nonzero
    // tail are needed here.
    j["error"] = tailErrors[tailErrors.size() / 2];
    j["worst"] = worst;
    j["cct"] = facts.back().cct;
    j["ideal"] = triple(facts.back().ideal);
    j["gains"] = triple(facts.back().realised);
    return j;
}

}  // namespace sensorhost::sim
