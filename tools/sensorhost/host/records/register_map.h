// SPDX-License-Identifier: Apache-2.0
// The SensorRegisterMap a settings request points to: its defaults and a JSON form.
#pragma once

#include <string>

#include "host/io/json_values.h"
#include "quorlen/sensor/records.h"

namespace sensorhost {

// The map sensorhost uses when none is given: the common SMIA-style exposure addresses, the same
// for every sensor, and no pre- or post-settings.
Json defaultRegisterMapJson();

// Fills `map` (whose other words keep what the caller put there) from JSON of the form
//   {"frameLengthLinesAddr": "0x0340", "coarseIntegrationTimeAddr": "0x0202",
//    "globalGainAddr": "0x0204", "digitalGainAddr": "0x020E",
//    "preSettings": [{"addr": "0x0104", "data": 1, "addrSize": 2, "dataSize": 1, "auxWord": 0}],
//    "postSettings": [...]}
// Missing addresses take the defaults; at most 10 pre- and 10 post-settings.
void fillRegisterMap(SensorRegisterMap& map, const Json& json, const std::string& where);

// The map in its JSON form with every default filled in, as traces record it.
Json normalizedRegisterMap(const Json& json, const std::string& where);

}  // namespace sensorhost
