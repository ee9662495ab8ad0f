// SPDX-License-Identifier: Apache-2.0
// Anti-banding's `auto`: the mains frequency found in the row means of A's thumbnail, where a
// rolling shutter shows the light's flicker as bands.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>

#include "sim/model.h"

namespace sensorhost::sim {

// A detection: the mains found (50 or 60 Hz) and the bands' amplitude, relative to the mean.
struct MainsDetection {
    double hz = 0.0;
    double amplitude = 0.0;
};

// Light under mains of f Hz flickers at 2f: row r of a frame, exposed from start + r x (the
// rows' spacing in lines) x the line time for the exposure's duration, sees it at the middle of
// that time. Over the last kWindow frames the rows' deviations from their frame's mean (each
// frame's mean and slope taken out, so a steady pattern of the scene does not count) are fitted
// with one sinusoid at 100 Hz and one at 120 Hz in absolute time. A frequency is found when its
// amplitude is at least kMinAmplitude and kMinSignificance standard errors, and its fit explains
// at least twice the variance of the other's. Dark or clipped frames are skipped.
class MainsDetector {
  public:
    static constexpr size_t kWindow = 8;
    static constexpr double kMinAmplitude = 0.01;
    static constexpr double kMinSignificance = 8.0;

    explicit MainsDetector(const ModelDescription& model);
    // A frame's row means (with the black level in); the mains found over the window, if any.
    std::optional<MainsDetection> frame(const std::array<double, 48>& rowMeans, double startUs,
                                        double durationUs);
    // Forget the window: after a switch the exposures, and so the bands, change.
    void reset() { frames_.clear(); }

    // One frame's part of a fit at each frequency: the normal equations of the sinusoid's cosine
    // and sine weights, and the deviations' sum of squares.
    struct Part {
        std::array<std::array<double, 3>, 2> cc{};  // per frequency: cos.cos, cos.sin, sin.sin
        std::array<std::array<double, 2>, 2> xb{};  // per frequency: x.cos, x.sin
        double xx = 0.0;
        size_t rows = 0;
        void add(const Part& other);
    };

  private:
    std::optional<Part> partOf(const std::array<double, 48>& rowMeans, double startUs,
                               double durationUs) const;

    const ModelDescription& model_;
    std::deque<Part> frames_;
};

}  // namespace sensorhost::sim
