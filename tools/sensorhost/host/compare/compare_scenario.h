// SPDX-License-Identifier: Apache-2.0
// compare --scenario: the scenario on each side, its traces compared call by call.
#pragma once

#include "host/compare/compare_run.h"

namespace sensorhost::comparison {

// The scenario on each side in a session of its own; its traces aligned and compared call by
// call, as replay compares a run with its golden trace (the left side as the golden one). One
// example per call that differs, its fields together.
CompareRow compareScenario(const CompareSide& left, const CompareSide& right,
                           const CompareOptions& options);

}  // namespace sensorhost::comparison
