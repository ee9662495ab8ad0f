// SPDX-License-Identifier: Apache-2.0
// Exact float encoding, hex text and checked field access for sensorhost's JSON.
#include "host/json_values.h"

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "host/host_error.h"

namespace sensorhost {

// Converts between JSON values and fixed-width numbers without silent loss. Floats are written
// both as a decimal and as their bit pattern, and f32Value reads either form back. The field
// functions look up a key, pass its value to the matching converter and extend the where text with
// the key, so that a HostError tells which value was wrong. The variants with a fallback use it
// when the key is absent or null, but still throw on a present value of the wrong kind.
uint32_t floatBits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

float floatFromBits(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

std::string floatText(float value) {
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value > 0 ? "inf" : "-inf";
    }
    // Nine significant digits are enough to tell any two float32 values apart, so the text reads
    // back to the same float: 0.1f gives 0.100000001.
    return fmt::format("{:.9g}", static_cast<double>(value));
}

// For 0.1f the result holds f32 0.100000001 and bits 0x3dcccccd. JSON has no NaN or infinity, so
// those go into f32 as strings, and bits keeps the sign and payload of a NaN.
Json floatJson(float value) {
    Json j = Json::object();
    if (std::isfinite(value)) {
        // The 9-digit decimal read as a double is the shortest text nlohmann prints for it.
        j["f32"] = std::stod(floatText(value));
    } else {
        j["f32"] = floatText(value);
    }
    j["bits"] = fmt::format("0x{:08x}", floatBits(value));
    return j;
}

std::string hexText(uint32_t value, int digits) {
    // digits is a minimum: 0x1F with 4 digits gives 0x001F, while a longer value is written in
    // full.
    return fmt::format("0x{:0{}X}", value, digits);
}

bool hasField(const Json& object, const char* key) {
    // The order matters: contains guards at(), which throws on a missing key. A value that is not
    // an object counts as having no fields.
    return object.is_object() && object.contains(key) && !object.at(key).is_null();
}

namespace {

// Returns a reference into object, so the object must outlive it. A null value is returned as
// present and left for the converter to refuse.
const Json& field(const Json& object, const char* key, const std::string& where) {
    if (!object.is_object()) {
        throw HostError(where + ": expected an object");
    }
    if (!object.contains(key)) {
        throw HostError(where + ": missing \"" + key + "\"");
    }
    return object.at(key);
}

std::string named(const std::string& where, const char* key) {
    return where + ": \"" + key + "\"";
}

}  // namespace

// Accepts an integer, a float with no fraction, or a string that is an integer from end to end.
int64_t integerValue(const Json& value, const std::string& where) {
    if (value.is_number_integer()) {
        return value.get<int64_t>();
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // 2.0 passes and 2.5 does not. The limit lies below 2^53, where a double still holds each
        // integer exactly, and NaN fails the first comparison.
        if (std::floor(d) == d && std::fabs(d) < 9.0e15) {
            return static_cast<int64_t>(d);
        }
    }
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        try {
            size_t used = 0;
            // Base 0 lets the prefix choose: "0x1F" is 31 and "010" is octal 8. For "12ab" only 2
            // of 4 characters are used, so it is refused below.
            const long long parsed = std::stoll(text, &used, 0);
            if (used == text.size()) {
                return parsed;
            }
        } catch (const std::exception&) {
        }
    }
    throw HostError(where + ": expected an integer, got " + value.dump());
}

uint32_t u32Value(const Json& value, const std::string& where) {
    const int64_t v = integerValue(value, where);
    // Checked in 64 bits before narrowing, so that -1 is refused and does not become 4294967295.
    if (v < 0 || v > 0xFFFFFFFFll) {
        throw HostError(where + ": " + std::to_string(v) + " does not fit 32 unsigned bits");
    }
    return static_cast<uint32_t>(v);
}

float f32Value(const Json& value, const std::string& where) {
    if (value.is_number()) {
        return static_cast<float>(value.get<double>());
    }
    // The form floatJson writes. The bits win over the decimal beside them, which restores the
    // exact value.
    if (value.is_object() && value.contains("bits")) {
        return floatFromBits(u32Value(value.at("bits"), where));
    }
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        // These three spellings are the ones floatText produces.
        if (text == "nan") {
            return std::numeric_limits<float>::quiet_NaN();
        }
        if (text == "inf") {
            return std::numeric_limits<float>::infinity();
        }
        if (text == "-inf") {
            return -std::numeric_limits<float>::infinity();
        }
        try {
            size_t used = 0;
            const float parsed = std::stof(text, &used);
            // Trailing characters, as in "1.5x", make the text invalid; stof alone would stop at
            // the x and return 1.5.
            if (used == text.size()) {
                return parsed;
            }
        } catch (const std::exception&) {
        }
    }
    throw HostError(where + ": expected a number, got " + value.dump());
}

uint32_t u32Field(const Json& object, const char* key, const std::string& where) {
    // A missing key is reported under where, a bad value under where with the key added.
    return u32Value(field(object, key, where), named(where, key));
}

uint32_t u32FieldOr(const Json& object, const char* key, uint32_t fallback,
                    const std::string& where) {
    return hasField(object, key) ? u32Field(object, key, where) : fallback;
}

int32_t s32Field(const Json& object, const char* key, const std::string& where) {
    const int64_t v = integerValue(field(object, key, where), named(where, key));
    // Tested while still 64 bits wide, since the cast below would change a larger value without
    // notice.
    if (v < INT32_MIN || v > INT32_MAX) {
        throw HostError(named(where, key) + ": " + std::to_string(v) +
                        " does not fit 32 signed bits");
    }
    return static_cast<int32_t>(v);
}

int32_t s32FieldOr(const Json& object, const char* key, int32_t fallback,
                   const std::string& where) {
    return hasField(object, key) ? s32Field(object, key, where) : fallback;
}

float f32Field(const Json& object, const char* key, const std::string& where) {
    return f32Value(field(object, key, where), named(where, key));
}

float f32FieldOr(const Json& object, const char* key, float fallback, const std::string& where) {
    return hasField(object, key) ? f32Field(object, key, where) : fallback;
}

std::string stringField(const Json& object, const char* key, const std::string& where) {
    const Json& value = field(object, key, where);
    if (!value.is_string()) {
        throw HostError(named(where, key) + ": expected a string, got " + value.dump());
    }
    return value.get<std::string>();
}

bool boolFieldOr(const Json& object, const char* key, bool fallback, const std::string& where) {
    if (!hasField(object, key)) {
        return fallback;
    }
    const Json& value = object.at(key);
    // Only JSON's own true and false count; 0, 1 and "true" are refused.
    if (!value.is_boolean()) {
        throw HostError(named(where, key) + ": expected true or false, got " + value.dump());
    }
    return value.get<bool>();
}

Json parseJsonText(const std::string& text, const std::string& name) {
    try {
        return Json::parse(text);
    } catch (const Json::parse_error& e) {
        // nlohmann reports a byte position; turn it into a line and column.
        size_t line = 1;
        size_t column = 1;
        // The second bound is needed because an error at the end of input can report a position
        // past the last character.
        for (size_t i = 0; i < e.byte && i < text.size(); ++i) {
            if (text[i] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        std::string why = e.what();
        const size_t colon = why.rfind(": ");
        // Keeps what follows the last colon and space of the library's message; a message without
        // one is used whole.
        if (colon != std::string::npos) {
            why = why.substr(colon + 2);
        }
        throw HostError(fmt::format("{}: not valid JSON at line {}, column {}: {}", name, line,
                                    column, why));
    }
}

}  // namespace sensorhost
