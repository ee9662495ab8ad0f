// SPDX-License-Identifier: Apache-2.0
// The thumbnail planes of a footer or a thumbnail text dump as pictures.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace sensorhost {

// Writes <dir>/<stem>_plane<N>.png (16-bit, the exact 12-bit samples) for the four planes and
// <dir>/<stem>_overview.png (the planes side by side with captions); returns the paths written.
std::vector<std::string> renderThumbnails(const std::array<std::vector<uint16_t>, 4>& planes,
                                          const std::string& dir, const std::string& stem,
                                          const std::string& caption);

}  // namespace sensorhost
