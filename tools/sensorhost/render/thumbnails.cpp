// SPDX-License-Identifier: Apache-2.0
// The thumbnail planes as pictures: one exact 16-bit PNG per plane and a captioned overview.
#include "render/thumbnails.h"

#include <cairo.h>
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include "host/footer/thumb_text.h"
#include "host/io/host_error.h"
#include "render/drawing.h"
#include "render/png_image.h"

namespace sensorhost {

namespace {

using SurfacePtr = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

// The overview: the four planes magnified side by side, each with its label and range, a title,
// and a grey scale from 0 to 4095 so that levels can be read off. Drawn in grey, so the file is
// a greyscale PNG like the planes.
constexpr int kZoom = 4;
// The layout constants build on each other from top to bottom, so changing one shifts everything
// below it. This one is both the outer border and the gap between planes.
constexpr int kMargin = 16;
constexpr double kTitleSize = 18;
constexpr double kLabelSize = 13;
constexpr int kPlaneW = static_cast<int>(kThumbColumns) * kZoom;
constexpr int kPlaneH = static_cast<int>(kThumbLines) * kZoom;
// One margin on the left, then each plane followed by its own margin, the last of which is the
// right border. The 4 matches the number of planes that renderThumbnails takes.
constexpr int kWidth = kMargin + 4 * (kPlaneW + kMargin);
constexpr int kPlanesTop = kMargin + 24 + kMargin;
constexpr int kLabelTop = kPlanesTop + kPlaneH + 20;
constexpr int kRangeTop = kLabelTop + 18;
constexpr int kScaleTop = kRangeTop + kMargin;
constexpr int kScaleH = 12;
// The 22 under the scale holds its labels, which drawGreyScale places 18 below the bar.
constexpr int kHeight = kScaleTop + kScaleH + 22 + kMargin;

// Equal channels are what allows greyImageOf to read just one of them. A coloured source in the
// overview would lose information there.
void grey(cairo_t* cr, double level) {
    cairo_set_source_rgb(cr, level, level, level);
}

// One plane at `left`: its 12-bit samples shown with their top 8 bits, each sample a kZoom
// square, its label and its range below.
void drawPlane(cairo_t* cr, const std::vector<uint16_t>& samples, size_t p,
               const std::string& dir) {
    // Plane 0 starts at the left margin, and each further plane one plane width and one margin
    // later.
    const int left = kMargin + static_cast<int>(p) * (kPlaneW + kMargin);
    // The plane is built at one pixel per sample and enlarged when it is painted.
    SurfacePtr plane(cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(kThumbColumns),
                                                static_cast<int>(kThumbLines)),
                     cairo_surface_destroy);
    checkCairo(plane.get(), nullptr, dir);
    // Cairo asks for a flush before its pixels are touched directly and for mark_dirty afterwards,
    // so that no pending or cached drawing hides the change.
    cairo_surface_flush(plane.get());
    unsigned char* data = cairo_image_surface_get_data(plane.get());
    const int stride = cairo_image_surface_get_stride(plane.get());
    uint32_t lo = 4095;
    uint32_t hi = 0;
    for (uint32_t y = 0; y < kThumbLines; ++y) {
        // Rows are stepped by the stride in bytes, since cairo may pad them beyond the visible
        // width.
        auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
        for (uint32_t x = 0; x < kThumbColumns; ++x) {
            // Samples are stored row by row, and the vector must hold kThumbLines times
            // kThumbColumns of them, as the index is not checked here.
            const uint16_t s = samples[y * kThumbColumns + x];
            // Drops the low four bits: 4095 becomes 255, 2048 becomes 128, and anything below 16
            // becomes black.
            const uint32_t v = (s & 0xFFFu) >> 4;
            row[x] = (v << 16) | (v << 8) | v;
            // The range is taken from the sample itself, not from the shortened display level, so
            // the caption shows differences that the picture cannot.
            lo = std::min<uint32_t>(lo, s);
            hi = std::max<uint32_t>(hi, s);
        }
    }
    cairo_surface_mark_dirty(plane.get());
    // The enlargement is confined to this save and restore, otherwise the label and range below
    // would be scaled and shifted as well.
    cairo_save(cr);
    cairo_translate(cr, left, kPlanesTop);
    cairo_scale(cr, kZoom, kZoom);
    cairo_set_source_surface(cr, plane.get(), 0, 0);
    // The filter belongs to the source pattern, so it is set after the source. Nearest keeps each
    // sample a hard-edged square; a smoothing filter would blend neighbours.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    cairo_restore(cr);
    grey(cr, 235 / 255.0);
    drawText(cr, left, kLabelTop, fmt::format("plane {}", p), kLabelSize, Anchor::kLeft, true);
    grey(cr, 170 / 255.0);
    drawText(cr, left, kRangeTop, fmt::format("min {}  max {}", lo, hi), kLabelSize);
}

void drawGreyScale(cairo_t* cr) {
    const int scaleW = kWidth - 2 * kMargin;
    // The gradient's end points coincide with the edges of the bar, so black sits exactly above
    // the label 0 and white above 4095.
    std::unique_ptr<cairo_pattern_t, decltype(&cairo_pattern_destroy)> ramp(
            cairo_pattern_create_linear(kMargin, 0, kMargin + scaleW, 0), cairo_pattern_destroy);
    cairo_pattern_add_color_stop_rgb(ramp.get(), 0, 0, 0, 0);
    cairo_pattern_add_color_stop_rgb(ramp.get(), 1, 1, 1, 1);
    cairo_rectangle(cr, kMargin, kScaleTop, scaleW, kScaleH);
    cairo_set_source(cr, ramp.get());
    cairo_fill(cr);
    grey(cr, 235 / 255.0);
    const int scaleLabel = kScaleTop + kScaleH + 18;
    drawText(cr, kMargin, scaleLabel, "0", kLabelSize);
    drawText(cr, kWidth / 2.0, scaleLabel, "sample value (12 bit)", kLabelSize, Anchor::kCentre);
    drawText(cr, kWidth - kMargin, scaleLabel, "4095", kLabelSize, Anchor::kRight);
}

// Everything is drawn in grey: the green channel is the level.
GreyImage greyImageOf(cairo_surface_t* surface) {
    GreyImage image(static_cast<uint32_t>(kWidth), static_cast<uint32_t>(kHeight), 0);
    const unsigned char* pixels = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < kHeight; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(pixels + y * stride);
        for (int x = 0; x < kWidth; ++x) {
            // A pixel is a 32-bit word with green in bits 8 to 15, so 0x505050 yields 0x50.
            image.at(static_cast<uint32_t>(x), static_cast<uint32_t>(y)) =
                    static_cast<uint8_t>((row[x] >> 8) & 0xFF);
        }
    }
    return image;
}

// Paints the background first, then the title, the planes and the scale, and copies the result
// into a GreyImage. dir is used just to name the place in error messages.
GreyImage drawOverview(const std::array<std::vector<uint16_t>, 4>& planes, const std::string& dir,
                       const std::string& caption) {
    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight),
                       cairo_surface_destroy);
    checkCairo(surface.get(), nullptr, dir);
    std::unique_ptr<cairo_t, decltype(&cairo_destroy)> owner(cairo_create(surface.get()),
                                                             cairo_destroy);
    cairo_t* cr = owner.get();
    grey(cr, 40 / 255.0);
    cairo_paint(cr);
    grey(cr, 235 / 255.0);
    drawText(cr, kMargin, kMargin + 18, caption, kTitleSize, Anchor::kLeft, true);
    for (size_t p = 0; p < planes.size(); ++p) {
        drawPlane(cr, planes[p], p, dir);
    }
    drawGreyScale(cr);
    // Drawing calls return no errors; a failure sticks to the context or surface. Checking here
    // stops a half-drawn picture from being converted.
    checkCairo(surface.get(), cr, dir);
    // Pending drawing has to reach the pixel memory before greyImageOf reads it.
    cairo_surface_flush(surface.get());
    return greyImageOf(surface.get());
}

}  // namespace

// Creates the directory, writes the planes straight from their samples, and then writes the
// overview. The returned list has the same order: four plane paths, then the overview.
std::vector<std::string> renderThumbnails(const std::array<std::vector<uint16_t>, 4>& planes,
                                          const std::string& dir, const std::string& stem,
                                          const std::string& caption) {
    std::error_code error;
    // Creates missing parents too, and a directory that already exists is no error. The error_code
    // form lets a failure be rethrown as HostError with the path in it.
    std::filesystem::create_directories(dir, error);
    if (error) {
        throw HostError(fmt::format("{}: cannot create directory: {}", dir, error.message()));
    }
    std::vector<std::string> written;
    for (size_t p = 0; p < planes.size(); ++p) {
        // With the stem "a", plane 2 becomes a_plane2.png inside dir.
        const std::string path =
                (std::filesystem::path(dir) / fmt::format("{}_plane{}.png", stem, p)).string();
        writeSamplesPng(path, kThumbColumns, kThumbLines, planes[p]);
        written.push_back(path);
    }
    const std::string overview =
            (std::filesystem::path(dir) / fmt::format("{}_overview.png", stem)).string();
    writeGreyPng(overview, drawOverview(planes, dir, caption));
    written.push_back(overview);
    return written;
}

}  // namespace sensorhost
