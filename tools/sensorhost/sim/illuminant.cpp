// SPDX-License-Identifier: Apache-2.0
// The scene's illuminant: black-body weights of the channels, its timeline, the ideal gains.
#include "sim/illuminant.h"

#include <cmath>

namespace sensorhost::sim {

namespace {

// Planck's second radiation constant, in micrometre kelvin.
constexpr double kC2 = 14387.77;
constexpr double kWavelengthUm[3] = {0.600, 0.540, 0.460};

// Spectral radiance of a black body at one wavelength, up to a constant factor.
double planck(double wavelengthUm, double cct) {
    // The temperature must be above 0. The omitted constant cancels in the ratios
    // illuminantWeights takes.
    return 1.0 / (std::pow(wavelengthUm, 5.0) * std::expm1(kC2 / (wavelengthUm * cct)));
}

}  // namespace

std::array<double, 3> illuminantWeights(double cct) {
    if (cct == kReferenceCct) {
        return {{1.0, 1.0, 1.0}};
    }
    std::array<double, 3> w{};
    const double green = planck(kWavelengthUm[1], cct);
    const double greenRef = planck(kWavelengthUm[1], kReferenceCct);
    for (size_t ch = 0; ch < 3; ++ch) {
        w[ch] = ch == 1 ? 1.0
                        : (planck(kWavelengthUm[ch], cct) / green) /
                                  (planck(kWavelengthUm[ch], kReferenceCct) / greenRef);
    }
    return w;
}

double sceneCct(const SceneDescription& scene, uint32_t frame) {
    double cct = scene.cct;
    for (const SceneStep& s : scene.steps) {
        // Stopping here relies on steps sorted by frame.
        if (frame < s.frame) {
            break;
        }
        // A temperature of 0 marks a step that leaves the colour alone.
        if (s.cct == 0.0) {
            continue;
        }
        if (s.ramp == 0 || frame >= s.frame + s.ramp) {
            cct = s.cct;
        } else {
            // A step at frame 10 with ramp 3 gives t = 1/4, 2/4 and 3/4 at frames 10 to 12; frame
            // 13 has the full value.
            const double t = static_cast<double>(frame - s.frame + 1) / (s.ramp + 1);
            // From 5000 K to 2500 K is 200 to 400 mired, so t = 0.5 gives 300 mired, about 3333 K
            // and not 3750. The start is what earlier steps give at this same frame, so a ramp cut
            // into another still moves.
            cct = 1e6 / (1e6 / cct + t * (1e6 / s.cct - 1e6 / cct));
        }
    }
    return cct;
}

bool sceneNamesCct(const SceneDescription& scene) {
    for (const SceneStep& s : scene.steps) {
        if (s.cct != 0.0) {
            return true;
        }
    }
    return scene.cctGiven;
}

std::array<double, 3> idealWhiteBalance(const std::array<double, 3>& channelResponse, double cct) {
    const std::array<double, 3> w = illuminantWeights(cct);
    const double green = channelResponse[1] * w[1];
    // Responses 0.5, 1 and 0.8 at the reference temperature give gains 2, 1 and 1.25; red and blue
    // responses must not be 0.
    return {{green / (channelResponse[0] * w[0]), 1.0, green / (channelResponse[2] * w[2])}};
}

}  // namespace sensorhost::sim
