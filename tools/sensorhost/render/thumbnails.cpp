// SPDX-License-Identifier: Apache-2.0
// The thumbnail planes as pictures: one exact 16-bit PNG per plane and a captioned overview.
#include "render/thumbnails.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "host/host_error.h"
#include "host/thumb_text.h"
#include "render/pixel_font.h"
#include "render/png_image.h"

namespace sensorhost {

std::vector<std::string> renderThumbnails(const std::array<std::vector<uint16_t>, 4>& planes,
                                          const std::string& dir, const std::string& stem,
                                          const std::string& caption) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) {
        throw HostError(fmt::format("{}: cannot create directory: {}", dir, error.message()));
    }
    std::vector<std::string> written;
    for (size_t p = 0; p < planes.size(); ++p) {
        const std::string path =
                (std::filesystem::path(dir) / fmt::format("{}_plane{}.png", stem, p)).string();
        writeSamplesPng(path, kThumbColumns, kThumbLines, planes[p]);
        written.push_back(path);
    }

    // The overview: the four planes magnified side by side, each with its label and range, a
    // title, and a grey scale from 0 to 4095 so that levels can be read off.
    constexpr uint32_t kZoom = 4;
    constexpr uint32_t kMargin = 16;
    constexpr uint32_t kTitleScale = 2;
    constexpr uint32_t kLabelScale = 2;
    constexpr uint8_t kBackground = 40;
    constexpr uint8_t kInk = 235;
    const uint32_t planeW = kThumbColumns * kZoom;
    const uint32_t planeH = kThumbLines * kZoom;
    const uint32_t titleH = kGlyphHeight * kTitleScale;
    const uint32_t labelH = kGlyphHeight * kLabelScale;
    const uint32_t width = kMargin + 4 * (planeW + kMargin);
    const uint32_t planesTop = kMargin + titleH + kMargin;
    const uint32_t labelTop = planesTop + planeH + 8;
    const uint32_t rangeTop = labelTop + labelH + 6;
    const uint32_t scaleTop = rangeTop + labelH + kMargin;
    const uint32_t scaleH = 12;
    const uint32_t height = scaleTop + scaleH + 6 + labelH + kMargin;
    GreyImage image(width, height, kBackground);
    drawText(image, kMargin, kMargin, caption, kTitleScale, kInk);
    for (size_t p = 0; p < planes.size(); ++p) {
        const uint32_t left = kMargin + static_cast<uint32_t>(p) * (planeW + kMargin);
        uint32_t lo = 4095;
        uint32_t hi = 0;
        for (uint32_t y = 0; y < planeH; ++y) {
            for (uint32_t x = 0; x < planeW; ++x) {
                const uint16_t s = planes[p][(y / kZoom) * kThumbColumns + x / kZoom];
                image.at(left + x, planesTop + y) = static_cast<uint8_t>((s & 0xFFF) >> 4);
            }
        }
        for (uint16_t s : planes[p]) {
            lo = std::min<uint32_t>(lo, s);
            hi = std::max<uint32_t>(hi, s);
        }
        drawText(image, left, labelTop, fmt::format("PLANE {}", p), kLabelScale, kInk);
        drawText(image, left, rangeTop, fmt::format("MIN {} MAX {}", lo, hi), kLabelScale, 170);
    }
    const uint32_t scaleW = width - 2 * kMargin;
    for (uint32_t x = 0; x < scaleW; ++x) {
        const auto v = static_cast<uint8_t>(x * 255 / (scaleW - 1));
        for (uint32_t y = 0; y < scaleH; ++y) {
            image.at(kMargin + x, scaleTop + y) = v;
        }
    }
    const uint32_t scaleLabelTop = scaleTop + scaleH + 6;
    drawText(image, kMargin, scaleLabelTop, "0", kLabelScale, kInk);
    const std::string mid = "SAMPLE VALUE (12 BIT)";
    drawText(image, (width - textWidth(mid, kLabelScale)) / 2, scaleLabelTop, mid, kLabelScale,
             kInk);
    drawText(image, width - kMargin - textWidth("4095", kLabelScale), scaleLabelTop, "4095",
             kLabelScale, kInk);
    const std::string overview =
            (std::filesystem::path(dir) / fmt::format("{}_overview.png", stem)).string();
    writeGreyPng(overview, image);
    written.push_back(overview);
    return written;
}

}  // namespace sensorhost
