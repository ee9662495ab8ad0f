// SPDX-License-Identifier: Apache-2.0
// The sweep chart: how each requested gain is split, on log axes, with the ceilings marked at
// the requested gains where they are reached.
#include "render/sweep_chart.h"

#include <cairo-svg.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "host/io/host_error.h"
#include "host/io/json_values.h"
#include "host/io/output_file.h"
#include "render/drawing.h"

namespace sensorhost {

namespace {

// Draws a gain sweep with cairo and sends it to a file as SVG or PNG. writeSweepChart opens the
// output, creates the surface for the format and hands a context to drawChart, which collects the
// series and their value range before it builds the axes that the other drawing functions share
// through Plot. Both formats leave through the writeToOutput callback, SVG from the surface itself
// and PNG in a separate call once the drawing is done. Colour, line width and dash pattern are
// state of the one context, so a function that changes the dash pattern clears it again.
constexpr double kWidth = 1000;
constexpr double kHeight = 620;
constexpr double kLeft = 80;
constexpr double kRight = 270;  // room for the legend
constexpr double kTop = 80;
constexpr double kBottom = 70;

// One curve with its style. The colour parts run from 0 to 1 as cairo expects, an empty dash list
// means a solid line, and name is not owned, so it has to point at text that outlives the series,
// such as a literal.
struct Series {
    const char* name;
    double r, g, b;
    std::vector<double> dash;
    double width;
    std::vector<std::pair<double, double>> points;
};

// A log axis over [lo, hi] widened to the nearest 1-2-5 steps.
struct LogAxis {
    double lo;
    double hi;
    // Takes the largest of 5, 2 and 1 times the decade that does not exceed v: 3.7 gives 2 and
    // 0.07 gives 0.05. The tolerance keeps a value already on a step from dropping to the one
    // below. v must be positive.
    static double stepBelow(double v) {
        const double decade = std::pow(10.0, std::floor(std::log10(v)));
        for (double m : {5.0, 2.0, 1.0}) {
            if (m * decade <= v * (1 + 1e-12)) {
                return m * decade;
            }
        }
        return decade;
    }
    // Takes the smallest multiple that reaches v: 3.7 gives 5, and 70 needs the factor 10 and
    // gives 100.
    static double stepAbove(double v) {
        const double decade = std::pow(10.0, std::floor(std::log10(v)));
        for (double m : {1.0, 2.0, 5.0, 10.0}) {
            if (m * decade >= v * (1 - 1e-12)) {
                return m * decade;
            }
        }
        return 10 * decade;
    }
    // When both ends fall on the same step the axis would have no length and fraction would divide
    // by zero. The upper end then moves to the next step: 1 to 1 becomes 1 to 2, and 2 to 2
    // becomes 2 to 5.
    LogAxis(double min, double max) : lo(stepBelow(min)), hi(stepAbove(max)) {
        if (hi <= lo) {
            hi = stepAbove(lo * 1.5);
        }
    }
    // Gives 0 at lo and 1 at hi, evenly spaced by ratio: on an axis from 1 to 100 the value 10
    // gives 0.5. Nothing is clamped, so values outside the axis fall below 0 or above 1.
    double fraction(double v) const {
        return (std::log10(v) - std::log10(lo)) / (std::log10(hi) - std::log10(lo));
    }
    std::vector<double> ticks() const {
        std::vector<double> out;
        // Starts at the decade at or below lo and filters, so for 2 to 50 it visits 1 first but
        // keeps 2, 5, 10, 20 and 50. The slack absorbs the rounding that repeated multiplication
        // by 10 builds up, which could otherwise lose the last tick.
        for (double decade = std::pow(10.0, std::floor(std::log10(lo))); decade <= hi * 1.0001;
             decade *= 10) {
            for (double m : {1.0, 2.0, 5.0}) {
                const double v = m * decade;
                if (v >= lo * 0.9999 && v <= hi * 1.0001) {
                    out.push_back(v);
                }
            }
        }
        return out;
    }
};

std::string tickText(double v) {
    return fmt::format("{:g}", v);
}

// Where values land: the two log axes over the plot's rectangle.
struct Plot {
    LogAxis x;
    LogAxis y;
    // The margins leave 1000 - 80 - 270 = 650 by 620 - 80 - 70 = 470 for the plot.
    double w = kWidth - kLeft - kRight;
    double h = kHeight - kTop - kBottom;
    double px(double v) const { return kLeft + x.fraction(v) * w; }
    // Cairo's y grows downwards, so the fraction is taken off the bottom edge: halfway up the axis
    // is 80 + 470 - 235 = 315.
    double py(double v) const { return kTop + h - y.fraction(v) * h; }
};

// The five lines, each point where its value is positive; widens [yMin, yMax] to hold them.
std::vector<Series> sweepSeries(const SweepChart& chart, double& yMin, double& yMax) {
    // The order of these entries is tied to the values array below, which is matched to them by
    // index. A line added or moved here needs the same change there.
    std::vector<Series> series = {
            {"analog gain (sensor)", 0.12, 0.47, 0.71, {}, 2.5, {}},
            {"digital gain (sensor)", 1.0, 0.50, 0.05, {}, 2.5, {}},
            {"residual gain (ISP)", 0.17, 0.63, 0.17, {}, 2.5, {}},
            {"analog x digital", 0.33, 0.33, 0.33, {7, 5}, 1.5, {}},
            {"requested", 0.84, 0.15, 0.16, {2, 4}, 1.5, {}},
    };
    for (const SweepPoint& p : chart.points) {
        const double values[] = {p.analog, p.digital, p.residual,
                                 static_cast<double>(p.analog) * p.digital, p.gain};
        for (size_t i = 0; i < series.size(); ++i) {
            // A log axis has no place for zero or less. The skipped point leaves no gap in the
            // curve, since its neighbours in the list are joined directly.
            if (values[i] > 0) {
                series[i].points.emplace_back(p.gain, values[i]);
                yMin = std::min(yMin, values[i]);
                yMax = std::max(yMax, values[i]);
            }
        }
    }
    return series;
}

void drawTitles(cairo_t* cr, const SweepChart& chart) {
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    drawText(cr, kLeft, 32, fmt::format("{}: how a requested gain is split", chart.sensor), 20,
             Anchor::kLeft, true);
    drawText(cr, kLeft, 56,
             fmt::format("CalculateExposure, single exposure, sensorModeIndex {}, {} requested "
                         "gains from {} to {}",
                         chart.modeIndex, chart.points.size(), floatText(chart.from),
                         floatText(chart.to)),
             13);
}

// Grid, tick labels, the frame and the axis titles.
void drawAxes(cairo_t* cr, const Plot& plot) {
    // This width stays in force after the function returns; drawCeilings sets none of its own for
    // its marker lines.
    cairo_set_line_width(cr, 1);
    for (double t : plot.x.ticks()) {
        // Line and label have different colours, so both are set again for every tick.
        cairo_set_source_rgb(cr, 0.88, 0.88, 0.88);
        cairo_move_to(cr, plot.px(t), kTop);
        cairo_line_to(cr, plot.px(t), kTop + plot.h);
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
        drawText(cr, plot.px(t), kTop + plot.h + 18, tickText(t), 12, Anchor::kCentre);
    }
    for (double t : plot.y.ticks()) {
        cairo_set_source_rgb(cr, 0.88, 0.88, 0.88);
        cairo_move_to(cr, kLeft, plot.py(t));
        cairo_line_to(cr, kLeft + plot.w, plot.py(t));
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
        drawText(cr, kLeft - 8, plot.py(t) + 4, tickText(t), 12, Anchor::kRight);
    }
    cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
    cairo_rectangle(cr, kLeft, kTop, plot.w, plot.h);
    cairo_stroke(cr);
    drawText(cr, kLeft + plot.w / 2, kHeight - 22, "requested total gain (x, log scale)", 14,
             Anchor::kCentre);
    // Moving the origin to the label's place first makes the rotation turn the text about that
    // point, reading upwards. The restore brings back upright coordinates for everything drawn
    // later.
    cairo_save(cr);
    cairo_translate(cr, 24, kTop + plot.h / 2);
    cairo_rotate(cr, -M_PI / 2);
    drawText(cr, 0, 0, "gain factor (x, log scale)", 14, Anchor::kCentre);
    cairo_restore(cr);
}

// Ceiling markers at the requested gains where they are reached.
void drawCeilings(cairo_t* cr, const SweepChart& chart, const Plot& plot) {
    struct Marker {
        SweepCeiling ceiling;
        std::string caption;
    };
    const Marker markers[] = {
            {chart.ceilings.analog,
             fmt::format("analog at its ceiling ({:.6g}x)", chart.ceilings.analog.value)},
            {chart.ceilings.sensor,
             fmt::format("sensor at its ceiling ({:.6g}x): the ISP carries the rest",
                         chart.ceilings.sensor.value)},
    };
    // Captions get a row each, 16 apart, so two ceilings close together on the axis do not write
    // over each other.
    double captionY = kTop + 16;
    for (const Marker& m : markers) {
        // A ceiling that the sweep did not reach gets neither a line nor a caption row.
        if (!m.ceiling.reached) {
            continue;
        }
        const double at = plot.px(m.ceiling.requestedGain);
        const double dash[] = {4, 4};
        cairo_set_source_rgb(cr, 0.45, 0.45, 0.45);
        cairo_set_dash(cr, dash, 2, 0);
        cairo_move_to(cr, at, kTop);
        cairo_line_to(cr, at, kTop + plot.h);
        cairo_stroke(cr);
        // The dash pattern belongs to the context and would carry over to later strokes.
        cairo_set_dash(cr, nullptr, 0, 0);
        cairo_set_source_rgb(cr, 0.25, 0.25, 0.25);
        // Beside the line, on the side where the caption fits inside the plot.
        const std::string text =
                fmt::format("{} at {}", m.caption, floatText(m.ceiling.requestedGain));
        // The width is measured at size 11, the size used for drawing. The plot ends at 80 + 650 =
        // 730: with the line at 600, a caption 120 wide ends at 724 and goes right, while one 130
        // wide would end at 734 and goes left.
        const bool fitsRight = at + 4 + textWidth(cr, text, 11) <= kLeft + plot.w;
        drawText(cr, fitsRight ? at + 4 : at - 4, captionY, text, 11,
                 fitsRight ? Anchor::kLeft : Anchor::kRight);
        captionY += 16;
    }
}

// The series clipped to the plot, then the legend beside it.
void drawSeries(cairo_t* cr, const std::vector<Series>& series, const Plot& plot) {
    // A cairo clip can only shrink until the state is restored. Without this save and its restore
    // the legend, which lies outside the plot, would be cut away.
    cairo_save(cr);
    cairo_rectangle(cr, kLeft, kTop, plot.w, plot.h);
    cairo_clip(cr);
    for (const Series& s : series) {
        cairo_set_source_rgb(cr, s.r, s.g, s.b);
        cairo_set_line_width(cr, s.width);
        // A count of 0 switches dashing off, so a solid series does not inherit the pattern of the
        // one before it.
        cairo_set_dash(cr, s.dash.empty() ? nullptr : s.dash.data(),
                       static_cast<int>(s.dash.size()), 0);
        // The first point starts the path and the others extend it. A series without points
        // strokes an empty path, but still has its legend row.
        for (size_t i = 0; i < s.points.size(); ++i) {
            (i == 0 ? cairo_move_to : cairo_line_to)(cr, plot.px(s.points[i].first),
                                                     plot.py(s.points[i].second));
        }
        cairo_stroke(cr);
    }
    cairo_restore(cr);
    cairo_set_dash(cr, nullptr, 0, 0);

    double legendY = kTop + 10;
    for (const Series& s : series) {
        const double lx = kLeft + plot.w + 20;
        cairo_set_source_rgb(cr, s.r, s.g, s.b);
        cairo_set_line_width(cr, s.width);
        cairo_set_dash(cr, s.dash.empty() ? nullptr : s.dash.data(),
                       static_cast<int>(s.dash.size()), 0);
        cairo_move_to(cr, lx, legendY);
        cairo_line_to(cr, lx + 32, legendY);
        cairo_stroke(cr);
        cairo_set_dash(cr, nullptr, 0, 0);
        cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
        drawText(cr, lx + 40, legendY + 4, s.name, 13);
        legendY += 24;
    }
}

void drawChart(cairo_t* cr, const SweepChart& chart) {
    // Starting both at 1 keeps the 1x level on the axis whatever the data, and gives the
    // logarithms positive bounds even when the sweep has no points.
    double yMin = 1.0;
    double yMax = 1.0;
    const std::vector<Series> series = sweepSeries(chart, yMin, yMax);
    // Needs the final yMin and yMax, so it has to follow sweepSeries. The x axis spans the
    // requested interval, not the points found in it, and from must be positive.
    const Plot plot{LogAxis(chart.from, chart.to), LogAxis(yMin, yMax)};
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    drawTitles(cr, chart);
    drawAxes(cr, plot);
    drawCeilings(cr, chart, plot);
    drawSeries(cr, series, plot);
}

// Cairo calls this from C code, which an exception must not cross. The failure is therefore
// returned as a status, which cairo passes on to the checks in writeSweepChart. closure is the
// OutputFile given when the stream was set up.
cairo_status_t writeToOutput(void* closure, const unsigned char* data, unsigned int length) {
    return static_cast<OutputFile*>(closure)->writeNoThrow(data, length) ? CAIRO_STATUS_SUCCESS
                                                                         : CAIRO_STATUS_WRITE_ERROR;
}

}  // namespace

void writeSweepChart(const std::string& path, ChartFormat format, const SweepChart& chart) {
    // The file first: a path that cannot take the picture is refused before it is drawn.
    OutputFile out(path, format == ChartFormat::kSvg ? "SVG chart" : "PNG chart");
    using SurfacePtr = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
    // Declared after out and so destroyed before it, which matters because the SVG surface keeps a
    // pointer to out and may still write while it is being closed.
    SurfacePtr surface(
            format == ChartFormat::kSvg
                    ? cairo_svg_surface_create_for_stream(writeToOutput, &out, kWidth, kHeight)
                    : cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(kWidth),
                                                 static_cast<int>(kHeight)),
            cairo_surface_destroy);
    // Cairo reports a failed creation through the status of the object it returns, not through a
    // null pointer, so the status has to be asked for.
    checkCairo(surface.get(), nullptr, path);
    std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(surface.get()),
                                                          cairo_destroy);
    drawChart(cr.get(), chart);
    checkCairo(surface.get(), cr.get(), path);
    // The context holds a reference to the surface and is released before the surface is finished.
    cr.reset();
    cairo_status_t status = CAIRO_STATUS_SUCCESS;
    // An image surface merely collects pixels, so PNG needs this explicit encoding step. The
    // status is kept for later, so that closing the file can report its own error first.
    if (format == ChartFormat::kPng) {
        status = cairo_surface_write_to_png_stream(surface.get(), writeToOutput, &out);
    }
    // Finishing makes an SVG surface write out whatever remains of the document, so it must come
    // before the file is closed.
    cairo_surface_finish(surface.get());
    // A failed write is named by the system's reason; anything else by cairo's.
    out.close();
    if (status != CAIRO_STATUS_SUCCESS) {
        throw HostError(path + ": " + cairo_status_to_string(status));
    }
    // Finishing returns no status of its own; an error during the last SVG output shows up here.
    checkCairo(surface.get(), nullptr, path);
}

}  // namespace sensorhost
