// SPDX-License-Identifier: Apache-2.0
// What the pictures share on top of cairo: the font, text placed by an anchor, surfaces checked.
#pragma once

#include <cairo.h>

#include <string>

namespace sensorhost {

// Debian's fonts-dejavu-core; fontconfig substitutes its nearest face where it is missing.
constexpr const char* kFontFamily = "DejaVu Sans";

enum class Anchor { kLeft, kCentre, kRight };

// Text with its baseline at y, placed left of, around or right of x.
void drawText(cairo_t* cr, double x, double y, const std::string& text, double size,
              Anchor anchor = Anchor::kLeft, bool bold = false);
double textWidth(cairo_t* cr, const std::string& text, double size, bool bold = false);

// Frees what cairo and fontconfig keep for the process (font caches, the font configuration), so
// that a run ends with nothing left allocated; called once, when no picture is being drawn.
void releaseDrawingCaches();

// Throws HostError naming `what` when cairo reports an error for the surface or context.
void checkCairo(cairo_surface_t* surface, cairo_t* cr, const std::string& what);

}  // namespace sensorhost
