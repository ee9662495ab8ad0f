// SPDX-License-Identifier: Apache-2.0
// How sensorhost writes and reads numbers in JSON: exact floats, hex addresses, checked fields.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace sensorhost {

using Json = nlohmann::ordered_json;

// A float as {"f32": <9-significant-digit decimal>, "bits": "0x3f803b07"}. The decimal reads
// back to the same float; "bits" is exact, so a one-ulp change shows. Non-finite values carry
// "nan", "inf" or "-inf" as the decimal.
Json floatJson(float value);
uint32_t floatBits(float value);
float floatFromBits(uint32_t bits);
// "%.9g" of a float, as printed in tables.
std::string floatText(float value);

// "0x020E": a register address or word in hex, at least `digits` digits.
std::string hexText(uint32_t value, int digits = 4);
// The value of such a text read from a file: "0x" and 1 to 8 hex digits; false for anything else
// (where std::stoul would throw or take a prefix).
bool hexTextValue(const std::string& text, uint32_t* value);

// Field readers for scenarios, maps and footer descriptions. `where` is the JSON path of the
// object in error messages ("basic.json: step 4 (exposure): steps[3]"); a field's own path is
// `where.key`. An integer may be written as a JSON number or a "0x.." string; a value outside the
// field's range, a wrong kind of value or an empty string is refused with the path (and the range).
bool hasField(const Json& object, const char* key);
uint32_t u32Field(const Json& object, const char* key, const std::string& where);
uint32_t u32FieldOr(const Json& object, const char* key, uint32_t fallback,
                    const std::string& where);
// An unsigned field of at most `max` (a byte: 255, a 16-bit word: 65535).
uint32_t uintField(const Json& object, const char* key, uint32_t max, const std::string& where);
uint32_t uintFieldOr(const Json& object, const char* key, uint32_t fallback, uint32_t max,
                     const std::string& where);
int32_t s32Field(const Json& object, const char* key, const std::string& where);
int32_t s32FieldOr(const Json& object, const char* key, int32_t fallback, const std::string& where);
// A float given as a number (within the float range), as "nan", "inf" or "-inf", or as a
// {"bits": "0x..."} object as traces write it.
float f32Field(const Json& object, const char* key, const std::string& where);
float f32FieldOr(const Json& object, const char* key, float fallback, const std::string& where);
std::string stringField(const Json& object, const char* key, const std::string& where);
bool boolFieldOr(const Json& object, const char* key, bool fallback, const std::string& where);

uint32_t u32Value(const Json& value, const std::string& where);
uint32_t uintValue(const Json& value, uint32_t max, const std::string& where);
int64_t integerValue(const Json& value, int64_t min, int64_t max, const std::string& where);
float f32Value(const Json& value, const std::string& where);

// A field of a record read from a file, checked for presence and kind before it is used, so
// that no reader indexes outside data unchecked. `where` names the record ("trace.jsonl:12");
// the messages are "trace.jsonl:12: field "out" missing" and "trace.jsonl:12: field "out" is a
// string, expected an object". `object` itself must be an object ("... is an array, expected an
// object" otherwise).
enum class JsonKind { kObject, kArray, kString, kNumber, kBool };
const Json& requiredField(const Json& object, const char* key, JsonKind kind,
                          const std::string& where);
// The same for a field that may be absent (or null): nullptr then.
const Json* optionalField(const Json& object, const char* key, JsonKind kind,
                          const std::string& where);

// What a value is, in a few words, for messages: "a string", "an object", "true", "2.5". Never
// the whole value: an untrusted value may be huge or deeply nested.
std::string jsonKindText(const Json& value);

// At most `max` characters of a text taken from a file, with "..." when cut.
std::string clippedText(const std::string& text, size_t max = 60);

// Deeper nesting is refused before parsing: no scenario, map, description or trace needs more.
constexpr int kJsonMaxDepth = 64;

// Caps that keep any accepted JSON file within bounded time and memory. An object looks its keys
// up by a scan (keys keep their order), so no object may hold more than kJsonMaxObjectKeys; a
// file holds at most kJsonMaxValues values (every number, string, array, object, ...), a trace
// line at most kJsonMaxLineValues. Together with the file-size caps, no accepted file takes more
// than about 1 GB while it is read.
constexpr uint32_t kJsonMaxObjectKeys = 10000;
constexpr uint64_t kJsonMaxValues = uint64_t{8} << 20;
constexpr uint64_t kJsonMaxLineValues = uint64_t{1} << 20;

// Parses JSON text; throws HostError "<name>: ... line L, column C: <why>" when it is malformed,
// nested deeper than kJsonMaxDepth or beyond a cap, and "<file>:<line>:<column>: number out of
// range" for a number no double holds. `name` prefixes the messages ("golden.jsonl: line 4");
// the text starts after `lineBefore` lines of `file`.
Json parseJsonText(const std::string& text, const std::string& name,
                   uint64_t maxValues = kJsonMaxValues);
Json parseJsonText(const std::string& text, const std::string& name, const std::string& file,
                   size_t lineBefore, uint64_t maxValues);

}  // namespace sensorhost
