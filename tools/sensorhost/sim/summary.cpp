// SPDX-License-Identifier: Apache-2.0
// The summary of a closed-loop run: per scene phase how soon the level settled, by how much it
// overshot, how steady the codes and the registers stayed, and how close what the sensor
// realised came to what was asked; the realised 3HDR ratios.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "sim/simulation.h"

namespace sensorhost::sim {

namespace {

// The level is settled once it stays within this of the target to the phase's end.
constexpr double kSettleBand = 0.05;
// Codes, gains and banding are judged over the last frames of a phase.
constexpr size_t kTailFrames = 30;
// The ISP's residual is single precision: its rounding, relative.
constexpr double kRounding = 1e-6;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

bool within(const FrameFacts& f, double target) {
    return f.measured && std::fabs(*f.measured - target) <= kSettleBand * target;
}

// A phase's frames, first to last, and where its level settled (last + 1: it did not).
struct PhaseSpan {
    size_t first = 0;
    size_t last = 0;
    size_t settleAt = 0;
    bool settled() const { return settleAt <= last; }
    // The frames the steady figures are judged on: the settled ones, else the last 30.
    size_t steadyFirst() const {
        return settled() ? settleAt : last + 1 - std::min(kTailFrames, last + 1 - first);
    }
    size_t tailFirst() const { return last + 1 - std::min(kTailFrames, last + 1 - first); }
};

std::vector<PhaseSpan> phaseSpans(const SimRun& run, double target) {
    std::vector<PhaseSpan> spans;
    for (size_t p = 0; p < run.phaseStarts.size(); ++p) {
        PhaseSpan s;
        s.first = run.phaseStarts[p];
        if (s.first >= run.frames.size()) {
            break;
        }
        s.last = p + 1 < run.phaseStarts.size()
                         ? std::min<size_t>(run.phaseStarts[p + 1], run.frames.size()) - 1
                         : run.frames.size() - 1;
        // The first measured frame from which every measured frame to the phase's end lies
        // within the band; a frame without statistics is neither in nor out.
        s.settleAt = s.last + 1;
        for (size_t f = s.last + 1; f-- > s.first;) {
            if (!run.frames[f].measured) {
                continue;
            }
            if (!within(run.frames[f], target)) {
                break;
            }
            s.settleAt = f;
        }
        spans.push_back(s);
    }
    return spans;
}

// How the level moved about the target once it first reached the band: the exits from the
// band, and over the phase's tail the sign changes of the error, its dominant period (twice
// the mean distance between sign changes) and the level's half peak-to-peak over the target.
struct Oscillation {
    size_t bandExits = 0;
    size_t tailExits = 0;
    size_t signChanges = 0;
    std::optional<double> period;
    double amplitude = 0.0;
    size_t withoutStatistics = 0;
};

// The lag (2 .. half the samples) at which the samples' autocorrelation peaks highest, when it
// is clearly periodic (a correlation above one half).
std::optional<double> dominantPeriod(const std::vector<double>& x) {
    if (x.size() < 6) {
        return std::nullopt;
    }
    double mean = 0.0;
    for (double v : x) {
        mean += v;
    }
    mean /= x.size();
    double energy = 0.0;
    for (double v : x) {
        energy += (v - mean) * (v - mean);
    }
    if (!(energy > 0.0)) {
        return std::nullopt;
    }
    std::optional<double> best;
    double bestR = 0.5;
    for (size_t lag = 2; lag <= x.size() / 2; ++lag) {
        double r = 0.0;
        for (size_t i = 0; i + lag < x.size(); ++i) {
            r += (x[i] - mean) * (x[i + lag] - mean);
        }
        r /= energy * static_cast<double>(x.size() - lag) / x.size();
        if (r > bestR) {
            bestR = r;
            best = static_cast<double>(lag);
        }
    }
    return best;
}

Oscillation oscillationOf(const SimRun& run, const PhaseSpan& s, double target) {
    Oscillation o;
    bool entered = false;
    bool in = false;
    for (size_t f = s.first; f <= s.last; ++f) {
        const FrameFacts& x = run.frames[f];
        if (!x.measured) {
            ++o.withoutStatistics;
            continue;
        }
        const bool now = within(x, target);
        if (entered && in && !now) {
            ++o.bandExits;
            o.tailExits += f >= s.tailFirst() ? 1 : 0;
        }
        entered = entered || now;
        in = now;
    }
    std::optional<bool> above;
    std::vector<double> tail;  // a frame without statistics at the tail's mean so far
    double lo = 0.0;
    double hi = 0.0;
    for (size_t f = s.tailFirst(); f <= s.last; ++f) {
        const auto& m = run.frames[f].measured;
        if (!m) {
            tail.push_back(tail.empty() ? target : tail.back());
            continue;
        }
        lo = above ? std::min(lo, *m) : *m;
        hi = above ? std::max(hi, *m) : *m;
        const bool now = *m > target;
        o.signChanges += above && *above != now ? 1 : 0;
        above = now;
        tail.push_back(*m);
    }
    o.period = dominantPeriod(tail);
    o.amplitude = (hi - lo) / 2.0 / target;
    return o;
}

// What holds a phase that did not settle: the controller's limit, or a frame the sensor cannot
// read, on every measured frame of its tail; "" when none does.
std::string limitOf(const SimRun& run, const PhaseSpan& s) {
    constexpr double kClipped = 0.97;
    constexpr double kBlack = 0.002;
    std::string held;
    for (size_t f = s.tailFirst(); f <= s.last; ++f) {
        const FrameFacts& x = run.frames[f];
        std::string now = x.limit;
        if (x.measured && *x.measured >= kClipped) {
            now = "clipped";
        } else if (x.measured && *x.measured <= kBlack && now.empty()) {
            now = "black";
        }
        if (now.empty() || (f > s.tailFirst() && now != held)) {
            return "";
        }
        held = now;
    }
    return held;
}

// The level's distance from the target while the scene ramps: RMS and worst, relative.
Json rampTracking(const SimRun& run, const PhaseSpan& s, double target) {
    double sum = 0.0;
    double worst = 0.0;
    size_t n = 0;
    for (size_t f = s.first; f <= s.last; ++f) {
        const FrameFacts& x = run.frames[f];
        if (x.inRamp && x.measured) {
            const double e = (*x.measured - target) / target;
            sum += e * e;
            worst = std::fabs(e) > std::fabs(worst) ? e : worst;
            ++n;
        }
    }
    if (n == 0) {
        return nullptr;
    }
    return Json::object({{"frames", n}, {"rms", std::sqrt(sum / n)}, {"worst", worst}});
}

double medianTailLevel(const SimRun& run, const PhaseSpan& s) {
    std::vector<double> levels;
    for (size_t f = s.tailFirst(); f <= s.last; ++f) {
        if (run.frames[f].measured) {
            levels.push_back(*run.frames[f].measured);
        }
    }
    return levels.empty() ? 0.0 : median(levels);
}

// How far the level went past the target on the far side of where it began.
double overshootOf(const SimRun& run, const PhaseSpan& s, double target) {
    double overshoot = 0.0;
    std::optional<double> start;
    for (size_t f = s.first; f <= s.last; ++f) {
        const auto& m = run.frames[f].measured;
        if (!m) {
            continue;
        }
        if (!start) {
            start = *m;
            continue;
        }
        const double past = *start < target ? (*m - target) / target : (target - *m) / target;
        overshoot = std::max(overshoot, past);
    }
    return overshoot;
}

// Max - min over the phase's tail of every value the map names at the phase's last frame.
template <typename Value>
Json peakToPeak(const SimRun& run, const PhaseSpan& s,
                const std::map<std::string, Value> FrameFacts::*values) {
    Json peak = Json::object();
    for (const auto& [name, value] : run.frames[s.last].*values) {
        Value lo = value;
        Value hi = value;
        for (size_t f = s.tailFirst(); f <= s.last; ++f) {
            const auto& m = run.frames[f].*values;
            const auto it = m.find(name);
            if (it != m.end()) {
                lo = std::min(lo, it->second);
                hi = std::max(hi, it->second);
            }
        }
        peak[name] = hi - lo;
    }
    return peak;
}

// Realised over requested exposure on the phase's steady frames: median, worst and its frame.
Json realisedOverRequested(const SimRun& run, const PhaseSpan& s) {
    std::vector<double> ratios;
    double worst = 1.0;
    size_t worstFrame = 0;
    for (size_t f = s.steadyFirst(); f <= s.last; ++f) {
        const FrameFacts& x = run.frames[f];
        if (!x.requestedExposure || !(*x.requestedExposure > 0.0)) {
            continue;
        }
        const double ratio = x.realisedExposure / *x.requestedExposure;
        ratios.push_back(ratio);
        if (std::fabs(ratio - 1.0) >= std::fabs(worst - 1.0)) {
            worst = ratio;
            worstFrame = f;
        }
    }
    if (ratios.empty()) {
        return nullptr;
    }
    return Json::object({{"median", median(ratios)},
                         {"worst", worst},
                         {"worstFrame", worstFrame},
                         {"frames", ratios.size()}});
}

// A phase's state: settled (in the band to its end, not leaving it in its tail and not
// swinging in it), hunting (leaving the band again in the tail, or swinging about the target by
// half the band or more with a period, inside the band or not), unreachable (a limit holds) or
// not settled.
std::string stateOf(const PhaseSpan& s, const Oscillation& o, const std::string& limit) {
    const bool swinging = o.period && o.amplitude >= kSettleBand / 2;
    // Inside the band a swing counts once it has turned about the target two full cycles,
    // so that the approach to the target is not taken for one.
    if (s.settled() && o.tailExits == 0 && !(swinging && o.signChanges >= 4)) {
        return "settled";
    }
    if (o.tailExits > 0 || swinging) {
        return "hunting";
    }
    return limit.empty() ? "not settled" : "unreachable";
}

// The white balance's figures, on a run that balances it.
Json awbOf(const SimRun& run, const PhaseSpan& s) {
    std::vector<AwbFacts> facts;
    std::vector<double> starts;
    for (size_t f = s.first; f <= s.last; ++f) {
        if (!run.frames[f].awb) {
            return nullptr;
        }
        facts.push_back(*run.frames[f].awb);
        starts.push_back(run.frames[f].startUs);
    }
    return awbPhaseJson(facts, starts, kTailFrames, AwbOptions{});
}

Json phaseJson(const SimRun& run, const PhaseSpan& s, double target) {
    std::vector<double> banding;
    for (size_t f = s.tailFirst(); f <= s.last; ++f) {
        banding.push_back(run.frames[f].banding);
    }
    const Oscillation o = oscillationOf(run, s, target);
    const std::string limit = limitOf(run, s);
    const std::string state = stateOf(s, o, limit);
    const bool settled = state == "settled";
    Json phase = Json::object();
    phase["firstFrame"] = s.first;
    phase["lastFrame"] = s.last;
    phase["settled"] = settled;
    phase["state"] = state;
    phase["limit"] = state == "unreachable" ? Json(limit) : Json();
    phase["levelReached"] = medianTailLevel(run, s);
    // Frames without statistics are neither in nor out of the band, and not counted to the
    // settle either, in frames or in the frames' time.
    size_t settleFrames = 0;
    double settleUs = 0.0;
    for (size_t f = s.first; settled && f < s.settleAt; ++f) {
        if (run.frames[f].measured) {
            settleFrames += 1;
            settleUs += run.frames[f + 1].startUs - run.frames[f].startUs;
        }
    }
    phase["settleFrames"] = settled ? Json(settleFrames) : Json();
    phase["settleMs"] = settled ? Json(settleUs / 1000.0) : Json();
    phase["framesWithoutStatistics"] = o.withoutStatistics;
    phase["framesExtended"] =
            std::count_if(run.frames.begin() + static_cast<std::ptrdiff_t>(s.first),
                          run.frames.begin() + static_cast<std::ptrdiff_t>(s.last) + 1,
                          [](const FrameFacts& x) { return x.frameExtended; });
    phase["bandExits"] = o.bandExits;
    phase["signChanges"] = o.signChanges;
    // A period only where the level swings by half the band or more: not the noise's.
    phase["period"] = o.period && o.amplitude >= kSettleBand / 2 ? Json(*o.period) : Json();
    phase["amplitude"] = o.amplitude;
    phase["overshoot"] = overshootOf(run, s, target);
    phase["peakToPeak"] = peakToPeak(run, s, &FrameFacts::codes);
    phase["realisedPeakToPeak"] = peakToPeak(run, s, &FrameFacts::realisedValues);
    phase["realisedOverRequested"] = realisedOverRequested(run, s);
    phase["flickerBanding"] = banding.empty() ? Json() : Json(median(banding));
    phase["ramp"] = rampTracking(run, s, target);
    phase["awb"] = awbOf(run, s);
    return phase;
}

Json ratiosJson(const SimRun& run, const SimOptions& o, const std::vector<PhaseSpan>& spans) {
    std::vector<double> settledB;
    std::vector<double> settledC;
    std::vector<double> askedB;
    std::vector<double> askedC;
    for (const PhaseSpan& s : spans) {
        for (size_t f = s.settleAt; f <= s.last; ++f) {
            const FrameFacts& x = run.frames[f];
            if (x.ratioB && x.ratioC) {
                settledB.push_back(*x.ratioB);
                settledC.push_back(*x.ratioC);
            }
            if (x.requestedRatioB && x.requestedRatioC) {
                askedB.push_back(*x.requestedRatioB);
                askedC.push_back(*x.requestedRatioC);
            }
        }
    }
    Json ratios = Json::object();
    const bool anyHdr = std::any_of(run.frames.begin(), run.frames.end(),
                                    [](const FrameFacts& f) { return f.threeExposures; });
    if (!anyHdr) {
        ratios["b"] = nullptr;
        ratios["c"] = nullptr;
        return ratios;
    }
    // Steered ratios: the median of those asked on the settled frames.
    ratios["b"] = Json::object({{"requested", askedB.empty() ? o.ratioB : median(askedB)},
                                {"realised", settledB.empty() ? Json() : Json(median(settledB))}});
    ratios["c"] = Json::object({{"requested", askedC.empty() ? o.ratioC : median(askedC)},
                                {"realised", settledC.empty() ? Json() : Json(median(settledC))}});
    return ratios;
}

}  // namespace

Json summaryJson(const SimRun& run, const SimOptions& o) {
    const double target = o.controller.target;
    const std::vector<PhaseSpan> spans = phaseSpans(run, target);
    Json out = Json::object();
    out["frames"] = run.frames.size();
    Json phases = Json::array();
    bool allSettled = true;
    for (const PhaseSpan& s : spans) {
        phases.push_back(phaseJson(run, s, target));
        allSettled = allSettled && phases.back().at("settled").get<bool>();
    }
    out["settled"] = allSettled;
    out["phases"] = phases;
    out["ratios"] = ratiosJson(run, o, spans);
    Json modeSwitches = Json::array();
    for (uint32_t f : run.modeSwitchFrames) {
        modeSwitches.push_back(f);
    }
    out["modeSwitches"] = modeSwitches;
    Json faults = Json::array();
    for (const Fault& f : o.faults) {
        faults.push_back(f.text);
    }
    out["faults"] = faults;
    if (o.antibandingAuto) {
        Json switches = Json::array();
        for (const AntibandingSwitch& s : run.antibandingSwitches) {
            switches.push_back(
                    Json::object({{"frame", s.frame}, {"hz", s.hz}, {"amplitude", s.amplitude}}));
        }
        out["antibanding"] = Json::object(
                {{"mode", "auto"},
                 {"hz", run.antibandingSwitches.empty() ? Json()
                                                        : Json(run.antibandingSwitches.back().hz)},
                 {"switches", switches}});
    }
    return out;
}

bool settledWithin(const Json& summary, uint32_t frames) {
    for (const Json& p : summary.at("phases")) {
        if (!p.at("settled").get<bool>() || p.at("settleFrames").get<uint32_t>() > frames) {
            return false;
        }
        // The white balance, where it runs, settles within the same frames.
        const Json& awb = p.at("awb");
        if (!awb.is_null() &&
            (awb.at("settleFrames").is_null() || awb.at("settleFrames").get<uint32_t>() > frames)) {
            return false;
        }
    }
    return true;
}

std::string realisedMismatch(const SimRun& run, const SimOptions& o, double tolerance) {
    for (const PhaseSpan& s : phaseSpans(run, o.controller.target)) {
        for (size_t f = s.steadyFirst(); f <= s.last; ++f) {
            const FrameFacts& x = run.frames[f];
            if (x.requestedExposure && *x.requestedExposure > 0.0) {
                // Codes round down, so quantisation explains a shortfall, never an excess.
                const double ratio = x.realisedExposure / *x.requestedExposure;
                if (ratio - 1.0 > tolerance + kRounding ||
                    1.0 - ratio > tolerance + x.quantisation) {
                    return fmt::format(
                            "frame {}: the sensor realised an exposure of {:.6g} (lines x gain) "
                            "for a request of {:.6g}: {:.4f} of it",
                            f, x.realisedExposure, *x.requestedExposure, ratio);
                }
            }
            const std::optional<double>* realised[3] = {nullptr, &x.ratioB, &x.ratioC};
            const double requested[3] = {1.0, x.requestedRatioB.value_or(o.ratioB),
                                         x.requestedRatioC.value_or(o.ratioC)};
            for (size_t k = 1; k < 3; ++k) {
                if (*realised[k] && std::fabs(**realised[k] / requested[k] - 1.0) >
                                            tolerance + x.ratioQuantisation[k]) {
                    return fmt::format(
                            "frame {}: the sensor realised a 3HDR ratio {}/a of {:.6g} for a "
                            "request of {:.6g}",
                            f, k == 1 ? "b" : "c", **realised[k], requested[k]);
                }
            }
            // A code other than the one asked for is the list's fault, whatever its size.
            if (x.codeMismatch) {
                return fmt::format("frame {}: the sensor holds {}", f, *x.codeMismatch);
            }
        }
    }
    return "";
}

}  // namespace sensorhost::sim
