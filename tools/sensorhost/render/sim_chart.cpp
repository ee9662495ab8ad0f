// SPDX-License-Identifier: Apache-2.0
// The closed-loop chart: three panels over the frames, drawn into memory.
#include "render/sim_chart.h"

#include <cairo-svg.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "host/io/host_error.h"
#include "render/drawing.h"

namespace sensorhost::sim {

namespace {

// Collects per-frame values from JSON lines and draws them with cairo as three stacked panels
// sharing one frame axis, returning the encoded picture as a string. Each line added extends the
// parallel vectors by one entry, so an index means the same frame in all of them, while mode
// switches are kept as such indices. Drawing derives each panel's range from the collected values,
// paints shading, borders and switch marks, then lays the curves over them. Values that cannot be
// plotted become breaks in a curve.
constexpr double kWidth = 1000;
constexpr double kPanelHeight = 190;
constexpr double kLeft = 80;
constexpr double kRight = 40;
constexpr double kTop = 60;
constexpr double kGap = 40;
// 60 + 3 * 190 + 2 * 40 + 50 = 760; the last 50 hold the frame captions under the bottom panel.
constexpr double kHeight = kTop + 3 * kPanelHeight + 2 * kGap + 50;

// The closure is the output string; both the SVG surface and the PNG encoder append their chunks
// through here.
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// Null or any other non-number becomes NaN, which keeps the frame's slot in its vector but is
// skipped by rangeOf and drawLine.
double number(const Json& v) {
    if (v.is_number()) {
        return v.get<double>();
    }
    return std::numeric_limits<double>::quiet_NaN();
}

struct Panel {
    double top;
    double lo;
    double hi;
    bool log;
    // Maps a value to a y that grows downwards: lo lands on the panel's bottom edge, hi on its
    // top. In a log panel from 1 to 4, the value 2 gives (1 - 0) / (2 - 0), half the height, so
    // top + 95. Needs hi above lo, and lo above 0 when log; the floor of 1e-12 only keeps log2
    // finite for v.
    double y(double v) const {
        const double a = log ? std::log2(std::max(v, 1e-12)) : v;
        const double l = log ? std::log2(lo) : lo;
        const double h = log ? std::log2(hi) : hi;
        return top + kPanelHeight - (a - l) / (h - l) * kPanelHeight;
    }
};

void drawLine(cairo_t* cr, const std::vector<double>& v, const Panel& p, double frames, double r,
              double g, double b) {
    cairo_set_source_rgb(cr, r, g, b);
    cairo_set_line_width(cr, 1.5);
    bool open = false;
    for (size_t i = 0; i < v.size(); ++i) {
        // Ends the current stretch, so the next plottable value starts with a move and no line
        // bridges the gap.
        if (!std::isfinite(v[i]) || (p.log && v[i] <= 0)) {
            open = false;
            continue;
        }
        const double x = kLeft + (kWidth - kLeft - kRight) * i / std::max(1.0, frames - 1);
        // The linear panel starts at 0, so a negative value is held on the bottom edge instead of
        // running into the panel below.
        const double y = std::clamp(p.y(v[i]), p.top, p.top + kPanelHeight);
        if (open) {
            cairo_line_to(cr, x, y);
        } else {
            cairo_move_to(cr, x, y);
            open = true;
        }
    }
    cairo_stroke(cr);
}

// The result has hi above lo even for constant or absent data, so Panel::y never divides by zero.
// Log values from 2 to 8 give 1.33 to 12; linear ones up to 200 give 0 to 220.
std::pair<double, double> rangeOf(const std::vector<double>& v, bool log) {
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    for (double x : v) {
        if (std::isfinite(x) && (!log || x > 0)) {
            lo = std::min(lo, x);
            hi = std::max(hi, x);
        }
    }
    if (!std::isfinite(lo)) {
        return {1.0, 2.0};
    }
    if (log) {
        return {lo / 1.5, std::max(hi * 1.5, lo * 2)};
    }
    return {0.0, std::max(hi * 1.1, 1e-6)};
}

}  // namespace

void ChartSeries::add(const Json& line) {
    scene.push_back(number(line.at("sceneLevel")));
    measured.push_back(number(line.at("measuredLevel")));
    gain.push_back(number(line.at("realised").at("totalGain")));
    lines.push_back(number(line.at("realised").at("lines")));
    threeExposures.push_back(!line.at("realised").at("ratioB").is_null());
    if (line.contains("modeSwitch")) {
        // The scene value was pushed above, so size - 1 is this line's own frame.
        modeSwitches.push_back(scene.size() - 1);
    }
}

std::string drawSimChart(const ChartSeries& s, const std::string& path, const std::string& sensor,
                         double target) {
    // The length test comes first because size() - 4 would wrap round for a shorter path. The
    // match is case-sensitive.
    const bool png = path.size() >= 4 && path.compare(path.size() - 4, 4, ".png") == 0;
    std::string bytes;
    cairo_surface_t* surface =
            png ? cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(kWidth),
                                             static_cast<int>(kHeight))
                : cairo_svg_surface_create_for_stream(appendBytes, &bytes, kWidth, kHeight);
    cairo_t* cr = cairo_create(surface);
    checkCairo(surface, cr, path);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    const double frames = static_cast<double>(s.scene.size());
    const double plotWidth = kWidth - kLeft - kRight;
    // Must stay the same mapping as in drawLine, or shading and switch marks drift off the curves.
    // With 11 frames, frame 5 is at 80 + 880 * 5 / 10 = 520; a single frame sits at the left edge.
    auto xOf = [&](double i) { return kLeft + plotWidth * i / std::max(1.0, frames - 1); };
    cairo_set_source_rgb(cr, 0, 0, 0);
    drawText(cr, kLeft, 30,
             fmt::format("sensorhost simulate {}: {} frames", sensor, s.scene.size()), 16,
             Anchor::kLeft, true);

    const auto [mlo, mhi] = rangeOf(s.measured, false);
    const auto [slo, shi] = rangeOf(s.scene, true);
    const auto [glo, ghi] = rangeOf(s.gain, true);
    const auto [llo, lhi] = rangeOf(s.lines, true);
    // The first panel reaches at least 1.5 times the target, keeping a positive target line inside
    // it without clamping. Gain and lines share the third panel, so its range is the union of
    // both.
    const Panel panels[3] = {
            {kTop, 0.0, std::max(mhi, target * 1.5), false},
            {kTop + kPanelHeight + kGap, slo, shi, true},
            {kTop + 2 * (kPanelHeight + kGap), std::min(glo, llo), std::max(ghi, lhi), true}};
    const char* titles[3] = {"measured level (blue) and target (grey)", "scene level (log)",
                             "total gain (red) and lines (green), log"};
    for (size_t p = 0; p < 3; ++p) {
        const Panel& panel = panels[p];
        // 3HDR frames shaded.
        cairo_set_source_rgb(cr, 0.93, 0.93, 1.0);
        for (size_t i = 0; i < s.threeExposures.size(); ++i) {
            if (s.threeExposures[i]) {
                cairo_rectangle(cr, xOf(i) - plotWidth / std::max(1.0, frames) / 2, panel.top,
                                plotWidth / std::max(1.0, frames) + 0.5, kPanelHeight);
            }
        }
        // Fills the gathered rectangles in one go and clears the path, before the border is drawn
        // on top.
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
        cairo_set_line_width(cr, 1);
        cairo_rectangle(cr, kLeft, panel.top, plotWidth, kPanelHeight);
        cairo_stroke(cr);
        drawText(cr, kLeft, panel.top - 8, titles[p], 12);
        drawText(cr, kLeft - 6, panel.top + 10, fmt::format("{:.3g}", panel.hi), 10,
                 Anchor::kRight);
        drawText(cr, kLeft - 6, panel.top + kPanelHeight, fmt::format("{:.3g}", panel.lo), 10,
                 Anchor::kRight);
        // Mode switches.
        cairo_set_source_rgb(cr, 0.6, 0.3, 0.0);
        const double dash[] = {4, 3};
        cairo_set_dash(cr, dash, 2, 0);
        for (size_t f : s.modeSwitches) {
            cairo_move_to(cr, xOf(f), panel.top);
            cairo_line_to(cr, xOf(f), panel.top + kPanelHeight);
        }
        cairo_stroke(cr);
        // The dash pattern is context state; left set, it would also break up the next border, the
        // target line and the curves.
        cairo_set_dash(cr, nullptr, 0, 0);
    }
    cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
    cairo_move_to(cr, kLeft, panels[0].y(target));
    cairo_line_to(cr, kLeft + plotWidth, panels[0].y(target));
    cairo_stroke(cr);
    drawLine(cr, s.measured, panels[0], frames, 0.1, 0.3, 0.8);
    drawLine(cr, s.scene, panels[1], frames, 0.2, 0.2, 0.2);
    drawLine(cr, s.gain, panels[2], frames, 0.8, 0.1, 0.1);
    drawLine(cr, s.lines, panels[2], frames, 0.1, 0.6, 0.2);
    cairo_set_source_rgb(cr, 0, 0, 0);
    drawText(cr, kLeft + plotWidth / 2, kHeight - 15, "frame", 12, Anchor::kCentre);
    drawText(cr, kLeft, kHeight - 15, "0", 10);
    drawText(cr, kLeft + plotWidth, kHeight - 15, fmt::format("{}", s.scene.size() - 1), 10,
             Anchor::kRight);
    checkCairo(surface, cr, path);
    cairo_destroy(cr);
    if (png) {
        cairo_surface_write_to_png_stream(surface, appendBytes, &bytes);
    }
    // Finishing makes the SVG surface emit the rest of its document into bytes, so it must come
    // before the status is read and bytes returned.
    cairo_surface_finish(surface);
    const cairo_status_t status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        throw HostError(path + ": " + cairo_status_to_string(status));
    }
    return bytes;
}

}  // namespace sensorhost::sim
