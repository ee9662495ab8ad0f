// SPDX-License-Identifier: Apache-2.0
// The sensors' properties the request rules read, one row per sensor.
#include "host/request/sensor_traits.h"

#include <cstring>

namespace sensorhost {

namespace {

constexpr SensorTraits kTraits[] = {
        // sensor    exposures  3HDR mode  snap lines  host frame length
        {"varnik", "ABC", 2, false, false},
        {"teloma", "AC", -1, true, true},
        {"brisca", "A", -1, false, false},
};

}  // namespace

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
            text += i + 1 == letters.size() ? " and " : ", ";
        }
        text += letters[i];
    }
    return text;
}

}  // namespace sensorhost
