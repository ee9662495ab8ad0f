// SPDX-License-Identifier: Apache-2.0
// The closed loop, frame by frame.
#include "sim/simulation.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "host/io/host_error.h"
#include "host/records/record_fields.h"
#include "host/records/register_map.h"
#include "quorlen/sensor/function_records.h"
#include "sim/frame.h"
#include "sim/frame_calls.h"
#include "sim/statistics.h"

namespace sensorhost::sim {

const char* const kFaultNames[5] = {"late-exposure", "drop-footer", "bad-tag", "bad-offsets",
                                    "zero-gain"};

namespace {

constexpr uint32_t kDefaultFaultEvery = 10;

uint32_t numberIn(const std::string& text, uint32_t max, const std::string& what) {
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        throw HostError(fmt::format("{}: \"{}\" is not a number", what, clippedText(text)));
    }
    const uint64_t v = std::stoull(text);
    if (v > max) {
        throw HostError(fmt::format("{}: {} is above {}", what, v, max));
    }
    return static_cast<uint32_t>(v);
}

std::vector<std::string> splitList(const std::string& text, char by) {
    std::vector<std::string> items;
    size_t start = 0;
    while (true) {
        const size_t at = text.find(by, start);
        items.push_back(
                text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) {
            return items;
        }
        start = at + 1;
    }
}

bool hasFault(const SimOptions& o, const char* name, uint32_t frame) {
    return std::any_of(o.faults.begin(), o.faults.end(),
                       [&](const Fault& f) { return f.name == name && f.strikes(frame); });
}

uint32_t modeAt(const SimOptions& o, uint32_t frame) {
    uint32_t mode = 0;
    for (const auto& [from, m] : o.modeSteps) {
        if (frame >= from) {
            mode = m;
        }
    }
    return mode;
}

uint32_t minLinesOf(const std::string& sensor) {
    return sensor == "varnik" ? 10 : 4;
}

}  // namespace

bool Fault::strikes(uint32_t frame) const {
    if (every != 0) {
        return frame > 0 && frame % every == 0;
    }
    if (frames.empty()) {
        // late-exposure: the whole run; zero-gain: the first frame.
        return name == "late-exposure" || frame == 0;
    }
    return std::find(frames.begin(), frames.end(), frame) != frames.end();
}

Fault parseFault(const std::string& text) {
    Fault f;
    const size_t at = text.find('@');
    f.name = text.substr(0, at);
    if (std::none_of(std::begin(kFaultNames), std::end(kFaultNames),
                     [&](const char* n) { return f.name == n; })) {
        throw HostError(fmt::format(
                "--fault: \"{}\" is not late-exposure, drop-footer, bad-tag, bad-offsets or "
                "zero-gain",
                clippedText(f.name)));
    }
    const bool footerFault = f.name != "late-exposure" && f.name != "zero-gain";
    if (at == std::string::npos) {
        if (footerFault) {
            f.every = kDefaultFaultEvery;
        }
        return f;
    }
    const std::string when = text.substr(at + 1);
    if (when.rfind("every:", 0) == 0) {
        f.every = numberIn(when.substr(6), 100000000, "--fault " + f.name);
        if (f.every == 0) {
            throw HostError("--fault " + f.name + ": every:N needs N of 1 or more");
        }
        return f;
    }
    for (const std::string& item : splitList(when, ',')) {
        f.frames.push_back(numberIn(item, 100000000, "--fault " + f.name));
    }
    return f;
}

std::vector<std::pair<uint32_t, uint32_t>> parseModeSteps(const std::string& text) {
    std::vector<std::pair<uint32_t, uint32_t>> steps;
    if (text.empty()) {
        return steps;
    }
    for (const std::string& item : splitList(text, ',')) {
        const size_t colon = item.find(':');
        if (colon == std::string::npos) {
            throw HostError(
                    fmt::format("--mode-steps: \"{}\" is not FRAME:MODE", clippedText(item)));
        }
        const uint32_t frame = numberIn(item.substr(0, colon), 100000000, "--mode-steps");
        const uint32_t mode = numberIn(item.substr(colon + 1), 255, "--mode-steps");
        if (!steps.empty() && frame <= steps.back().first) {
            throw HostError("--mode-steps: frames must increase");
        }
        steps.emplace_back(frame, mode);
    }
    return steps;
}

SimRun runSimulation(Session& session, const SimOptions& o,
                     const std::function<void(const Json&)>& line) {
    Plugin& plugin = session.plugin(o.sensor);
    plugin.requireSlot(wire::kCalculateExposure);
    plugin.requireSlot(wire::kFillExposureSettings);
    const bool varnik = o.sensor == "varnik";
    if (varnik) {
        plugin.requireSlot(wire::kStatsParse);
    }
    const bool whiteBalance =
            o.whiteBalance && plugin.slotFilled(wire::kFillAutoWhiteBalanceSettings);
    const ModelDescription& md = o.model;

    SensorRegisterMap map{};
    fillRegisterMap(map, o.map.is_null() ? defaultRegisterMapJson() : o.map, "--map");
    SensorModel model(md, map);
    Controller controller(md, o.controller, minLinesOf(o.sensor));
    Random random(o.seed);
    const bool late = std::any_of(o.faults.begin(), o.faults.end(),
                                  [](const Fault& f) { return f.name == "late-exposure"; });

    SimRun run;
    run.phaseStarts = phaseStarts(o.scene);
    FooterStatistics footers;
    auto callsOut = std::make_unique<FrameCallsOut>();
    std::array<double, 3> wbGains{{1.0, 1.0, 1.0}};
    std::optional<std::array<double, 3>> lastRgb;
    uint32_t hostMode = 0;
    double startUs = 0.0;

    for (uint32_t f = 0; f < o.frames; ++f) {
        Json record = Json::object();
        FrameFacts facts;
        facts.frame = f;
        const uint32_t mode = modeAt(o, f);
        const bool hdr = varnik && mode == 2;
        facts.mode = mode;
        record["frame"] = f;
        record["mode"] = mode;

        // The host's mode switch goes first, as its list must reach the sensor.
        FrameCallsIn in;
        Json modeSwitch = nullptr;
        if (varnik && plugin.slotFilled(wire::kModeSwitchingSettings) &&
            (mode != hostMode || (f == 0 && mode != 0))) {
            in.modeSwitch = static_cast<uint8_t>(mode);
            run.modeSwitchFrames.push_back(f);
        }
        hostMode = mode;

        Json wb = nullptr;
        if (whiteBalance && lastRgb) {
            // Grey world: scale red and blue toward green, from the last frame's sums.
            const auto& s = *lastRgb;
            std::array<double, 3> next = wbGains;
            if (s[0] > 0 && s[2] > 0) {
                next[0] = std::clamp(wbGains[0] * s[1] / s[0], 0.25, 8.0);
                next[2] = std::clamp(wbGains[2] * s[1] / s[2], 0.25, 8.0);
            }
            if (std::fabs(next[0] - wbGains[0]) * 256 >= 1 ||
                std::fabs(next[2] - wbGains[2]) * 256 >= 1) {
                wbGains = next;
                in.whiteBalance = std::array<float, 3>{static_cast<float>(wbGains[0]),
                                                       static_cast<float>(wbGains[1]),
                                                       static_cast<float>(wbGains[2])};
                wb = Json::array({wbGains[0], wbGains[1], wbGains[2]});
            }
        }

        // The controller's exposure, B and C after their ratios in 3HDR.
        const ExposureChoice choice = controller.choose();
        float gain = static_cast<float>(choice.gain);
        if (hasFault(o, "zero-gain", f)) {
            gain = 0.0f;
        }
        uint32_t linesB = 0;
        uint32_t linesC = 0;
        float gainB = 0.0f;
        float gainC = 0.0f;
        if (hdr) {
            const uint32_t minLines = minLinesOf(o.sensor);
            linesB = std::max<uint32_t>(
                    minLines, static_cast<uint32_t>(std::lround(choice.lines * o.ratioB)));
            linesC = std::max<uint32_t>(
                    minLines, static_cast<uint32_t>(std::lround(choice.lines * o.ratioC)));
            gainB = static_cast<float>(gain * o.ratioB * choice.lines / linesB);
            gainC = static_cast<float>(gain * o.ratioC * choice.lines / linesC);
        }
        in.calc.realGain = gain;
        in.calc.lineCount = choice.lines;
        in.calc.realGainB = gainB;
        in.calc.lineCountB = linesB;
        in.calc.realGainC = gainC;
        in.calc.lineCountC = linesC;
        in.calc.sensorModeIndex = mode;
        // The codes come from the calculation, in the runner.
        in.settings.registerMap = &map;
        in.settings.lineCount = choice.lines;
        in.settings.frameLengthLines = choice.frameLength;
        in.settings.lineCountC = linesC;
        in.settings.lineCountB = linesB;
        in.settings.hdrEnabled = hdr ? 1 : 0;
        in.settings.hdrExposureMode = hdr ? 1 : 0;
        // The frame's sensitivity is that of the total gain the host asks for.
        in.isoValue = static_cast<float>(md.baseIso * static_cast<double>(gain));
        FrameCallsOut& calls = *callsOut;
        runFrameCalls(plugin, in, calls);
        const ExposureCalcResult& result = calls.result;
        const int filled = calls.filled;
        const int32_t iso = calls.iso;
        if (in.modeSwitch) {
            if (calls.modeReturned == 1) {
                model.write(calls.modeList, f, 0);
                if (o.onListWritten)
                    o.onListWritten(f, startUs, calls.modeList);
            }
            modeSwitch = Json::object({{"mode", mode}, {"returned", calls.modeReturned}});
        }
        if (in.whiteBalance && calls.wbReturned == 1) {
            model.write(calls.wbList, f, 0);
            if (o.onListWritten)
                o.onListWritten(f, startUs, calls.wbList);
        }
        model.write(calls.list, f, late ? 1 : 0);
        if (o.onListWritten && filled == 1)
            o.onListWritten(f, startUs, calls.list);
        // The host believes the lines it asked for, or the plug-in's floor where it raised them.
        const double believedLines = std::max<double>(choice.lines, calls.settings.lineCount);
        const double realGain = static_cast<double>(result.analogRealGain) *
                                static_cast<double>(result.digitalRealGain);
        controller.issued(f, believedLines, realGain);

        // The sensor: the writes due now, the frame they give.
        const std::vector<Write> applied = model.advanceTo(f);
        const SensorState state = model.state();
        const Frame frame = renderFrame(md, state, o.scene, f, startUs, random);
        startUs += static_cast<double>(state.frameLength) * md.lineTimeUs;
        if (o.onFrameDone)
            o.onFrameDone(f, startUs);
        facts.threeExposures = state.threeExposures;

        // The statistics: varnik's through its parser, the others' from the host's ISP.
        FrameStatistics stats;
        if (varnik) {
            const FooterDamage damage = hasFault(o, "bad-tag", f) ? FooterDamage::kWrongTag
                                        : hasFault(o, "bad-offsets", f)
                                                ? FooterDamage::kOffsetsOutside
                                                : FooterDamage::kNone;
            stats = footers.parse(plugin, md, buildFooter(frame, state, f, damage),
                                  hasFault(o, "drop-footer", f), o.controller.percentile);
        } else {
            stats = ispStatistics(md, frame, o.controller.percentile);
        }
        if (stats.rgb) {
            lastRgb = stats.rgb;
        }
        const std::optional<double>& measured = stats.measured;
        const auto& exposureLevels = stats.exposureLevels;
        const Json& statsJson = stats.json;
        controller.measured(f, measured);

        // The record.
        const double level = sceneLevel(o.scene, f);
        record["sceneLevel"] = level;
        record["targetLevel"] = o.controller.target;
        record["measuredLevel"] = measured ? Json(*measured) : Json();
        record["measuredLevelB"] = exposureLevels[1] && hdr ? Json(*exposureLevels[1]) : Json();
        record["measuredLevelC"] = exposureLevels[2] && hdr ? Json(*exposureLevels[2]) : Json();
        Json& req = record["requested"];
        req["gain"] = static_cast<double>(gain);
        req["lines"] = choice.lines;
        req["gainB"] = static_cast<double>(gainB);
        req["gainC"] = static_cast<double>(gainC);
        req["linesB"] = linesB;
        req["linesC"] = linesC;
        req["frameLength"] = choice.frameLength;
        Json& codes = record["codes"];
        auto code = [&](const char* name, uint32_t value) {
            codes[name] = value;
            facts.codes[name] = value;
        };
        code("analogGainCode", result.analogGainCode);
        code("digitalGainCode", result.digitalGainCode);
        if (hdr) {
            code("analogGainCodeB", result.analogGainCodeB);
            code("digitalGainCodeB", result.digitalGainCodeB);
            code("gainCodeC", result.gainCodeC);
            code("digitalGainCodeC", result.digitalGainCodeC);
        } else if (o.sensor == "teloma") {
            code("gainCodeC", result.gainCodeC);
        }
        record["calculate"] = Json::object({{"analogRealGain", floatJson(result.analogRealGain)},
                                            {"digitalRealGain", floatJson(result.digitalRealGain)},
                                            {"fillReturned", filled}});
        Json& real = record["realised"];
        real["analogGain"] = state.analogGain;
        real["digitalGain"] = state.digitalGain[0];
        real["ispDigitalGain"] = floatJson(result.ispDigitalGain);
        real["totalGain"] = state.analogGain * state.digitalGain[0];
        real["lines"] = state.lines[0];
        real["linesB"] = state.threeExposures ? Json(state.lines[1]) : Json();
        real["linesC"] = state.threeExposures ? Json(state.lines[2]) : Json();
        real["frameLength"] = state.frameLength;
        const double exposureA = static_cast<double>(state.lines[0]) * state.digitalGain[0];
        for (size_t x = 1; x < 3; ++x) {
            const char* key = x == 1 ? "ratioB" : "ratioC";
            if (state.threeExposures && exposureA > 0) {
                const double ratio =
                        static_cast<double>(state.lines[x]) * state.digitalGain[x] / exposureA;
                real[key] = ratio;
                (x == 1 ? facts.ratioB : facts.ratioC) = ratio;
            } else {
                real[key] = nullptr;
            }
        }
        if (state.lineShift != 0 || state.frameShift != 0) {
            real["lineShift"] = state.lineShift;
            real["frameLengthShift"] = state.frameShift;
        }
        record["iso"] = iso;
        Json appliedJson = Json::array();
        for (const Write& w : applied) {
            appliedJson.push_back(Json::object({{"address", hexText(w.address)},
                                                {"name", model.registerLabel(w.address)},
                                                {"value", w.value}}));
        }
        record["applied"] = appliedJson;
        record["statsParse"] = statsJson;
        if (!modeSwitch.is_null()) {
            record["modeSwitch"] = modeSwitch;
        }
        if (!wb.is_null()) {
            record["whiteBalance"] = wb;
        }
        const auto& rows = frame.exposures[0].rowMeans;
        const auto [lo, hi] = std::minmax_element(rows.begin(), rows.end());
        double mean = 0.0;
        for (double r : rows) {
            mean += r;
        }
        mean /= rows.size();
        facts.banding = mean > md.blackLevel ? (*hi - *lo) / (mean - md.blackLevel) : 0.0;
        record["banding"] = facts.banding;
        facts.measured = measured;
        facts.requestedGain = gain;
        facts.deliveredGain = realGain * static_cast<double>(result.ispDigitalGain);
        run.frames.push_back(facts);
        line(record);
    }
    // A mode switch disturbs the loop as a scene change does: it begins a phase too.
    for (uint32_t f : run.modeSwitchFrames) {
        if (f > 0) {
            run.phaseStarts.push_back(f);
        }
    }
    std::sort(run.phaseStarts.begin(), run.phaseStarts.end());
    run.phaseStarts.erase(std::unique(run.phaseStarts.begin(), run.phaseStarts.end()),
                          run.phaseStarts.end());
    return run;
}

}  // namespace sensorhost::sim
