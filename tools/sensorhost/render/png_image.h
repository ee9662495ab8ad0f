// SPDX-License-Identifier: Apache-2.0
// Greyscale PNG files through libpng: 12-bit samples stored losslessly, 8-bit overviews.
#pragma once

#include <cstdint>
#include <functional>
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

// The header of a greyscale PNG, and a reader that hands its rows over one at a time, so that a
// picture's memory is one row whatever its size. The file is opened as every input file is (a
// regular file of at most the kind's cap, never waiting on a FIFO); throws HostError naming the
// file, for `kind` ("PNG scene", ...), when it cannot be read or is not an 8- or 16-bit greyscale
// picture of at most 16384 x 16384.
struct PngShape {
    uint32_t width = 0;
    uint32_t height = 0;
    int bitDepth = 0;
    int significantBits = 0;
};
// `row` gets row y's values (width of them) in order from y = 0; `shape` is called once first.
void readGreyPngRows(const std::string& path, const char* kind,
                     const std::function<void(const PngShape&)>& shape,
                     const std::function<void(uint32_t y, const uint16_t* values)>& row);

}  // namespace sensorhost
