// SPDX-License-Identifier: Apache-2.0
// Scenes, their timelines and the noise generator.
#include "sim/scene.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "host/io/host_error.h"
#include "sim/draw_lanes.h"

namespace sensorhost::sim {

namespace {

// The state x is advanced in place, so calls on the same variable give successive words. The sum
// and products wrap modulo 2^64, which unsigned arithmetic defines.
uint64_t splitmix64(uint64_t& x) {
    uint64_t z = (x += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// k must lie in 1 to 63: with 0 the right shift would be by 64, which is undefined. The callers
// pass 7 and 45.
uint64_t rotl(uint64_t x, int k) {
    return (x << k) | (x >> (64 - k));
}

// A decimal number ("+3", "-0.5", "1e-2"): strtod alone would also take hex, "inf", "nan" and
// leading blanks.
double numberText(const std::string& text, const std::string& what) {
    char* end = nullptr;
    const bool decimal = !text.empty() &&
                         text.find_first_not_of("0123456789.eE+-") == std::string::npos &&
                         text.find_first_of("0123456789") != std::string::npos;
    const double v = decimal ? std::strtod(text.c_str(), &end) : 0.0;
    // The character filter alone would let "1-2" through; strtod stops after the 1, so end falls
    // short of the text and it is refused. "1e999" is read whole but overflows to infinity, which
    // isfinite catches. end is still null when decimal is false, and the first test keeps it from
    // being compared.
    if (!decimal || end != text.c_str() + text.size() || !std::isfinite(v)) {
        throw HostError(fmt::format("{}: \"{}\" is not a number", what, clippedText(text)));
    }
    return v;
}

// A frame number in decimal digits only, as --mode-steps and --fault take them: "0x10" or
// "1e2" is refused, not read as 16 or 100.
uint32_t frameText(const std::string& text, const std::string& what) {
    // The length is tested before std::stoul runs, so at most nine digits reach it and it cannot
    // overflow. Leading zeros count towards the length: "000000007" is 7, one more zero is
    // refused.
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos || std::stoul(text) > 100000000) {
        throw HostError(fmt::format("{}: \"{}\" is not a frame number (decimal, 0 to 100000000)",
                                    what, clippedText(text)));
    }
    return static_cast<uint32_t>(std::stoul(text));
}

constexpr double kPi = 3.14159265358979323846;

void checkCct(double cct, const std::string& what) {
    // Written as a negated range so that a NaN, which fails both comparisons, is refused too.
    if (!(cct >= kMinSceneCct && cct <= kMaxSceneCct)) {
        throw HostError(fmt::format("{}: a colour temperature of {} to {} K, not {}", what,
                                    kMinSceneCct, kMaxSceneCct, cct));
    }
}

}  // namespace

Random::Random(uint64_t seed) {
    // seed is the constructor's own copy and serves as the running splitmix64 state. Its four
    // successive states differ and the mixing is one-to-one, so at most one word can be zero. The
    // state is therefore never all zero, from which next() would return 0 for ever.
    for (auto& word : s_) {
        word = splitmix64(seed);
    }
}

uint64_t Random::next() {
    // The result and t both come from s_[1] as it was before this step, so they must be taken
    // before the exclusive-ors below change it. Reordering any of these lines changes the sequence
    // a seed gives.
    const uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
}

// The sum is bounded, so the value is too: (0 - 131070) * sqrt(3) / 65536 is about -3.46 and the
// largest sum gives +3.46. No draw lies further out, unlike a true normal. One call uses exactly
// one next().
double Random::normal() {
    // Four 16-bit uniforms from one draw: their sum has variance 4/12, scaled to 1.
    return (static_cast<double>(uniformSum(next())) - kNormalCentre) * kNormalScale;
}

void Random::fill(uint64_t* out, size_t count) {
    // A true return ends the call, so drawInLanes must then have written all the draws and moved
    // s_ past them. On false the loop below starts from s_ as it stands.
    if (drawInLanes(s_, out, count)) {
        return;
    }
    // The state in locals, so that the loop keeps it in registers.
    uint64_t s0 = s_[0], s1 = s_[1], s2 = s_[2], s3 = s_[3];
    // The same recurrence as next(), on the local copies. The two must change together, or a
    // filled buffer would no longer match single draws. The parameter out hides the outer pointer
    // of that name.
    auto step = [&](uint64_t& out) {
        out = rotl(s1 * 5, 7) * 9;
        const uint64_t t = s1 << 17;
        s2 ^= s0;
        s3 ^= s1;
        s1 ^= s2;
        s0 ^= s3;
        s2 ^= t;
        s3 = rotl(s3, 45);
    };
    size_t i = 0;
    // Whole groups of four first, then the remainder one by one: a count of 10 takes two groups
    // and two single steps, and 0 takes neither loop.
    for (; i + 4 <= count; i += 4) {
        step(out[i]);
        step(out[i + 1]);
        step(out[i + 2]);
        step(out[i + 3]);
    }
    for (; i < count; ++i) {
        step(out[i]);
    }
    // Without this write-back the next fill() or next() would repeat the draws just given.
    s_ = {s0, s1, s2, s3};
}

void parseScenePattern(const std::string& text, SceneDescription& scene) {
    const size_t colon = text.find(':');
    // With no colon, colon is npos and substr takes the whole text, so a bare "flat" is accepted
    // and leaves scene.level as it was. "flat:" is refused, because numberText takes no empty
    // text.
    const std::string kind = text.substr(0, colon);
    if (kind != "flat" && kind != "gradient") {
        throw HostError(
                fmt::format("--scene: \"{}\" is not flat:LEVEL, gradient:LEVEL or png:FILE[:LEVEL]",
                            clippedText(text)));
    }
    scene.pattern = kind;
    if (colon != std::string::npos) {
        scene.level = numberText(text.substr(colon + 1), "--scene");
        if (!(scene.level > 0.0) || scene.level > 1e6) {
            throw HostError("--scene: the level must be above 0 and at most 1e6");
        }
    }
}

// Grid cell (gx, gy) averages the picture's x in [gx w / 64, (gx + 1) w / 64) and y likewise
// over 48, each range at least one sample wide (a small picture's samples serve several cells).
// The sums are of integers below 2^53, so any order of adding gives the same doubles.
SceneImageGrid::SceneImageGrid(uint32_t width, uint32_t height)
    : width_(width), height_(height), sums_(size_t{kWidth} * kHeight, 0.0) {
    if (width == 0 || height == 0) {
        throw HostError("--scene: the picture is empty");
    }
    // The products are formed in 64 bits so that a large width cannot wrap. For width 100, column
    // 1 covers x from 100 / 64 = 1 up to 200 / 64 = 3, so samples 1 and 2. For width 32, columns 0
    // and 1 both come out as sample 0 alone. The last start is below width, so the forced minimum
    // of one sample stays inside the row.
    for (uint32_t gx = 0; gx < kWidth; ++gx) {
        const uint32_t x0 = static_cast<uint32_t>(uint64_t{gx} * width / kWidth);
        columnStart_.push_back(x0);
        columnEnd_.push_back(
                std::max(x0 + 1, static_cast<uint32_t>(uint64_t{gx + 1} * width / kWidth)));
    }
}

// values must hold width_ samples. Just the number of calls is counted, not which y they named, so
// the caller has to give each row once for the count in finish() to mean a complete picture.
void SceneImageGrid::addRow(uint32_t y, const uint16_t* values) {
    ++rows_;
    for (uint32_t gy = 0; gy < kHeight; ++gy) {
        const uint32_t y0 = static_cast<uint32_t>(uint64_t{gy} * height_ / kHeight);
        const uint32_t y1 =
                std::max(y0 + 1, static_cast<uint32_t>(uint64_t{gy + 1} * height_ / kHeight));
        // The scan goes on after a match, because a picture lower than 48 rows feeds one row to
        // several grid rows: at height 24, row 0 belongs to grid rows 0 and 1.
        if (y < y0 || y >= y1) {
            continue;
        }
        for (uint32_t gx = 0; gx < kWidth; ++gx) {
            double sum = 0.0;
            for (uint32_t x = columnStart_[gx]; x < columnEnd_[gx]; ++x) {
                sum += values[x];
            }
            sums_[gy * kWidth + gx] += sum;
        }
    }
}

void SceneImageGrid::finish(SceneDescription& scene) {
    if (rows_ != height_) {
        throw HostError("--scene: the picture is cut short");
    }
    std::vector<double> grid(sums_.size(), 0.0);
    double total = 0.0;
    for (uint32_t gy = 0; gy < kHeight; ++gy) {
        // These bounds must be computed exactly as in addRow, since y1 - y0 is the number of rows
        // that were summed into the cell.
        const uint32_t y0 = static_cast<uint32_t>(uint64_t{gy} * height_ / kHeight);
        const uint32_t y1 =
                std::max(y0 + 1, static_cast<uint32_t>(uint64_t{gy + 1} * height_ / kHeight));
        for (uint32_t gx = 0; gx < kWidth; ++gx) {
            const size_t i = gy * kWidth + gx;
            // Each cell is divided by its own sample count, as neighbours can differ: at width
            // 100, column 0 covers one sample and column 1 covers two.
            grid[i] = sums_[i] / ((y1 - y0) * (columnEnd_[gx] - columnStart_[gx]));
            total += grid[i];
        }
    }
    const double mean = total / grid.size();
    // Samples are unsigned, so a mean of 0 means that every cell is 0. Refusing it here keeps the
    // scaling below from dividing by zero.
    if (!(mean > 0.0)) {
        throw HostError("--scene: the picture is black");
    }
    for (double& v : grid) {
        v /= mean;
    }
    // The scene is touched only after both checks have passed, so a refused picture leaves it
    // unchanged. The level is not set here: the grid holds relative light only.
    scene.pattern = "image";
    scene.image = std::move(grid);
}

void setSceneImage(SceneDescription& scene, uint32_t width, uint32_t height,
                   const std::vector<uint16_t>& values) {
    // The product is taken in size_t so that it is compared at full width. The match in size is
    // what keeps each row pointer passed to addRow below within the vector.
    if (width == 0 || height == 0 || values.size() != size_t{width} * height) {
        throw HostError("--scene: the picture is empty");
    }
    SceneImageGrid grid(width, height);
    for (uint32_t y = 0; y < height; ++y) {
        grid.addRow(y, values.data() + size_t{y} * width);
    }
    grid.finish(scene);
}

// Either syntax fills the same list of steps, and the limits on EV, temperature and frame order
// are then checked once for both. Empty text gives an empty list, a scene that does not change.
std::vector<SceneStep> parseSceneSteps(const std::string& text) {
    std::vector<SceneStep> steps;
    const std::string what = "--scene-steps";
    const size_t first = text.find_first_not_of(" \t\n");
    // Leading blanks are skipped only to look for the bracket. In the comma form they stay in the
    // item, and frameText refuses them.
    if (first != std::string::npos && text[first] == '[') {
        const Json j = parseJsonText(text, what);
        for (size_t i = 0; i < j.size(); ++i) {
            const std::string at = fmt::format("{}[{}]", what, i);
            // A step changes either brightness or colour. The presence of "cct" decides which
            // field is read, and an object with both is refused, so the other member keeps its 0.
            const bool cct = j[i].is_object() && hasField(j[i], "cct");
            const char* value = cct ? "cct" : "ev";
            if (!j[i].is_object() || !hasField(j[i], "frame") || !hasField(j[i], value) ||
                !j[i].at(value).is_number() || (cct && hasField(j[i], "ev"))) {
                throw HostError(at + ": expected {\"frame\", \"ev\" or \"cct\", \"ramp\"}");
            }
            SceneStep s;
            s.frame = uintField(j[i], "frame", 100000000, at);
            (cct ? s.cct : s.ev) = j[i].at(value).get<double>();
            s.ramp = uintFieldOr(j[i], "ramp", 0, 100000, at);
            steps.push_back(s);
        }
    } else {
        size_t start = 0;
        // start may equal the text's length: after the trailing comma of "0:0," the item is empty,
        // has no colon and is refused rather than ignored.
        while (start <= text.size() && !text.empty()) {
            const size_t comma = text.find(',', start);
            const std::string item = text.substr(
                    start, comma == std::string::npos ? std::string::npos : comma - start);
            const size_t colon = item.find(':');
            if (colon == std::string::npos) {
                throw HostError(
                        fmt::format("{}: \"{}\" is not FRAME:EV[/RAMP]", what, clippedText(item)));
            }
            SceneStep s;
            s.frame = frameText(item.substr(0, colon), what);
            std::string ev = item.substr(colon + 1);
            const size_t slash = ev.find('/');
            // For "100:+3/20" the frame is 100 and ev is "+3/20": the ramp 20 is cut off first,
            // leaving "+3" for numberText, which would refuse the slash.
            if (slash != std::string::npos) {
                s.ramp = frameText(ev.substr(slash + 1), what);
                ev = ev.substr(0, slash);
            }
            if (ev.rfind("cct=", 0) == 0) {
                s.cct = numberText(ev.substr(4), what);
            } else {
                s.ev = numberText(ev, what);
            }
            steps.push_back(s);
            if (comma == std::string::npos) {
                break;
            }
            start = comma + 1;
        }
    }
    double ev = 0.0;
    for (size_t i = 0; i < steps.size(); ++i) {
        if (!(std::fabs(steps[i].ev) <= kMaxSceneStepEv)) {
            throw HostError(fmt::format("{}: a change of at most {} EV", what, kMaxSceneStepEv));
        }
        if (steps[i].cct != 0.0) {
            checkCct(steps[i].cct, what);
        }
        // Strictly increasing frames let sceneEv stop at the first step still to come, and keep
        // the starts from phaseStarts distinct.
        if (i > 0 && steps[i].frame <= steps[i - 1].frame) {
            throw HostError(what + ": frames must increase");
        }
        // The running sum is where the scene stands once the step is done (a ramp passes only
        // values between): bounded, the scene's level stays a finite number.
        ev += steps[i].ev;
        // Steps within their own limit can still add up too far: "100:+30,200:+20" reaches 50 EV
        // and is refused at frame 200.
        if (std::fabs(ev) > kMaxSceneEv) {
            throw HostError(
                    fmt::format("{}: the steps reach {:+g} EV at frame {}; the scene "
                                "stays within {} EV of its level",
                                what, ev, steps[i].frame, kMaxSceneEv));
        }
    }
    return steps;
}

void parseSceneCct(double cct, SceneDescription& scene) {
    checkCct(cct, "--cct");
    scene.cct = cct;
    // Set even when the value equals the default of 6500, so that a temperature asked for can be
    // told from one left alone.
    scene.cctGiven = true;
}

void parseFlicker(const std::string& text, SceneDescription& scene) {
    const size_t colon = text.find(':');
    scene.flickerHz = numberText(text.substr(0, colon), "--flicker");
    // The frequency alone, as in "50", takes an amplitude of 0.2.
    scene.flickerAmplitude =
            colon == std::string::npos ? 0.2 : numberText(text.substr(colon + 1), "--flicker");
    // Both frequencies are exact as doubles, so plain comparison works, and "5e1" passes as 50. A
    // frequency of 0 is refused here; no flicker is the state of a scene for which this was never
    // called.
    if (scene.flickerHz != 50.0 && scene.flickerHz != 60.0) {
        throw HostError("--flicker: mains of 50 or 60 Hz");
    }
    // An amplitude of at most 1 keeps 1 + a cos(...) from going below zero, so the light is never
    // negative.
    if (!(scene.flickerAmplitude >= 0.0 && scene.flickerAmplitude <= 1.0)) {
        throw HostError("--flicker: an amplitude from 0 to 1");
    }
}

// Steps are changes, not absolute values, so the brightness is the sum of those begun by this
// frame. Colour steps add their ev of 0.
double sceneEv(const SceneDescription& scene, uint32_t frame) {
    double ev = 0.0;
    for (const SceneStep& s : scene.steps) {
        if (frame < s.frame) {
            break;
        }
        if (s.ramp == 0 || frame >= s.frame + s.ramp) {
            ev += s.ev;
        } else {
            // The ramp starts moving on its first frame and is complete at s.frame + s.ramp, hence
            // the + 1 above and below. A step of +3 EV at frame 100 with ramp 2 gives +1 at 100,
            // +2 at 101 and the full +3 from 102.
            ev += s.ev * static_cast<double>(frame - s.frame + 1) / (s.ramp + 1);
        }
    }
    return ev;
}

std::vector<uint32_t> phaseStarts(const SceneDescription& scene) {
    std::vector<uint32_t> starts{0};
    for (const SceneStep& s : scene.steps) {
        // Frame 0 already opens the first phase, so a step there adds no second start. A step that
        // changes neither brightness nor colour opens none.
        if (s.frame > 0 && (s.ev != 0.0 || s.cct != 0.0)) {
            starts.push_back(s.frame);
        }
    }
    return starts;
}

double sceneLevel(const SceneDescription& scene, uint32_t frame) {
    // One EV doubles the light: a level of 0.1 at +3 EV becomes 0.8.
    return scene.level * std::exp2(sceneEv(scene, frame));
}

double patternAt(const SceneDescription& scene, uint32_t x, uint32_t y) {
    // The size test guards the index below; an "image" scene without its full grid falls through
    // to 1.0. x must be below 64 and y below 48, which is not checked here.
    if (scene.pattern == "image" && scene.image.size() == 64 * 48) {
        return scene.image[y * 64 + x];
    }
    // Both factors average 1 over the grid, one running from 0.25 to 1.75 across and the other
    // from 1.05 to 0.95 down, so the pattern's mean stays 1 and the level remains the mean light.
    if (scene.pattern == "gradient") {
        // Left to right from a quarter to 1.75 times the mean, a little darker at the bottom.
        return (0.25 + 1.5 * x / 63.0) * (1.05 - 0.1 * y / 47.0);
    }
    return 1.0;
}

double flickerFactor(const SceneDescription& scene, double startUs, double durationUs) {
    if (scene.flickerHz == 0.0 || scene.flickerAmplitude == 0.0) {
        return 1.0;
    }
    // Light follows the square of the mains: 1 + a cos(2 pi 2f t), integrated over the exposure.
    const double w = 2.0 * kPi * 2.0 * scene.flickerHz * 1e-6;
    // The limit for a vanishing exposure is the light at that instant; the mean below would divide
    // by zero.
    if (durationUs <= 0.0) {
        return 1.0 + scene.flickerAmplitude * std::cos(w * startUs);
    }
    // The mean of the cosine over the exposure. At 50 Hz a 10000 us exposure covers a whole period
    // and the sines cancel, giving a factor of 1. One of 2500 us from time 0 gives 1 / 1.571 =
    // 0.637, so amplitude 0.2 yields about 1.127.
    const double integral =
            (std::sin(w * (startUs + durationUs)) - std::sin(w * startUs)) / (w * durationUs);
    return 1.0 + scene.flickerAmplitude * integral;
}

}  // namespace sensorhost::sim
