// SPDX-License-Identifier: Apache-2.0
// The sensors' properties the request rules read, one row per sensor.
#include "host/request/sensor_traits.h"

#include <fmt/format.h>

#include <cstring>
#include <iterator>
#include <vector>

#include "host/io/nearest_name.h"
#include "host/request/call_args.h"

namespace sensorhost {

namespace {

// Keeps what the request rules know of each sensor in one constant table and answers from it.
// sensorTraits finds a row by exact name and returns a pointer into the table, or null, which
// callers must rule out before they pass the row to hasExposure or exposuresText.
// checkPropertyName works apart from the table, on the list of property names.
constexpr SensorTraits kTraits[] = {
        // sensor    exposures  3HDR mode  snap lines  host frame length
        {"varnik", "ABC", 2, false, false},
        {"teloma", "AC", -1, true, true},
        {"brisca", "A", -1, false, false},
};

}  // namespace

const char* const kReadProperties[2] = {
        "persist.vendor.camera.3HDR.enable",  // varnik: StatsParse parses only when "1"
        "persist.vendor.camera.3HDR.dump",    // varnik: the footer dumps
};

void checkPropertyName(const std::string& argument, const std::string& key) {
    const std::vector<std::string> known(std::begin(kReadProperties), std::end(kReadProperties));
    for (const std::string& k : known) {
        if (key == k) {
            return;
        }
    }
    const size_t dot = key.rfind('.');
    const std::string near = nearestName(key, known);
    // The nearest name counts only if it matches the key up to and including the key's last dot. A
    // key with no dot, or from another family, is accepted silently.
    if (dot == std::string::npos || near.empty() ||
        near.compare(0, dot + 1, key, 0, dot + 1) != 0) {
        return;
    }
    throw ArgumentError(argument, fmt::format("{}: no plug-in reads this property, which would "
                                              "do nothing; did you mean {}?",
                                              key, near));
}

const SensorTraits* sensorTraits(const std::string& sensor) {
    for (const SensorTraits& t : kTraits) {
        if (sensor == t.sensor) {
            return &t;
        }
    }
    return nullptr;
}

bool hasExposure(const SensorTraits& traits, char exposure) {
    return std::strchr(traits.exposures, exposure) != nullptr;
}

std::string exposuresText(const SensorTraits& traits) {
    const std::string letters = traits.exposures;
    std::string text;
    for (size_t i = 0; i < letters.size(); ++i) {
        if (i > 0) {
            // "ABC" becomes "A, B and C": the comma precedes index 1, and " and " precedes index
            // 2, the last.
            text += i + 1 == letters.size() ? " and " : ", ";
        }
        text += letters[i];
    }
    return text;
}

}  // namespace sensorhost
