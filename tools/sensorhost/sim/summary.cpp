// SPDX-License-Identifier: Apache-2.0
// The summary of a closed-loop run: per scene phase how soon the level settled, by how much it
// overshot, how steady the codes stayed; the realised 3HDR ratios.
#include <algorithm>
#include <cmath>

#include "sim/simulation.h"

namespace sensorhost::sim {

namespace {

// The level is settled once it stays within this of the target to the phase's end.
constexpr double kSettleBand = 0.05;
// Codes, gains and banding are judged over the last frames of a phase.
constexpr size_t kTailFrames = 30;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

bool within(const FrameFacts& f, double target) {
    return f.measured && std::fabs(*f.measured - target) <= kSettleBand * target;
}

}  // namespace

Json summaryJson(const SimRun& run, const SimOptions& o) {
    const double target = o.controller.target;
    Json out = Json::object();
    out["frames"] = run.frames.size();
    Json phases = Json::array();
    bool allSettled = true;
    std::vector<double> settledB;
    std::vector<double> settledC;
    for (size_t p = 0; p < run.phaseStarts.size(); ++p) {
        const size_t first = run.phaseStarts[p];
        if (first >= run.frames.size()) {
            break;
        }
        const size_t last =
                p + 1 < run.phaseStarts.size()
                        ? std::min<size_t>(run.phaseStarts[p + 1], run.frames.size()) - 1
                        : run.frames.size() - 1;
        // The first frame from which every frame to the phase's end lies within the band.
        size_t settleAt = last + 1;
        for (size_t f = last + 1; f-- > first;) {
            if (!within(run.frames[f], target)) {
                break;
            }
            settleAt = f;
        }
        const bool settled = settleAt <= last;
        allSettled = allSettled && settled;
        // Overshoot: how far the level went past the target on the far side of where it began.
        double overshoot = 0.0;
        std::optional<double> start;
        for (size_t f = first; f <= last; ++f) {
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
        const size_t tailFirst = last + 1 - std::min(kTailFrames, last + 1 - first);
        Json peak = Json::object();
        for (const auto& [name, value] : run.frames[last].codes) {
            uint32_t lo = value;
            uint32_t hi = value;
            for (size_t f = tailFirst; f <= last; ++f) {
                const auto it = run.frames[f].codes.find(name);
                if (it != run.frames[f].codes.end()) {
                    lo = std::min(lo, it->second);
                    hi = std::max(hi, it->second);
                }
            }
            peak[name] = hi - lo;
        }
        std::vector<double> gainRatio;
        std::vector<double> banding;
        for (size_t f = tailFirst; f <= last; ++f) {
            if (run.frames[f].requestedGain > 0) {
                gainRatio.push_back(run.frames[f].deliveredGain / run.frames[f].requestedGain);
            }
            banding.push_back(run.frames[f].banding);
        }
        if (settled) {
            for (size_t f = settleAt; f <= last; ++f) {
                if (run.frames[f].ratioB && run.frames[f].ratioC) {
                    settledB.push_back(*run.frames[f].ratioB);
                    settledC.push_back(*run.frames[f].ratioC);
                }
            }
        }
        Json phase = Json::object();
        phase["firstFrame"] = first;
        phase["lastFrame"] = last;
        phase["settled"] = settled;
        phase["settleFrames"] = settled ? Json(settleAt - first) : Json();
        phase["overshoot"] = overshoot;
        phase["peakToPeak"] = peak;
        phase["realisedOverRequestedGain"] = gainRatio.empty() ? Json() : Json(median(gainRatio));
        phase["flickerBanding"] = banding.empty() ? Json() : Json(median(banding));
        phases.push_back(phase);
    }
    out["settled"] = allSettled;
    out["phases"] = phases;
    Json ratios = Json::object();
    const bool anyHdr = std::any_of(run.frames.begin(), run.frames.end(),
                                    [](const FrameFacts& f) { return f.threeExposures; });
    if (anyHdr) {
        ratios["b"] =
                Json::object({{"requested", o.ratioB},
                              {"realised", settledB.empty() ? Json() : Json(median(settledB))}});
        ratios["c"] =
                Json::object({{"requested", o.ratioC},
                              {"realised", settledC.empty() ? Json() : Json(median(settledC))}});
    } else {
        ratios["b"] = nullptr;
        ratios["c"] = nullptr;
    }
    out["ratios"] = ratios;
    Json modeSwitches = Json::array();
    for (uint32_t f : run.modeSwitchFrames) {
        modeSwitches.push_back(f);
    }
    out["modeSwitches"] = modeSwitches;
    return out;
}

bool settledWithin(const Json& summary, uint32_t frames) {
    for (const Json& p : summary.at("phases")) {
        if (!p.at("settled").get<bool>() || p.at("settleFrames").get<uint32_t>() > frames) {
            return false;
        }
    }
    return true;
}

}  // namespace sensorhost::sim
