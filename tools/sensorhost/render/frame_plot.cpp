// SPDX-License-Identifier: Apache-2.0
// The frame plot drawn with cairo, onto a surface whose bytes stay in memory.
#include "render/frame_plot.h"

#include <cairo-svg.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <memory>

#include "host/io/host_error.h"
#include "render/drawing.h"

namespace sensorhost {

namespace {

// Draws per-frame values of several runs as a column of line charts and returns the picture as PNG
// or SVG bytes. A fixed table says which fields go into which panel, and panels without a usable
// value are left out before the height is computed. The panels share one frame axis, while each
// fits its own value axis to the data. Both are mapped to the page through PanelArea. Within a
// panel, shading and marks go down first, then grid and frame, then the clipped lines. Cairo's
// output is collected in a string through appendBytes().
constexpr double kWidth = 1100;
constexpr double kLeft = 90;
constexpr double kRight = 280;  // room for the legend
constexpr double kTop = 70;
// In picture units, which are pixels for PNG. The plot is 1100 - 90 - 280 = 730 wide, and
// successive panels start 200 + 50 = 250 apart.
constexpr double kPanelHeight = 200;
constexpr double kPanelGap = 50;
constexpr double kBottom = 60;

struct Rgb {
    double r, g, b;
};
// One colour per run, the same in every panel.
constexpr Rgb kRunColours[] = {{0.12, 0.47, 0.71}, {0.84, 0.15, 0.16}, {0.17, 0.63, 0.17},
                               {1.0, 0.50, 0.05},  {0.58, 0.40, 0.74}, {0.55, 0.34, 0.29},
                               {0.89, 0.47, 0.76}, {0.50, 0.50, 0.50}};

// A line style per quantity within a panel.
struct Quantity {
    const char* name;
    // A pointer to member, so the same loops can read whichever field the table names.
    double FramePoint::*field;
    // Alternating on and off lengths as cairo takes them; empty means solid. drawPanelFrame()
    // derives the style's name from these numbers, so a new pattern has to fit its rules.
    std::vector<double> dash;
};

struct Panel {
    const char* title;
    bool logScale;
    std::vector<Quantity> quantities;
};

// Table order is the order down the page. The table is static because renderFramePlot() keeps
// pointers to its elements while drawing.
const std::vector<Panel>& panels() {
    static const std::vector<Panel> all = {
            {"levels",
             true,
             {{"scene", &FramePoint::sceneLevel, {7, 4}},
              {"target", &FramePoint::targetLevel, {2, 3}},
              {"measured", &FramePoint::measuredLevel, {}}}},
            {"gains",
             true,
             {{"analog", &FramePoint::analogGain, {}},
              {"digital", &FramePoint::digitalGain, {7, 4}},
              {"ISP residual", &FramePoint::ispGain, {2, 3}}}},
            {"lines per exposure",
             false,
             {{"A", &FramePoint::lines, {}},
              {"B", &FramePoint::linesB, {7, 4}},
              {"C", &FramePoint::linesC, {2, 3}}}},
            {"gain codes",
             false,
             {{"analog", &FramePoint::analogCode, {}},
              {"digital", &FramePoint::digitalCode, {7, 4}}}},
            {"ISO reported", false, {{"ISO", &FramePoint::iso, {}}}},
            {"thumbnail plane 0",
             false,
             {{"mean", &FramePoint::thumbMean, {}},
              {"p1", &FramePoint::thumbP1, {2, 3}},
              {"p50", &FramePoint::thumbP50, {7, 4}},
              {"p99", &FramePoint::thumbP99, {10, 3, 2, 3}}}},
    };
    return all;
}

bool usable(double v, bool logScale) {
    // The range, the line and the dots share this test. A zero or negative value has no logarithm
    // and counts as missing on a log panel, though it is drawn on a linear one.
    return std::isfinite(v) && (!logScale || v > 0);
}

bool panelHasData(const Panel& panel, const std::vector<FrameRun>& runs) {
    for (const FrameRun& run : runs) {
        for (const FramePoint& p : run.points) {
            for (const Quantity& q : panel.quantities) {
                if (usable(p.*q.field, panel.logScale)) {
                    return true;
                }
            }
        }
    }
    return false;
}

// A 1-2-5 step giving about five ticks over [lo, hi].
double niceStep(double span) {
    // `span` must be above 0 for the logarithm; axisOver() widens an empty range first. A span of
    // 12 gives raw 2.4 and decade 1, so 1 and 2 are too small and the step is 5.
    const double raw = span / 5;
    const double decade = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0}) {
        if (m * decade >= raw) {
            return m * decade;
        }
    }
    // Reached when raw lies above 5 decades: a span of 37 gives raw 7.4, and the step becomes 10.
    return 10 * decade;
}

struct Axis {
    double lo = 0;
    double hi = 1;
    bool log = false;
    // 0 at lo and 1 at hi, with values outside the range falling outside 0 to 1. On a log axis
    // from 1 to 1000, the value 10 lands at 1/3.
    double fraction(double v) const {
        if (log) {
            return (std::log10(v) - std::log10(lo)) / (std::log10(hi) - std::log10(lo));
        }
        return (v - lo) / (hi - lo);
    }
    std::vector<double> ticks() const {
        std::vector<double> out;
        if (log) {
            // Starts at the decade at or below lo. An axis from 1 to 100 gets 1, 2, 5, 10, 20, 50
            // and 100; the small factors keep the end ticks when rounding puts them just outside.
            for (double d = std::pow(10.0, std::floor(std::log10(lo))); d <= hi * 1.0001; d *= 10) {
                for (double m : {1.0, 2.0, 5.0}) {
                    if (m * d >= lo * 0.9999 && m * d <= hi * 1.0001) {
                        out.push_back(m * d);
                    }
                }
            }
            return out;
        }
        const double step = niceStep(hi - lo);
        for (double v = std::ceil(lo / step) * step; v <= hi + step * 1e-9; v += step) {
            // Repeated adding can leave a tiny remainder where 0 is meant, which would be printed
            // as a label in exponent form.
            out.push_back(std::fabs(v) < step * 1e-9 ? 0 : v);
        }
        return out;
    }
};

Axis axisOver(double lo, double hi, bool log) {
    Axis a;
    a.log = log;
    if (log) {
        // Widened to whole decades: values from 3 to 250 give an axis from 1 to 1000.
        a.lo = std::pow(10.0, std::floor(std::log10(lo)));
        a.hi = std::pow(10.0, std::ceil(std::log10(hi)));
        // When both ends are the same power of ten, such as 10, the axis would have no length and
        // fraction() would divide by zero; it becomes 10 to 100.
        if (a.hi <= a.lo) {
            a.hi = a.lo * 10;
        }
        return a;
    }
    // A constant value still needs an axis with some length: 8 alone becomes 7 to 9.
    if (hi <= lo) {
        lo -= 1;
        hi += 1;
    }
    const double step = niceStep(hi - lo);
    // Rounded outwards to whole steps, so the data fits inside: 3 to 37 has step 10 and gives 0 to
    // 40.
    a.lo = std::floor(lo / step) * step;
    a.hi = std::ceil(hi / step) * step;
    return a;
}

// Where a panel's values land: the shared frame axis, the panel's own value axis.
struct PanelArea {
    // A reference to the axis drawPlot() owns, so an area must not outlive that call; y is a copy
    // of the panel's own.
    const Axis& x;
    Axis y;
    double top;
    double w = kWidth - kLeft - kRight;
    double px(double v) const { return kLeft + x.fraction(v) * w; }
    // Cairo's y grows downwards, so the fraction is taken off the bottom edge: lo lies at top +
    // 200 and hi at top.
    double py(double v) const { return top + kPanelHeight - y.fraction(v) * kPanelHeight; }
};

// The value axis over every usable value of the panel's quantities in every run.
Axis valueAxis(const Panel& panel, const std::vector<FrameRun>& runs) {
    // Any usable value replaces these infinities. A panel reaches this point after panelHasData()
    // found one, so axisOver() gets finite ends.
    double lo = INFINITY, hi = -INFINITY;
    for (const FrameRun& run : runs) {
        for (const FramePoint& p : run.points) {
            for (const Quantity& q : panel.quantities) {
                if (usable(p.*q.field, panel.logScale)) {
                    lo = std::min(lo, p.*q.field);
                    hi = std::max(hi, p.*q.field);
                }
            }
        }
    }
    return axisOver(lo, hi, panel.logScale);
}

// 3HDR shading and mode switches, under the lines.
void drawModes(cairo_t* cr, const std::vector<FrameRun>& runs, const PanelArea& a) {
    for (const FrameRun& run : runs) {
        for (const auto& [from, to] : run.hdrSpans) {
            cairo_set_source_rgba(cr, 0.95, 0.75, 0.2, 0.18);
            // drawPanel() sets its clip after this call, so a span is cut to the panel's sides
            // here. The minimum width of 1 keeps a very short span visible.
            const double l = std::max(a.px(from), kLeft);
            const double r = std::min(a.px(to), kLeft + a.w);
            cairo_rectangle(cr, l, a.top, std::max(r - l, 1.0), kPanelHeight);
            cairo_fill(cr);
        }
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        // The palette has eight entries and wraps, so a ninth run gets the first colour again. The
        // lines and the legend use the same index and agree with the marks.
        const Rgb c = kRunColours[i % std::size(kRunColours)];
        for (double s : runs[i].modeSwitches) {
            cairo_set_source_rgba(cr, c.r, c.g, c.b, 0.6);
            cairo_set_line_width(cr, 1);
            const double dash[] = {3, 3};
            cairo_set_dash(cr, dash, 2, 0);
            cairo_move_to(cr, a.px(s), a.top);
            cairo_line_to(cr, a.px(s), a.top + kPanelHeight);
            cairo_stroke(cr);
        }
    }
    // The dash stays in the context until changed, and would otherwise carry over to the grid and
    // the frame.
    cairo_set_dash(cr, nullptr, 0, 0);
}

// The grid, the value ticks, the frame, the title and what each line style stands for.
void drawPanelFrame(cairo_t* cr, const Panel& panel, const PanelArea& a) {
    cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
    cairo_set_line_width(cr, 0.6);
    for (double t : a.y.ticks()) {
        cairo_move_to(cr, kLeft, a.py(t));
        cairo_line_to(cr, kLeft + a.w, a.py(t));
        cairo_stroke(cr);
    }
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    for (double t : a.y.ticks()) {
        drawText(cr, kLeft - 6, a.py(t) + 4, fmt::format("{:g}", t), 11, Anchor::kRight);
    }
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, kLeft, a.top, a.w, kPanelHeight);
    cairo_stroke(cr);
    std::string styles;
    for (size_t q = 0; q < panel.quantities.size(); ++q) {
        const std::vector<double>& dash = panel.quantities[q].dash;
        // Four lengths read as dash-dot, a dash shorter than its gap as dotted, as in {2, 3}, and
        // other pairs as dashed, as in {7, 4}. The empty test comes first because dash[0] needs an
        // element.
        const char* style = dash.empty()        ? "solid"
                            : dash.size() == 4  ? "dash-dot"
                            : dash[0] < dash[1] ? "dotted"
                                                : "dashed";
        styles += fmt::format("{}{} {}", q == 0 ? "" : ", ", panel.quantities[q].name,
                              panel.quantities.size() == 1 ? "" : style);
    }
    drawText(cr, kLeft, a.top - 8, fmt::format("{}{}", panel.title, panel.logScale ? " (log)" : ""),
             13, Anchor::kLeft, true);
    drawText(cr, kLeft + a.w, a.top - 8, styles, 11, Anchor::kRight);
}

// One quantity of one run: a line through its usable points, broken where one is missing; a
// run of few points shows each of them.
void drawQuantity(cairo_t* cr, const Panel& panel, const Quantity& q, const FrameRun& run,
                  const PanelArea& a) {
    // A count of 0 turns dashing off, which also clears the pattern of the quantity drawn before.
    cairo_set_dash(cr, q.dash.data(), static_cast<int>(q.dash.size()), 0);
    bool drawing = false;
    size_t shown = 0;
    for (const FramePoint& p : run.points) {
        const double v = p.*q.field;
        if (!usable(v, panel.logScale)) {
            // The next usable point then starts with a move instead of a line, which leaves the
            // gap open rather than bridging it.
            drawing = false;
            continue;
        }
        if (drawing) {
            cairo_line_to(cr, a.px(p.x), a.py(v));
        } else {
            cairo_move_to(cr, a.px(p.x), a.py(v));
            drawing = true;
        }
        ++shown;
    }
    cairo_stroke(cr);
    // A line needs two points, so a single usable frame would show nothing without its dot. Above
    // 40 points the dots are left out.
    if (shown <= 40) {
        for (const FramePoint& p : run.points) {
            if (usable(p.*q.field, panel.logScale)) {
                cairo_arc(cr, a.px(p.x), a.py(p.*q.field), 2.5, 0, 2 * M_PI);
                // Filling inside the loop clears the path; otherwise cairo would join one circle
                // to the next with a line.
                cairo_fill(cr);
            }
        }
    }
}

void drawPanel(cairo_t* cr, const Panel& panel, const std::vector<FrameRun>& runs, const Axis& x,
               double top) {
    const PanelArea a{x, valueAxis(panel, runs), top};
    drawModes(cr, runs, a);
    drawPanelFrame(cr, panel, a);
    // Save and restore confine the clip to this panel's lines; left in place it would cut off the
    // next panel and the legend.
    cairo_save(cr);
    cairo_rectangle(cr, kLeft, top, a.w, kPanelHeight);
    cairo_clip(cr);
    for (size_t i = 0; i < runs.size(); ++i) {
        const Rgb c = kRunColours[i % std::size(kRunColours)];
        for (const Quantity& q : panel.quantities) {
            cairo_set_source_rgb(cr, c.r, c.g, c.b);
            cairo_set_line_width(cr, 1.8);
            drawQuantity(cr, panel, q, runs[i], a);
        }
    }
    cairo_restore(cr);
    cairo_set_dash(cr, nullptr, 0, 0);
}

void drawPlot(cairo_t* cr, const std::vector<FrameRun>& runs,
              const std::vector<const Panel*>& shown, double height, const std::string& title) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    // The frame range is taken over the points of all runs, so that one x means the same place in
    // each panel.
    double lo = INFINITY, hi = -INFINITY;
    for (const FrameRun& run : runs) {
        for (const FramePoint& p : run.points) {
            lo = std::min(lo, p.x);
            hi = std::max(hi, p.x);
        }
    }
    const Axis x = axisOver(lo, hi, false);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    drawText(cr, kLeft, 32, title, 18, Anchor::kLeft, true);
    double top = kTop;
    for (const Panel* panel : shown) {
        drawPanel(cr, *panel, runs, x, top);
        top += kPanelHeight + kPanelGap;
    }
    const double plotW = kWidth - kLeft - kRight;
    // The loop leaves top one gap below the last panel, so taking the gap off gives its bottom
    // edge: with two panels, 570 - 50 = 520.
    const double axisY = top - kPanelGap;
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    for (double t : x.ticks()) {
        drawText(cr, kLeft + x.fraction(t) * plotW, axisY + 16, fmt::format("{:g}", t), 11,
                 Anchor::kCentre);
    }
    // The first run's label serves for the whole plot. front() needs a run, which
    // renderFramePlot() ensures by refusing input with no panel to show.
    drawText(cr, kLeft + plotW / 2, axisY + 36, runs.front().xLabel, 12, Anchor::kCentre);

    // The legend: a colour per run, then what the shading and the marks mean.
    double ly = kTop + 10;
    const double lx = kWidth - kRight + 20;
    for (size_t i = 0; i < runs.size(); ++i) {
        const Rgb c = kRunColours[i % std::size(kRunColours)];
        cairo_set_source_rgb(cr, c.r, c.g, c.b);
        cairo_set_line_width(cr, 3);
        cairo_move_to(cr, lx, ly - 4);
        cairo_line_to(cr, lx + 24, ly - 4);
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
        drawText(cr, lx + 32, ly, runs[i].name, 11);
        ly += 20;
    }
    ly += 10;
    cairo_set_source_rgba(cr, 0.95, 0.75, 0.2, 0.35);
    cairo_rectangle(cr, lx, ly - 11, 24, 12);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    drawText(cr, lx + 32, ly, "3HDR", 11);
    ly += 20;
    const double dash[] = {3, 3};
    cairo_set_dash(cr, dash, 2, 0);
    cairo_set_line_width(cr, 1);
    cairo_move_to(cr, lx + 12, ly - 12);
    cairo_line_to(cr, lx + 12, ly + 2);
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0);
    drawText(cr, lx + 32, ly, "sensor mode switch", 11);
    (void)height;
}

// Cairo calls this repeatedly with pieces of the output, and `closure` is the string that
// renderFramePlot() passed.
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

ChartFormat chartFormatOf(const std::string& path, const std::string& what) {
    std::string extension = std::filesystem::path(path).extension().string();
    // Lower-casing lets "Plot.PNG" through. The parameter is unsigned char because tolower is
    // undefined for negative values other than EOF.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == ".png") {
        return ChartFormat::kPng;
    }
    if (extension == ".svg") {
        return ChartFormat::kSvg;
    }
    throw HostError(
            fmt::format("{}: {}: draws PNG or SVG; name the file .png or .svg", what, path));
}

std::vector<std::string> framePlotPanels(const std::vector<FrameRun>& runs) {
    std::vector<std::string> titles;
    for (const Panel& p : panels()) {
        // The same test as in renderFramePlot(), so the titles match the panels drawn, in the same
        // order.
        if (panelHasData(p, runs)) {
            titles.push_back(p.title);
        }
    }
    return titles;
}

std::string renderFramePlot(const std::vector<FrameRun>& runs, ChartFormat format,
                            const std::string& title) {
    std::vector<const Panel*> shown;
    for (const Panel& p : panels()) {
        if (panelHasData(p, runs)) {
            shown.push_back(&p);
        }
    }
    if (shown.empty()) {
        throw HostError(
                "plot: the inputs hold no levels, gains, lines, codes, ISO or thumbnails to draw");
    }
    // The gap after the last panel is taken off again. Three panels give 70 + 3 * 250 - 50 + 60 =
    // 830.
    const double height = kTop + static_cast<double>(shown.size()) * (kPanelHeight + kPanelGap) -
                          kPanelGap + kBottom;
    // Declared before the surface so that it is destroyed after it: an SVG surface may still write
    // into this string while it is being finished or destroyed.
    std::string bytes;
    using SurfacePtr = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
    SurfacePtr surface(
            format == ChartFormat::kSvg
                    ? cairo_svg_surface_create_for_stream(appendBytes, &bytes, kWidth, height)
                    : cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(kWidth),
                                                 static_cast<int>(height)),
            cairo_surface_destroy);
    checkCairo(surface.get(), nullptr, "plot");
    std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(surface.get()),
                                                          cairo_destroy);
    drawPlot(cr.get(), runs, shown, height, title);
    // Cairo keeps the first error in the context and ignores later drawing, so one check after
    // drawPlot() covers its calls.
    checkCairo(surface.get(), cr.get(), "plot");
    cr.reset();
    // An image surface holds pixels and has to be encoded here, whereas the SVG surface writes to
    // the stream by itself.
    if (format == ChartFormat::kPng) {
        const cairo_status_t status =
                cairo_surface_write_to_png_stream(surface.get(), appendBytes, &bytes);
        if (status != CAIRO_STATUS_SUCCESS) {
            throw HostError(std::string("plot: ") + cairo_status_to_string(status));
        }
    }
    // Finishing makes the SVG surface write out what it still holds. The string is complete after
    // this, and the check that follows catches an error raised by those last writes.
    cairo_surface_finish(surface.get());
    checkCairo(surface.get(), nullptr, "plot");
    return bytes;
}

}  // namespace sensorhost
