// SPDX-License-Identifier: Apache-2.0
// A call's record decoded for a reader: each list write with the page a page-register write put
// it on, white-balance codes as the gains they give beside the requested ones, and a mode switch
// as "0 -> 2 (3HDR)" with the mode register's value named.
#pragma once

#include <string>

#include "host/io/json_values.h"

namespace sensorhost {

// The record with "page" on every list entry that follows a write of varnik's page register,
// "whiteBalance" for a white-balance call and "modeChange" for a mode switch. `modeBefore` is the
// sensor mode before the call (0 on a freshly loaded library).
Json decodedRecord(Json record, int modeBefore);

// The decoding in lines for the table output ("" when there is nothing to add).
std::string decodedLines(const Json& record);

}  // namespace sensorhost
