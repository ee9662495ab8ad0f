// SPDX-License-Identifier: Apache-2.0
// The reference auto-exposure.
#include "sim/controller.h"

#include <algorithm>
#include <cmath>

namespace sensorhost::sim {

namespace {

// Below this the frame is black and says nothing of the scene; above it, clipped.
constexpr double kBlackLevel = 0.002;
constexpr double kClipLevel = 0.97;

}  // namespace

Controller::Controller(const ModelDescription& model, const ControllerOptions& options,
                       uint32_t minLines)
    : model_(model), o_(options), minLines_(minLines) {
    const double frameUs = o_.maxFrameTimeMs > 0.0 ? o_.maxFrameTimeMs * 1000.0
                                                   : model.frameLength * model.lineTimeUs;
    const double frameLines = std::min<double>(model.maxFrameLength, frameUs / model.lineTimeUs);
    maxLines_ = static_cast<uint32_t>(
            std::max<double>(minLines + 1.0, std::floor(frameLines) - model.frameMargin));
    // Start where the sensor starts: a quarter of the mode's frame at unity gain.
    product_ = model.frameLength / 4;
}

ExposureChoice Controller::split(double product) const {
    ExposureChoice c;
    c.product = product;
    if (product <= maxLines_) {
        c.lines = std::max<uint32_t>(minLines_, static_cast<uint32_t>(std::floor(product)));
        c.gain = product / c.lines;
    } else {
        c.lines = maxLines_;
        c.gain = product / maxLines_;
    }
    if (o_.antibandingHz > 0.0) {
        // The light flickers at twice the mains: an exposure of whole half periods sees the
        // same light in every row. The nearest whole number of them (at least one, within the
        // longest exposure), the gain making up the rest, below unity too where the plug-in's
        // digital gain has no floor.
        const double period = 1e6 / (2.0 * o_.antibandingHz) / model_.lineTimeUs;
        double periods = std::max(1.0, std::round(c.lines / period));
        if (periods * period > maxLines_) {
            periods = std::floor(maxLines_ / period);
        }
        if (periods >= 1.0) {
            c.lines = static_cast<uint32_t>(std::ceil(periods * period));
            c.gain = product / c.lines;
        }
    }
    c.frameLength = std::max<uint32_t>(model_.frameLength, c.lines + model_.frameMargin);
    return c;
}

ExposureChoice Controller::choose() const {
    return split(product_);
}

void Controller::issued(uint32_t frame, double lines, double gain) {
    if (issuedLines_.size() <= frame) {
        issuedLines_.resize(frame + 1, 0.0);
        issuedGain_.resize(frame + 1, 0.0);
    }
    issuedLines_[frame] = lines;
    issuedGain_[frame] = gain;
}

// The exposure the model's latencies put on `frame`: lines and gain written L - 1 frames before.
double Controller::believedProduct(uint32_t frame) const {
    const auto at = [&](const std::vector<double>& v, uint32_t latency, double powerOn) {
        const int64_t i = static_cast<int64_t>(frame) - static_cast<int64_t>(latency) + 1;
        return i < 0 || static_cast<size_t>(i) >= v.size() ? powerOn : v[static_cast<size_t>(i)];
    };
    const double lines = at(issuedLines_, model_.latency[static_cast<size_t>(Group::kLines)],
                            model_.frameLength / 4);
    const double gain =
            at(issuedGain_, model_.latency[static_cast<size_t>(Group::kAnalogGain)], 1.0);
    return lines * gain;
}

void Controller::measured(uint32_t frame, std::optional<double> level) {
    if (!level) {
        return;
    }
    const double believed = believedProduct(frame);
    const double minProduct = minLines_ * 1.0;
    const double maxProduct = maxLines_ * o_.maxGain;
    double stepEv = 0.0;
    if (!(believed > 0.0)) {
        // A frame the host itself asked to be black says nothing of the scene.
        return;
    }
    if (*level < kBlackLevel) {
        stepEv = o_.maxStepEv;
    } else if (*level > kClipLevel) {
        stepEv = -o_.maxStepEv;
    } else {
        const double wanted = o_.target / (*level / believed);
        const double error = std::log2(wanted / product_);
        if (std::fabs(error) < o_.deadbandEv) {
            return;
        }
        stepEv = std::clamp(o_.damping * error, -o_.maxStepEv, o_.maxStepEv);
    }
    product_ = std::clamp(product_ * std::exp2(stepEv), minProduct, maxProduct);
}

}  // namespace sensorhost::sim
