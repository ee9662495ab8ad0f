// SPDX-License-Identifier: Apache-2.0
// A 5 x 7 pixel font for captions drawn into greyscale pictures (upper case, digits, a few marks).
#pragma once

#include <cstdint>
#include <string>

#include "render/png_image.h"

namespace sensorhost {

constexpr uint32_t kGlyphWidth = 5;
constexpr uint32_t kGlyphHeight = 7;

// Draws text with its top-left corner at (x, y), each font pixel as scale x scale pixels, one
// blank font column between letters. Lower case is drawn as upper case; unknown characters as
// blanks. Pixels outside the picture are skipped.
void drawText(GreyImage& image, uint32_t x, uint32_t y, const std::string& text, uint32_t scale,
              uint8_t value);
// Width in pixels of the text as drawText draws it.
uint32_t textWidth(const std::string& text, uint32_t scale);

}  // namespace sensorhost
