// SPDX-License-Identifier: Apache-2.0
// Metering through a grid of weights, and the percentile of a thumbnail.
#include "sim/metering.h"

#include <algorithm>

#include "sim/frame.h"
#include "sim/statistics.h"

namespace sensorhost::sim {

static_assert(kThumbSamples == 64 * 48, "the grid is laid over a 64 x 48 thumbnail");

const char* const kMeteringModes[3] = {"average", "centre-weighted", "spot"};

std::map<std::string, WeightGrid> Metering::builtinWeights() {
    return {{"centre-weighted",
             {{1, 1, 1, 1, 1}, {1, 2, 2, 2, 1}, {1, 2, 4, 2, 1}, {1, 2, 2, 2, 1}, {1, 1, 1, 1, 1}}},
            {"spot",
             {{0, 0, 0, 0, 0},
              {0, 0, 0, 0, 0},
              {0, 0, 1, 0, 0},
              {0, 0, 0, 0, 0},
              {0, 0, 0, 0, 0}}}};
}

double meteredLevel(const ModelDescription& md, const uint16_t* samples, const Metering& m,
                    double percentile) {
    constexpr uint32_t width = 64;
    constexpr uint32_t height = 48;
    constexpr size_t count = size_t{width} * height;
    const auto grid = m.weights.find(m.mode);
    if (percentile > 0.0 || grid == m.weights.end()) {
        // A percentile, or the plain mean (average).
        return thumbLevel(md, samples, count, percentile);
    }
    // Each sample weighs as the cell of the grid it lies in.
    const WeightGrid& w = grid->second;
    const size_t rows = w.size();
    double sum = 0.0;
    double weights = 0.0;
    for (uint32_t y = 0; y < height; ++y) {
        const std::vector<double>& row = w[y * rows / height];
        const size_t cols = row.size();
        for (uint32_t x = 0; x < width; ++x) {
            const double weight = row[x * cols / width];
            sum += weight * samples[size_t{y} * width + x];
            weights += weight;
        }
    }
    return levelOf(md, sum / weights);
}

}  // namespace sensorhost::sim
