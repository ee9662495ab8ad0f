// SPDX-License-Identifier: Apache-2.0
// `simulate`'s text summary: per phase how it settled or why not, its figures, and the spread of
// a many-seed run.
#pragma once

#include "host/io/json_values.h"

namespace sensorhost {

// The summary of one run, as summaryJson gives it.
void printSummary(const Json& summary);
// The distribution of a --seeds run, as seedsJson gives it.
void printSeeds(const Json& seeds);

}  // namespace sensorhost
