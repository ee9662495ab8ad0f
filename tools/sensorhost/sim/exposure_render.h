// SPDX-License-Identifier: Apache-2.0
// The modelled sensor's pixels: an exposure's 64 x 48 thumbnail in three colours, the scene's
// light through shot and read noise, the gain stages and the converter, and the statistics the
// sensor takes of it (sums, clipped samples, histogram, row means).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/frame.h"
#include "sim/model.h"
#include "sim/scene.h"

namespace sensorhost::sim {

// Renders exposures of one run: the scene's pattern is tabulated once, the light of a row whose
// pattern is uniform is worked out once per row, and the samples go four at a time through the
// same double-precision steps, in the same order, as renderExposureSampleBySample, so that a
// seed gives the same frames bit for bit (on a processor without AVX2, that form itself runs).
class ExposureRenderer {
  public:
    ExposureRenderer(const ModelDescription& model, const SceneDescription& scene);
    const ModelDescription& model() const { return model_; }
    const SceneDescription& scene() const { return scene_; }
    // Exposure `exposure` (0 A, 1 B, 2 C) of frame `frame`, which starts at `startUs`.
    void render(const SensorState& state, size_t exposure, uint32_t frame, double startUs,
                Random& random, ExposureImage& out) const;

  private:
    const ModelDescription& model_;
    const SceneDescription& scene_;
    std::vector<double> pattern_;  // patternAt of every sample, row-major
    std::array<bool, 48> uniformRow_{};
    bool vectorised_ = false;
};

// The model's formula one sample after another, each sample's light from patternAt: the
// definition the renderer keeps to the bit.
void renderExposureSampleBySample(const ModelDescription& model, const SensorState& state,
                                  size_t exposure, const SceneDescription& scene, uint32_t frame,
                                  double startUs, Random& random, ExposureImage& out);

}  // namespace sensorhost::sim
