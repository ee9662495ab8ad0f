// SPDX-License-Identifier: Apache-2.0
// The mains frequency from the bands of a rolling shutter.
#include "sim/mains_detect.h"

#include <cmath>

#include "sim/frame.h"

namespace sensorhost::sim {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr size_t kRows = 48;
constexpr double kMains[2] = {50.0, 60.0};

// `v` less its mean and its slope over the rows: what a steady vertical pattern cannot explain.
void detrend(std::array<double, kRows>& v) {
    double mean = 0.0;
    double slope = 0.0;
    double ss = 0.0;
    for (size_t r = 0; r < kRows; ++r) {
        mean += v[r] / kRows;
    }
    for (size_t r = 0; r < kRows; ++r) {
        const double d = r - (kRows - 1) / 2.0;
        slope += d * v[r];
        ss += d * d;
    }
    slope /= ss;
    for (size_t r = 0; r < kRows; ++r) {
        v[r] -= mean + slope * (r - (kRows - 1) / 2.0);
    }
}

struct Fit {
    double amplitude = 0.0;
    double explained = 0.0;
    double standardError = 0.0;
};

// The sinusoid at mains `k` that fits the window's rows best, by least squares.
Fit fitOf(const MainsDetector::Part& sum, size_t k) {
    Fit f;
    const auto& m = sum.cc[k];
    const double det = m[0] * m[2] - m[1] * m[1];
    if (!(det > 1e-12 * (m[0] + m[2]) * (m[0] + m[2]))) {
        return f;  // the rows saw too little of a period to tell
    }
    const double a = (m[2] * sum.xb[k][0] - m[1] * sum.xb[k][1]) / det;
    const double b = (m[0] * sum.xb[k][1] - m[1] * sum.xb[k][0]) / det;
    f.amplitude = std::hypot(a, b);
    f.explained = a * sum.xb[k][0] + b * sum.xb[k][1];
    const double residual = std::max(0.0, sum.xx - f.explained) / (sum.rows - 2);
    f.standardError = std::sqrt(residual * (m[0] + m[2]) / det / 2.0);
    return f;
}

}  // namespace

void MainsDetector::Part::add(const Part& p) {
    for (size_t k = 0; k < 2; ++k) {
        for (size_t i = 0; i < 3; ++i) {
            cc[k][i] += p.cc[k][i];
        }
        xb[k][0] += p.xb[k][0];
        xb[k][1] += p.xb[k][1];
    }
    xx += p.xx;
    rows += p.rows;
}

MainsDetector::MainsDetector(const ModelDescription& model) : model_(model) {}

// A frame's rows as deviations from its mean, against the cosine and sine of each mains' light
// at the rows' mid-exposure times; none for a dark or clipped frame.
std::optional<MainsDetector::Part> MainsDetector::partOf(const std::array<double, 48>& rowMeans,
                                                         double startUs, double durationUs) const {
    const double black = static_cast<double>(model_.blackLevel);
    const double range = static_cast<double>(kSampleMax) - black;
    double mean = 0.0;
    for (double r : rowMeans) {
        mean += (r - black) / kRows;
    }
    if (mean < 0.01 * range || mean > 0.9 * range) {
        return std::nullopt;
    }
    Part part;
    std::array<double, kRows> x{};
    for (size_t r = 0; r < kRows; ++r) {
        x[r] = (rowMeans[r] - black) / mean - 1.0;
    }
    detrend(x);
    const double rowUs = static_cast<double>(model_.activeLines) / kRows * model_.lineTimeUs;
    for (size_t k = 0; k < 2; ++k) {
        const double w = 2.0 * kPi * 2.0 * kMains[k] * 1e-6;
        std::array<double, kRows> c{};
        std::array<double, kRows> s{};
        for (size_t r = 0; r < kRows; ++r) {
            const double t = startUs + r * rowUs + durationUs / 2.0;
            c[r] = std::cos(w * t);
            s[r] = std::sin(w * t);
        }
        detrend(c);
        detrend(s);
        for (size_t r = 0; r < kRows; ++r) {
            part.cc[k][0] += c[r] * c[r];
            part.cc[k][1] += c[r] * s[r];
            part.cc[k][2] += s[r] * s[r];
            part.xb[k][0] += x[r] * c[r];
            part.xb[k][1] += x[r] * s[r];
        }
    }
    for (double v : x) {
        part.xx += v * v;
    }
    part.rows = kRows - 2;
    return part;
}

std::optional<MainsDetection> MainsDetector::frame(const std::array<double, 48>& rowMeans,
                                                   double startUs, double durationUs) {
    const std::optional<Part> part = partOf(rowMeans, startUs, durationUs);
    if (!part) {
        return std::nullopt;
    }
    frames_.push_back(*part);
    if (frames_.size() > kWindow) {
        frames_.pop_front();
    }
    if (frames_.size() < kWindow) {
        return std::nullopt;
    }
    Part sum;
    for (const Part& p : frames_) {
        sum.add(p);
    }
    const Fit fits[2] = {fitOf(sum, 0), fitOf(sum, 1)};
    const size_t best = fits[1].explained > fits[0].explained ? 1 : 0;
    const Fit& f = fits[best];
    if (f.amplitude < kMinAmplitude || f.amplitude < kMinSignificance * f.standardError ||
        f.explained < 2.0 * fits[1 - best].explained) {
        return std::nullopt;
    }
    return MainsDetection{kMains[best], f.amplitude};
}

}  // namespace sensorhost::sim
