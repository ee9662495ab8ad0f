// SPDX-License-Identifier: Apache-2.0
// Text and error checks for the cairo pictures.
#include "render/drawing.h"

#include <fontconfig/fontconfig.h>

#include "host/io/host_error.h"

namespace sensorhost {

namespace {

// Selects one font family at a given size and weight, measures text with it and draws the text
// shifted by its anchor. drawText() relies on textWidth() leaving that font set in the context.
// The remaining functions turn cairo's sticky error status into an exception and free library-wide
// caches.
void selectFont(cairo_t* cr, double size, bool bold) {
    cairo_select_font_face(cr, kFontFamily, CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
}

}  // namespace

double textWidth(cairo_t* cr, const std::string& text, double size, bool bold) {
    selectFont(cr, size, bold);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    // The advance counts trailing spaces, which the ink width would leave out.
    return extents.x_advance;
}

void drawText(cairo_t* cr, double x, double y, const std::string& text, double size, Anchor anchor,
              bool bold) {
    const double width = textWidth(cr, text, size, bold);
    const double left = anchor == Anchor::kLeft     ? x
                        : anchor == Anchor::kCentre ? x - width / 2
                                                    : x - width;
    cairo_move_to(cr, left, y);
    cairo_show_text(cr, text.c_str());
}

void releaseDrawingCaches() {
    // Cairo goes first because its font caches hold fontconfig objects, which must be released
    // before FcFini().
    cairo_debug_reset_static_data();
    FcFini();
}

void checkCairo(cairo_surface_t* surface, cairo_t* cr, const std::string& what) {
    cairo_status_t status = cairo_surface_status(surface);
    // A null context checks the surface alone, as before cairo_create().
    if (status == CAIRO_STATUS_SUCCESS && cr != nullptr) {
        status = cairo_status(cr);
    }
    if (status != CAIRO_STATUS_SUCCESS) {
        throw HostError(what + ": " + cairo_status_to_string(status));
    }
}

}  // namespace sensorhost
