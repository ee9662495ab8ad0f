// SPDX-License-Identifier: Apache-2.0
// Greyscale PNG files through libpng: 12-bit samples stored losslessly, 8-bit overviews.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sensorhost {

// An 8-bit greyscale picture.
struct GreyImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;  // row-major
    GreyImage(uint32_t w, uint32_t h, uint8_t fill) : width(w), height(h), pixels(w * h, fill) {}
    uint8_t& at(uint32_t x, uint32_t y) { return pixels[y * width + x]; }
};

// Writes 12-bit samples (0..4095) as a 16-bit greyscale PNG with an sBIT chunk of 12: each
// sample is stored as (s << 4) | (s >> 8), so viewers show full range and s = stored >> 4.
void writeSamplesPng(const std::string& path, uint32_t width, uint32_t height,
                     const std::vector<uint16_t>& samples);
void writeGreyPng(const std::string& path, const GreyImage& image);

// A decoded greyscale PNG: bit depth 8 or 16, one value per pixel.
struct DecodedPng {
    uint32_t width = 0;
    uint32_t height = 0;
    int bitDepth = 0;
    int significantBits = 0;  // from sBIT, 0 when absent
    std::vector<uint16_t> values;
};
DecodedPng readGreyPng(const std::string& path);

}  // namespace sensorhost
