// SPDX-License-Identifier: Apache-2.0
// compare's reading of answers: where each call's input and answer lie in a batch, the answers
// decoded into named fields, and the fields that differ between the two sides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "host/io/json_values.h"
#include "runner/wire_records.h"

namespace sensorhost::comparison {

// The length of one call's answer at p, or 0 when it does not fit.
size_t answerLength(wire::Function f, const uint8_t* p, size_t remaining);
size_t inputLength(wire::Function f, const uint8_t* p, size_t remaining);

// One call's input, for the report.
Json describeInput(wire::Function f, const uint8_t* p, size_t size);

// One call's answer as named fields; list registers by address and by name from `sensor`'s
// sheet.
std::map<std::string, Json> answerFields(wire::Function f, const uint8_t* p, size_t size,
                                         const std::string& sensor);

// The fields that differ, [{"field", "left", "right"}]. Two NaNs match whatever their sign and
// payload when `nanMatches`; `onlyNans` tells that NaN bits were all that differed.
Json differingFields(wire::Function f, const uint8_t* left, size_t leftSize, const uint8_t* right,
                     size_t rightSize, const std::string& sensor, bool nanMatches, bool& onlyNans);

// True when every word that differs is a NaN on both sides: a difference of NaN bits alone.
bool onlyNanWords(const uint8_t* a, const uint8_t* b, size_t size);

const char* functionName(wire::Function f);

}  // namespace sensorhost::comparison
