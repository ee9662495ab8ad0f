// SPDX-License-Identifier: Apache-2.0
// 3HDR ratio control.
#include "sim/ratio_control.h"

#include <algorithm>
#include <cmath>

namespace sensorhost::sim {

// Steers two exposure ratios in steps of stepEv: measured() filters the statistics, stepped()
// proposes each ratio, and the limits are applied last, with C capped by B. After a change,
// statistics are ignored until a frame that shows it.
RatioControl::RatioControl(const RatioControlTuning& tuning, double ratioB, double ratioC,
                           uint32_t framesToShow)
    : t_(tuning), b_(ratioB), c_(ratioC), framesToShow_(framesToShow) {
    if (t_.automatic) {
        // The fixed ratios are where the steering starts, within its limits.
        b_ = std::clamp(ratioB, t_.b.min, t_.b.max);
        c_ = std::clamp(ratioC, t_.c.min, std::min(t_.c.max, b_));
    }
}

// One ratio's step: shorter while it clips, else longer while `longer` asks, below the ratio that
// last clipped.
double RatioControl::stepped(size_t x, double ratio, double clipped, double clipLimit, bool longer,
                             double exposureA) {
    const double step = std::exp2(t_.stepEv);
    // Half a stop either way counts: a ceiling found at exposure 1000 is dropped above about 1414
    // or below about 707.
    if (ceiling_[x] && std::fabs(std::log2(exposureA / ceilingExposure_[x])) > 0.5) {
        ceiling_[x].reset();
    }
    if (clipped > clipLimit) {
        // With stepEv 0.25, clipping at 0.5 sets both the ceiling and the new ratio to about 0.42.
        ceiling_[x] = ratio / step;
        ceilingExposure_[x] = exposureA;
        return ratio / step;
    }
    // The tolerance absorbs rounding, so a ratio stepped down twice can climb back to its ceiling.
    if (longer && (!ceiling_[x] || ratio * step <= *ceiling_[x] * (1 + 1e-9))) {
        return ratio * step;
    }
    return ratio;
}

void RatioControl::measured(uint32_t frame, uint32_t now,
                            const std::array<std::optional<double>, 3>& clipped,
                            std::optional<double> levelC, double exposureA) {
    if (!t_.automatic || frame < shownFrom_ || !clipped[0] || !clipped[1] || !clipped[2] ||
        !levelC || !(exposureA > 0.0)) {
        return;
    }
    const double a = *clipped[0];
    // B lengthens only below a quarter of its clip limit (0.00125 by default), which leaves a band
    // where it holds still.
    double b = stepped(0, b_, *clipped[1], t_.clipB, a <= t_.clipA && *clipped[1] < t_.clipB / 4,
                       exposureA);
    double c = stepped(1, c_, *clipped[2], t_.clipC, *levelC < t_.shadowC, exposureA);
    b = std::clamp(b, t_.b.min, t_.b.max);
    c = std::clamp(c, t_.c.min, std::min(t_.c.max, b));
    if (b != b_ || c != c_) {
        b_ = b;
        c_ = c;
        shownFrom_ = now + framesToShow_;
    }
}

}  // namespace sensorhost::sim
