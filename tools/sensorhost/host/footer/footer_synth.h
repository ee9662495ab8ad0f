// SPDX-License-Identifier: Apache-2.0
// Synthetic varnik footers from a short JSON description, for scenarios, the demo and fixtures.
#pragma once

#include <cstdint>
#include <vector>

#include "host/io/json_values.h"

namespace sensorhost {

// Builds a footer from a description; every key is optional:
//   {"frameNumber": 100,            the sensor's frame counter (default 1)
//    "tag": "0xF00D",               written at 0x100 (default 0xF00D)
//    "primary": {"blocks": 1, "descriptors": [true, true, true]},   absent or false: no section
//    "secondary": {"blocks": 1, "valid": true},
//    "thumb": {"samples": 3072, "params": [64, 48, 0, 0], "scene": "sunrise"},
//    "footerLength": 4096,          default: the whole footer
//    "truncate": 600}               cut the bytes to this length (for broken-footer fixtures)
// Data areas follow the header at 0x300: primary slots, secondary data, four thumbnail planes.
// Slot d's bytes are (0x40 * (d + 1) + i) & 0xFF, the secondary's (0xC0 + i) & 0xFF. Scenes:
// "sunrise" (a sun rising with the frame number over a horizon; the four planes weight it like
// R, Gr, Gb, B), "gradients" (plane 0 left-right, 1 top-bottom, 2 diagonal, 3 checkerboard), and
// "flat" with "value".
std::vector<uint8_t> synthesizeFooter(const Json& description, const std::string& where);

// The 64 x 48 sample grid of one plane of a scene, as synthesizeFooter stores it.
std::vector<uint16_t> scenePlane(const std::string& scene, uint32_t plane, uint32_t frameNumber,
                                 uint16_t flatValue);

}  // namespace sensorhost
