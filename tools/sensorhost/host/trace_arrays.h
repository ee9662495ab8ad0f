// SPDX-License-Identifier: Apache-2.0
// A run's call records as NumPy columns: one structured array per call kind ("exposure",
// "footer", "iso", ...), a column per leaf of the records ("in.gain",
// "out.calculate.result.analogGainCode", "out.list.entries[2].data").
#pragma once

#include <vector>

#include "host/json_values.h"
#include "host/npy.h"

namespace sensorhost {

// Column types follow the values: floats written as {"f32", "bits"} become float32 (NaN where a
// call left the field unwritten or has none), integers int64 (float64 with NaN when some calls
// have no value), booleans bool, text byte strings ("" where missing). Build lines are skipped.
std::vector<NpyArray> traceArrays(const std::vector<Json>& records);

}  // namespace sensorhost
