// SPDX-License-Identifier: Apache-2.0
// What the request rules need to know of a sensor, stated as properties of it rather than tests
// of its name: the exposures it programs, the mode in which it programs three of them, and the
// host fields of the settings request it reads.
#pragma once

#include <string>

namespace sensorhost {

struct SensorTraits {
    const char* sensor;
    // The exposures the sensor programs, as letters: "ABC", "AC" or "A".
    const char* exposures;
    // The sensor mode in which it programs three exposures (3HDR), -1 for none.
    int threeExposureMode;
    // Reads snapLineCount and snapLineCountC of the settings request.
    bool readsSnapLines;
    // Reads requestedFrameLengthLines and frameLengthMode of the settings request.
    bool readsHostFrameLength;
};

// The sensor's row, or nullptr for a library of an unknown sensor (no sensor rule applies).
const SensorTraits* sensorTraits(const std::string& sensor);

// The system properties the plug-ins read.
extern const char* const kReadProperties[2];

// A property name that looks like a typo of one the plug-ins read (of the same family, a few
// edits away) would do nothing: the ArgumentError naming `argument` says which one was meant.
void checkPropertyName(const std::string& argument, const std::string& key);

// "A, B and C", "A and C", "A".
std::string exposuresText(const SensorTraits& traits);
bool hasExposure(const SensorTraits& traits, char exposure);

}  // namespace sensorhost
