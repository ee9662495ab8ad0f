// SPDX-License-Identifier: Apache-2.0
// The reference auto-exposure.
#include "sim/controller.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace sensorhost::sim {

namespace {

// Below this the frame is black and says nothing of the scene; above it, clipped.
constexpr double kBlackLevel = 0.002;
constexpr double kClipLevel = 0.97;

constexpr Group kExposureGroups[] = {Group::kLines, Group::kFrameLength, Group::kAnalogGain,
                                     Group::kDigitalGain, Group::kShift};

bool isExposureGroup(Group g) {
    return std::find(std::begin(kExposureGroups), std::end(kExposureGroups), g) !=
           std::end(kExposureGroups);
}

}  // namespace

Controller::Controller(const ModelDescription& model, const ControllerOptions& options,
                       uint32_t minLines)
    : model_(model), o_(options), minLines_(minLines), exposureLatency_(1) {
    for (Group g : kExposureGroups) {
        exposureLatency_ = std::max(exposureLatency_, model.latency[static_cast<size_t>(g)]);
    }
    const double frameUs = o_.maxFrameTimeMs > 0.0 ? o_.maxFrameTimeMs * 1000.0
                                                   : model.frameLength * model.lineTimeUs;
    const double frameLines = std::min<double>(model.maxFrameLength, frameUs / model.lineTimeUs);
    maxLines_ = static_cast<uint32_t>(
            std::max<double>(minLines + 1.0, std::floor(frameLines) - model.frameMargin));
    // Start where the sensor starts: a quarter of the mode's frame at unity gain.
    product_ = model.frameLength / 4;
}

ExposureChoice Controller::split(double product) const {
    ExposureLimits limits;
    limits.lineTimeUs = model_.lineTimeUs;
    limits.minLines = minLines_;
    limits.maxLines = maxLines_;
    limits.maxGain = o_.maxGain;
    // The light flickers at twice the mains: an exposure of whole half periods sees the same
    // light in every row; the gain makes up the rest, below unity too where the plug-in's
    // digital gain has no floor.
    limits.bandingLines =
            o_.antibandingHz > 0.0 ? 1e6 / (2.0 * o_.antibandingHz) / model_.lineTimeUs : 0.0;
    const ShutterAndGain sg = splitByProfile(o_.profiles.at(o_.profile), limits, product);
    ExposureChoice c;
    c.product = product;
    c.lines = static_cast<uint32_t>(sg.lines);
    c.gain = sg.gain;
    c.frameLength = std::max<uint32_t>(model_.frameLength, c.lines + model_.frameMargin);
    return c;
}

ExposureChoice Controller::choose() const {
    return split(product_);
}

void Controller::issued(uint32_t frame, double lines, double analogGain, double digitalGain) {
    if (issuedLines_.size() <= frame) {
        issuedLines_.resize(frame + 1, 0.0);
        issuedAnalog_.resize(frame + 1, 0.0);
        issuedDigital_.resize(frame + 1, 0.0);
    }
    issuedLines_[frame] = lines;
    issuedAnalog_[frame] = analogGain;
    issuedDigital_[frame] = digitalGain;
}

uint32_t Controller::holdOf(Group group) const {
    if (!o_.alignWrites || !isExposureGroup(group)) {
        return 0;
    }
    return exposureLatency_ - model_.latency[static_cast<size_t>(group)];
}

// A write handed over before frame w with latency L takes effect from w + L - 1; a request's
// group is handed over `holdOf` frames after the request, except the first request's, which also
// goes at once (the start-up values) and so is in effect from frame L - 1.
std::optional<uint32_t> Controller::requestOn(uint32_t frame, Group group) const {
    const uint32_t latency = model_.latency[static_cast<size_t>(group)];
    const uint32_t delay = holdOf(group) + latency - 1;
    if (frame >= delay) {
        return frame - delay;
    }
    if (frame + 1 >= latency) {
        return 0;
    }
    return std::nullopt;
}

// The exposure the model's latencies put on `frame`: each group's value of the request it carries.
double Controller::believedProduct(uint32_t frame) const {
    const auto at = [&](const std::vector<double>& v, Group group, double powerOn) {
        const std::optional<uint32_t> r = requestOn(frame, group);
        return !r || *r >= v.size() ? powerOn : v[*r];
    };
    return at(issuedLines_, Group::kLines, model_.frameLength / 4) *
           at(issuedAnalog_, Group::kAnalogGain, 1.0) *
           at(issuedDigital_, Group::kDigitalGain, 1.0);
}

void Controller::measured(uint32_t frame, const Metered& m) {
    if (!m.level) {
        return;
    }
    const double level = *m.level;
    const double believed = believedProduct(frame);
    const double minProduct = minLines_ * 1.0;
    const double maxProduct = maxLines_ * o_.maxGain;
    double stepEv = 0.0;
    if (!(believed > 0.0)) {
        // A frame the host itself asked to be black says nothing of the scene.
        return;
    }
    if (level < kBlackLevel) {
        stepEv = o_.maxStepEv;
    } else if (level > kClipLevel) {
        stepEv = -o_.maxStepEv;
    } else {
        double wanted = o_.target / (level / believed);
        const auto& h = o_.metering.highlight;
        if (h && m.highlight && *m.highlight > 0.0) {
            // The highlights' percentile kept at its level: a clipped one says only that they
            // are at least that bright, so the exposure halves on top.
            const double cap =
                    h->level / (*m.highlight / believed) * (*m.highlight > kClipLevel ? 0.5 : 1.0);
            highlightHolds_ = cap < wanted;
            wanted = std::min(wanted, cap);
        }
        const double error = std::log2(wanted / product_);
        if (std::fabs(error) < o_.deadbandEv) {
            return;
        }
        stepEv = std::clamp(o_.damping * error, -o_.maxStepEv, o_.maxStepEv);
    }
    product_ = std::clamp(product_ * std::exp2(stepEv), minProduct, maxProduct);
}

}  // namespace sensorhost::sim
