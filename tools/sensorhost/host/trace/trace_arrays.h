// SPDX-License-Identifier: Apache-2.0
// A run's call records as NumPy columns: one structured array per call kind ("exposure",
// "footer", "iso", ...), a column per leaf of the records ("in.gain",
// "out.calculate.result.analogGainCode", "out.list.entries[2].data").
#pragma once

#include <string>
#include <vector>

#include "host/io/json_values.h"
#include "host/io/npy.h"

namespace sensorhost {

// Column types follow the values: floats written as {"f32", "bits"} become float32 (NaN where a
// call left the field unwritten or has none), integers int64 (float64 with NaN when some calls
// have no value; a column no call has a value for is float64 NaN throughout), booleans bool, text
// byte strings ("" where missing). Build lines are skipped.
std::vector<NpyArray> traceArrays(const std::vector<Json>& records);

// Any list of JSON records (per-frame lines of a simulation, say) as one structured array named
// `name`, a column per leaf, typed as above; `skipKeys` are top-level keys left out.
NpyArray recordsArray(const std::string& name, const std::vector<Json>& records,
                      const std::vector<std::string>& skipKeys = {});

}  // namespace sensorhost
