// SPDX-License-Identifier: Apache-2.0
// Reads varnik's thumbnail text dump: four blocks of 48 lines of 64 tab-ended values.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace sensorhost {

constexpr uint32_t kThumbColumns = 64;
constexpr uint32_t kThumbLines = 48;

// The line of the text dump (counted from 1, as an editor counts) that holds row `row` (from 0)
// of plane `plane`: each plane is 48 lines and three empty ones.
uint32_t thumbTextLine(uint32_t plane, uint32_t row);

// True when the bytes look like a text dump (digits, tabs, newlines only).
bool looksLikeThumbText(const std::string& bytes);
// The four planes; throws HostError "<name>: line N: ..." on the first malformed line.
std::array<std::vector<uint16_t>, 4> parseThumbText(const std::string& text,
                                                    const std::string& name);

}  // namespace sensorhost
