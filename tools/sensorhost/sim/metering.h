// SPDX-License-Identifier: Apache-2.0
// Metering: the level the controller steers, read from the thumbnail through a grid of weights
// (even for `average`, heavier in the middle for `centre-weighted`, the middle alone for `spot`),
// and the highlight constraint that keeps a bright percentile of the thumbnail below a level.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/model.h"

namespace sensorhost::sim {

// Rows of weights laid over the thumbnail, top to bottom, each row left to right.
using WeightGrid = std::vector<std::vector<double>>;

struct HighlightConstraint {
    double percentile = 98.0;  // of the thumbnail's samples
    double level = 0.9;        // that percentile's most, 0..1 of full scale above black
};

struct Metering {
    std::string mode = "average";
    std::map<std::string, WeightGrid> weights = builtinWeights();
    std::optional<HighlightConstraint> highlight;  // none: no constraint

    // centre-weighted: a 5 x 5 grid, the middle four times the border; spot: its middle cell.
    static std::map<std::string, WeightGrid> builtinWeights();
};

extern const char* const kMeteringModes[3];

// The level of a 64 x 48 thumbnail: its mean weighted by the mode's grid, or with `percentile`
// > 0 that percentile of its samples.
double meteredLevel(const ModelDescription& model, const uint16_t* samples,
                    const Metering& metering, double percentile);

}  // namespace sensorhost::sim
