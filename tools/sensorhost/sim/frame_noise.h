// SPDX-License-Identifier: Apache-2.0
// What a frame's noise says of it: one sample's noise measured from the thumbnail, the luma's
// signal-to-noise ratio, and the rows' banding beyond what that noise explains.
#pragma once

#include <optional>

#include "sim/frame.h"

namespace sensorhost::sim {

struct FrameNoise {
    // The deviation of one luma sample, in DN, from the second differences along the rows
    // (var(y[i-1] - 2 y[i] + y[i+1]) is 6 times a sample's variance where the light is flat or
    // changes linearly across the row, as the flat and gradient patterns do; edges of a picture
    // add to it).
    double sampleDeviation = 0.0;
    // The luma's mean above black over one sample's deviation; none without noise.
    std::optional<double> snr;
    // The rows' means' peak-to-peak beyond noise, over the mean above black: 2 sqrt(2) times the
    // deviation of the row means that is left once the variance a row mean of that noise has
    // (a sample's / 64) is taken out, and 0 when what is left lies within three standard errors
    // of that variance's estimate over 48 rows; a sinusoid's bands over whole periods read their
    // full peak-to-peak. A flat frame without flicker reads 0 however noisy.
    double banding = 0.0;
};

FrameNoise frameNoise(const ExposureImage& image, double blackLevel);

}  // namespace sensorhost::sim
