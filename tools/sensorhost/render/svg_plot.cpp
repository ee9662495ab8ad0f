// SPDX-License-Identifier: Apache-2.0
// Log-log SVG charts: 1-2-5 ticks per decade, gridlines, labelled axes, a legend box.
#include "render/svg_plot.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace sensorhost {

namespace {

// Turns a PlotSpec into one SVG string without touching a file. renderLogLogSvg first scans the
// points for their range and lets widen round that range outwards to 1-2-5 values. Two lambdas
// then map data values to pixels on logarithmic scales. Everything after that appends elements to
// the string, and since SVG paints in document order, the grid lies under the frame, the frame
// under the markers, and those under the curves. A point must pass the same positive-and-finite
// test in the range scan and in the drawing pass, because both axes take logarithms.
constexpr double kWidth = 960;
constexpr double kHeight = 600;
constexpr double kLeft = 90;
constexpr double kRight = 250;  // room for the legend
constexpr double kTop = 70;
constexpr double kBottom = 70;

// Quotes pass through unchanged, so the result is fit for text between tags, which is where its
// callers put it, and not for attribute values.
std::string escapeXml(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Both formats round away the noise of multiplying by powers of ten, so 5 * 10^-2 reads 0.05. From
// 1 upwards up to six significant digits are kept, below 1 up to three.
std::string tickLabel(double v) {
    if (v >= 1.0) {
        return fmt::format("{:g}", v);
    }
    return fmt::format("{:.3g}", v);
}

// The 1-2-5 values from lo to hi.
std::vector<double> ticks125(double lo, double hi) {
    std::vector<double> out;
    // The exponents run one decade too far at each end, so a log10 that rounds the wrong way loses
    // no tick; the range test below drops the extras. For 20 to 500 the loop covers exponents 0 to
    // 4 and keeps 20, 50, 100, 200 and 500. lo must be positive.
    for (int e = static_cast<int>(std::floor(std::log10(lo))) - 1;
         e <= static_cast<int>(std::ceil(std::log10(hi))) + 1; ++e) {
        for (double m : {1.0, 2.0, 5.0}) {
            const double v = m * std::pow(10.0, e);
            if (v >= lo * 0.999999 && v <= hi * 1.000001) {
                out.push_back(v);
            }
        }
    }
    return out;
}

// Widens [lo, hi] to the next 1-2-5 values outside it.
std::pair<double, double> widen(double lo, double hi) {
    // Tries the largest multiple first: 37 has the decade 10, 50 is too big, so 20 is returned.
    // The small tolerance leaves a value that already sits on a step where it is.
    auto down = [](double v) {
        const double e = std::pow(10.0, std::floor(std::log10(v)));
        for (double m : {5.0, 2.0, 1.0}) {
            if (m * e <= v * 1.000001) {
                return m * e;
            }
        }
        return e;
    };
    // The mirror image, smallest multiple first: 37 becomes 50. The factor 10 serves values above
    // five times their decade, so 70 becomes 100.
    auto up = [](double v) {
        const double e = std::pow(10.0, std::floor(std::log10(v)));
        for (double m : {1.0, 2.0, 5.0, 10.0}) {
            if (m * e >= v * 0.999999) {
                return m * e;
            }
        }
        return 10.0 * e;
    };
    return {down(lo), up(hi)};
}

}  // namespace

std::string renderLogLogSvg(const PlotSpec& plot) {
    // The lows start at the largest double and the highs at 0, so the first accepted point sets
    // all four. A high still at 0 after the scan means that no point was accepted.
    double xLo = std::numeric_limits<double>::max();
    double xHi = 0;
    double yLo = std::numeric_limits<double>::max();
    double yHi = 0;
    for (const PlotSeries& s : plot.series) {
        for (const auto& [x, y] : s.points) {
            if (x > 0 && y > 0 && std::isfinite(x) && std::isfinite(y)) {
                xLo = std::min(xLo, x);
                xHi = std::max(xHi, x);
                yLo = std::min(yLo, y);
                yHi = std::max(yHi, y);
            }
        }
    }
    // With nothing to plot the sentinels would reach the logarithms, so a default range takes
    // their place. The x axis then runs from 1 to 10, and the y axis, after its margin, from 0.5
    // to 20.
    if (xHi <= 0) {
        xLo = yLo = 1;
        xHi = yHi = 10;
    }
    std::tie(xLo, xHi) = widen(xLo, xHi);
    // A margin below and above, so that lines at the extremes do not run along the frame.
    std::tie(yLo, yHi) = widen(yLo * 0.9, yHi * 1.1);
    // If all points share an x that is itself a step, say 20, widening returns 20 for both ends
    // and px would divide by zero. The axis is stretched to one decade, 20 to 200.
    if (xHi <= xLo) {
        xHi = xLo * 10;
    }
    if (yHi <= yLo) {
        yHi = yLo * 10;
    }
    const double plotW = kWidth - kLeft - kRight;
    const double plotH = kHeight - kTop - kBottom;
    // Interpolates between the logarithms of the ends. The plot is 960 - 90 - 250 = 620 wide, so
    // on an axis from 1 to 100 the value 10 lands halfway, at 90 + 310 = 400.
    auto px = [&](double x) {
        return kLeft +
               plotW * (std::log10(x) - std::log10(xLo)) / (std::log10(xHi) - std::log10(xLo));
    };
    // SVG's y grows downwards, hence the 1.0 minus: yLo lands on the bottom edge of the plot and
    // yHi on the top.
    auto py = [&](double y) {
        return kTop + plotH * (1.0 - (std::log10(y) - std::log10(yLo)) /
                                             (std::log10(yHi) - std::log10(yLo)));
    };

    std::string svg;
    svg += fmt::format(
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" "
            "viewBox=\"0 0 {0} {1}\" font-family=\"DejaVu Sans, Arial, sans-serif\">\n",
            kWidth, kHeight);
    svg += fmt::format("<rect width=\"{}\" height=\"{}\" fill=\"white\"/>\n", kWidth, kHeight);
    svg += fmt::format("<text x=\"{}\" y=\"30\" font-size=\"20\" font-weight=\"bold\">{}</text>\n",
                       kLeft, escapeXml(plot.title));
    if (!plot.subtitle.empty()) {
        svg += fmt::format("<text x=\"{}\" y=\"52\" font-size=\"13\" fill=\"#444\">{}</text>\n",
                           kLeft, escapeXml(plot.subtitle));
    }
    // Gridlines and tick labels.
    for (double t : ticks125(xLo, xHi)) {
        const double x = px(t);
        // Powers of ten have a whole logarithm and get the darker line; 2 and 5 give fractions
        // near 0.3 and 0.7. The comparison allows for rounding in pow and log10.
        const bool decade = std::fabs(std::log10(t) - std::round(std::log10(t))) < 1e-9;
        svg += fmt::format(
                "<line x1=\"{0:.1f}\" y1=\"{1}\" x2=\"{0:.1f}\" y2=\"{2}\" stroke=\"{3}\" "
                "stroke-width=\"1\"/>\n",
                x, kTop, kTop + plotH, decade ? "#bbbbbb" : "#e4e4e4");
        svg += fmt::format(
                "<text x=\"{:.1f}\" y=\"{}\" font-size=\"13\" text-anchor=\"middle\">{}</text>\n",
                x, kTop + plotH + 20, tickLabel(t));
    }
    for (double t : ticks125(yLo, yHi)) {
        const double y = py(t);
        const bool decade = std::fabs(std::log10(t) - std::round(std::log10(t))) < 1e-9;
        svg += fmt::format(
                "<line x1=\"{1}\" y1=\"{0:.1f}\" x2=\"{2}\" y2=\"{0:.1f}\" stroke=\"{3}\" "
                "stroke-width=\"1\"/>\n",
                y, kLeft, kLeft + plotW, decade ? "#bbbbbb" : "#e4e4e4");
        // Shifting the baseline down by 4 centres the digits on their gridline.
        svg += fmt::format(
                "<text x=\"{}\" y=\"{:.1f}\" font-size=\"13\" text-anchor=\"end\">{}</text>\n",
                kLeft - 8, y + 4, tickLabel(t));
    }
    svg += fmt::format(
            "<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"none\" stroke=\"#333\"/>\n",
            kLeft, kTop, plotW, plotH);
    svg += fmt::format(
            "<text x=\"{:.1f}\" y=\"{}\" font-size=\"15\" text-anchor=\"middle\">{}</text>\n",
            kLeft + plotW / 2, kHeight - 22, escapeXml(plot.xLabel));
    // The rotation centre repeats the text's own anchor, so the label turns in place instead of
    // swinging around the origin.
    svg += fmt::format(
            "<text x=\"24\" y=\"{:.1f}\" font-size=\"15\" text-anchor=\"middle\" "
            "transform=\"rotate(-90 24 {:.1f})\">{}</text>\n",
            kTop + plotH / 2, kTop + plotH / 2, escapeXml(plot.yLabel));
    double captionY = kTop;
    for (const auto& [x, caption] : plot.markers) {
        // This also keeps zero and negative positions away from the logarithm in px. Skipping
        // comes before captionY moves, so a marker outside the axis uses up no caption row.
        if (x <= xLo || x >= xHi) {
            continue;
        }
        // Captions stack downwards, so that those of nearby markers never overlap.
        captionY += 15;
        svg += fmt::format(
                "<line x1=\"{0:.1f}\" y1=\"{1}\" x2=\"{0:.1f}\" y2=\"{2}\" stroke=\"#888\" "
                "stroke-dasharray=\"2,3\"/>\n",
                px(x), kTop, kTop + plotH);
        // The geometric mean is the middle of a log axis: 10 for 1 to 100. Captions right of it
        // end before their line, which lets them grow inwards.
        const bool rightHalf = x > std::sqrt(xLo * xHi);
        svg += fmt::format(
                "<text x=\"{:.1f}\" y=\"{}\" font-size=\"12\" fill=\"#555\" "
                "text-anchor=\"{}\">{}</text>\n",
                rightHalf ? px(x) - 4 : px(x) + 4, captionY, rightHalf ? "end" : "start",
                escapeXml(caption));
    }
    // The series, clipped to the plot area.
    svg += fmt::format(
            "<clipPath id=\"plot\"><rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\"/></clipPath>"
            "\n",
            kLeft, kTop, plotW, plotH);
    for (const PlotSeries& s : plot.series) {
        std::string points;
        for (const auto& [x, y] : s.points) {
            // Must match the test in the range scan. A rejected point leaves no gap: its
            // neighbours are joined directly.
            if (x > 0 && y > 0 && std::isfinite(x) && std::isfinite(y)) {
                points += fmt::format("{:.2f},{:.2f} ", px(x), py(y));
            }
        }
        svg += fmt::format(
                "<polyline clip-path=\"url(#plot)\" fill=\"none\" stroke=\"{}\" "
                "stroke-width=\"{}\"{} points=\"{}\"/>\n",
                s.colour, s.width,
                s.dash.empty() ? "" : fmt::format(" stroke-dasharray=\"{}\"", s.dash), points);
    }
    // Legend.
    const double lx = kLeft + plotW + 20;
    double ly = kTop + 10;
    // Each series takes a row of 26 and the box adds 10, so three series give a height of 88. The
    // row step at the end of the loop below has to stay equal to that 26.
    svg += fmt::format(
            "<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"white\" stroke=\"#999\"/>\n",
            lx - 10, ly - 6, kRight - 24, 26.0 * plot.series.size() + 10);
    for (const PlotSeries& s : plot.series) {
        // The sample is drawn one unit thicker than the curve itself, with the same colour and
        // dash pattern.
        svg += fmt::format(
                "<line x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\" stroke=\"{}\" "
                "stroke-width=\"{}\"{}/>"
                "\n",
                lx, ly + 8, lx + 30, ly + 8, s.colour, s.width + 1,
                s.dash.empty() ? "" : fmt::format(" stroke-dasharray=\"{}\"", s.dash));
        svg += fmt::format("<text x=\"{}\" y=\"{}\" font-size=\"13\">{}</text>\n", lx + 38, ly + 12,
                           escapeXml(s.name));
        ly += 26;
    }
    svg += "</svg>\n";
    return svg;
}

}  // namespace sensorhost
