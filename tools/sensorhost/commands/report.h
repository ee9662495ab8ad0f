// SPDX-License-Identifier: Apache-2.0
// Readable tables of call records (the JSON of calls.h), as the subcommands print them.
#pragma once

#include "host/io/json_values.h"

namespace sensorhost {

// A JSON value of a record field as a table cell: floats as their 9-digit decimal, null as "-".
std::string cellText(const Json& value);

void printExposure(const Json& record);
void printRegisterCall(const Json& record, const char* function);
void printSensitivity(const Json& record);
void printRegisterList(const Json& list);

}  // namespace sensorhost
