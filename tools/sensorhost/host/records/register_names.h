// SPDX-License-Identifier: Apache-2.0
// Register names from each sensor's register sheet (sensors/<sensor>/registers.h), so that
// sensorhost and the plug-ins use the same names for the same addresses; and register lists
// annotated with them: name, width, the exposure a write serves, the 16-bit values byte pairs
// make.
#pragma once

#include <cstdint>
#include <string>

#include "host/io/json_values.h"

namespace sensorhost {

// The sheet's name of a register of `sensor`, or "" when the sheet has none for `address`.
std::string registerName(const std::string& sensor, uint32_t address);

// A register list (registerListJson) of `sensor` with every entry named: "name", "width" (bits),
// "dataHex", and "exposure" ("A", "B", "C", or the exposures sharing it, "A+B+C") where the write
// serves one; beside the entries "values16": [{"name", "address", "value"}], the 16-bit value of
// each word write and of each high/low byte pair, teloma's line counts and frame length also with
// "effectiveLines" (value x 2^shift). `map` is the register map of an exposure list (its
// addresses and pre- and post-settings name the map's writes); null for the other lists.
Json namedRegisterList(const std::string& sensor, const Json& list, const Json& map);

}  // namespace sensorhost
