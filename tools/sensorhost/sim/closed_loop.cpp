// SPDX-License-Identifier: Apache-2.0
// The closed loop, frame by frame.
#include "sim/closed_loop.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "host/io/host_error.h"
#include "host/records/record_fields.h"
#include "host/records/register_map.h"
#include "quorlen/sensor/function_records.h"
#include "sim/frame_noise.h"
#include "sim/illuminant.h"

namespace sensorhost::sim {

namespace {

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

const SensorInfo& sensorOf(const SimOptions& o) {
    const SensorInfo* sensor = findSensor(o.sensor);
    if (sensor == nullptr) {
        throw HostError(fmt::format("simulate: no sensor model for \"{}\"", o.sensor));
    }
    return *sensor;
}

SensorRegisterMap registerMapOf(const SimOptions& o) {
    SensorRegisterMap map{};
    fillRegisterMap(map, o.map.is_null() ? defaultRegisterMapJson() : o.map, "--map");
    return map;
}

}  // namespace

ClosedLoop::ClosedLoop(Session& session, const SimOptions& o)
    : o_(o),
      md_(o.model),
      plugin_(session.plugin(o.sensor)),
      sensor_(sensorOf(o)),
      withFooter_(sensor_.statisticsFooter()),
      hdrMode_(sensor_.hdrSensorMode()),
      whiteBalance_(false),
      map_(registerMapOf(o)),
      model_(md_, map_),
      controller_(md_, o.controller, sensor_.minLineCount()),
      ratios_(o.controller.ratioControl, o.ratioB, o.ratioC, controller_.exposureLatency()),
      random_(o.seed),
      renderer_(md_, o.scene),
      frame_(std::make_unique<Frame>()),
      calls_(std::make_unique<FrameCallsOut>()) {
    plugin_.requireSlot(wire::kCalculateExposure);
    plugin_.requireSlot(wire::kFillExposureSettings);
    if (withFooter_) {
        plugin_.requireSlot(wire::kStatsParse);
    }
    // A run that names the light's colour balances it, where the plug-in can.
    whiteBalance_ = (o.whiteBalance || sceneNamesCct(o.scene)) &&
                    plugin_.slotFilled(wire::kFillAutoWhiteBalanceSettings);
    refuseWhatDoesNothing();
    if (o.antibandingAuto) {
        mains_.emplace(md_);
    }
    if (whiteBalance_) {
        awb_.emplace(AwbOptions{}, md_.latency[static_cast<size_t>(Group::kWhiteBalance)],
                     static_cast<double>(md_.blackLevel), kThumbSamples);
    }
    run_.phaseStarts = phaseStarts(o.scene);
}

// Options that would change nothing for this sensor are refused with the reason, as a request
// is that names a field the sensor has not got.
void ClosedLoop::refuseWhatDoesNothing() const {
    for (const Fault& f : o_.faults) {
        if (!withFooter_ &&
            (f.name == "drop-footer" || f.name == "bad-tag" || f.name == "bad-offsets")) {
            throw HostError(fmt::format(
                    "--fault {}: {} delivers no footer; its statistics come from the host's ISP",
                    f.name, o_.sensor));
        }
    }
    if (o_.whiteBalance && !whiteBalance_) {
        throw HostError(
                fmt::format("--white-balance: {} has no FillAutoWhiteBalanceSettings", o_.sensor));
    }
    const bool anyHdr =
            hdrMode_ && std::any_of(o_.modeSteps.begin(), o_.modeSteps.end(), [&](const auto& s) {
                return static_cast<int>(s.second) == *hdrMode_;
            });
    if (!anyHdr && (o_.ratioB != SimOptions{}.ratioB || o_.ratioC != SimOptions{}.ratioC)) {
        throw HostError(fmt::format(
                "--ratio-b, --ratio-c: no frame of this run is in 3HDR ({})",
                hdrMode_ ? fmt::format("{}'s mode {}: --mode-steps", o_.sensor, *hdrMode_)
                         : o_.sensor + " has no 3HDR mode"));
    }
    if (!anyHdr && o_.controller.ratioControl.automatic) {
        throw HostError(fmt::format(
                "--ratio-control auto: no frame of this run is in 3HDR ({})",
                hdrMode_ ? fmt::format("{}'s mode {}: --mode-steps", o_.sensor, *hdrMode_)
                         : o_.sensor + " has no 3HDR mode"));
    }
}

// The exposure list reaches the sensor: a frame late (late-exposure), without the writes to a
// stuck register, or torn in two with its second half a frame after the first (torn-group).
void ClosedLoop::writeExposureList(uint32_t f, const RegisterSettingList& list) {
    const uint32_t extra = hasFault(o_, "late-exposure", f) ? 1 : 0;
    RegisterSettingList kept = list;
    kept.count = 0;
    const uint32_t count = std::min<uint32_t>(list.count, kRegisterListCapacity);
    for (uint32_t i = 0; i < count; ++i) {
        const bool stuck = std::any_of(o_.faults.begin(), o_.faults.end(), [&](const Fault& x) {
            return x.name == "stuck-register" && x.strikes(f) &&
                   (list.entries[i].registerAddr & 0xFFFF) == x.argument;
        });
        if (!stuck) {
            kept.entries[kept.count++] = list.entries[i];
        }
    }
    if (!hasFault(o_, "torn-group", f) || kept.count < 2) {
        model_.write(kept, f, extra);
        return;
    }
    RegisterSettingList second = kept;
    second.count = 0;
    const uint32_t half = kept.count / 2;
    for (uint32_t i = half; i < kept.count; ++i) {
        second.entries[second.count++] = kept.entries[i];
    }
    kept.count = half;
    model_.write(kept, f, extra);
    model_.write(second, f, extra + 1);
}

// The list of frame f as the host writes it, DelayedControls-style: each write of a group held
// back by the controller (its latency shorter than the longest) carries the value of the request
// that many frames older, so that every group of a request lands on one frame; before there is
// a request that old, the first request's (its start-up values, written at once). Where the older
// list has another register at that place (a mode switch between), the frame's own value goes.
const RegisterSettingList& ClosedLoop::alignedList(uint32_t f, const RegisterSettingList& list) {
    pastLists_[f % pastLists_.size()] = {f, list};
    aligned_.count = 0;
    const uint32_t count = std::min<uint32_t>(list.count, kRegisterListCapacity);
    for (uint32_t i = 0; i < count; ++i) {
        RegisterSetting entry = list.entries[i];
        const uint32_t hold = controller_.holdOf(model_.groupOf(entry.registerAddr & 0xFFFF));
        const uint32_t from = f >= hold ? f - hold : 0;
        if (hold != 0) {
            const auto& [frame, older] = pastLists_[from % pastLists_.size()];
            if (frame == from && i < older.count &&
                older.entries[i].registerAddr == entry.registerAddr) {
                entry = older.entries[i];
            }
        }
        aligned_.entries[aligned_.count++] = entry;
    }
    return aligned_;
}

// The controller hears of a frame's statistics when they arrive: after the pipeline's delay,
// and N frames more under processing-delay:N.
void ClosedLoop::deliverStatistics(uint32_t f, const Metered& level) {
    uint32_t delay = o_.controller.statsDelay;
    for (const Fault& x : o_.faults) {
        if (x.name == "processing-delay" && x.strikes(f)) {
            delay = std::max(delay, o_.controller.statsDelay + x.argument);
        }
    }
    inFlight_.emplace_back(f + delay, f, level);
    std::stable_sort(inFlight_.begin(), inFlight_.end(),
                     [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
    size_t done = 0;
    while (done < inFlight_.size() && std::get<0>(inFlight_[done]) <= f) {
        const auto& [due, frame, m] = inFlight_[done];
        controller_.measured(frame, m);
        ratios_.measured(frame, f, m.clipped, m.levelC, controller_.product());
        ++done;
    }
    inFlight_.erase(inFlight_.begin(), inFlight_.begin() + static_cast<std::ptrdiff_t>(done));
}

// The host's mode switch goes first, as its list must reach the sensor.
bool ClosedLoop::modeSwitch(uint32_t f, uint32_t mode, FrameCallsIn& in) {
    const bool due = hdrMode_ && plugin_.slotFilled(wire::kModeSwitchingSettings) &&
                     (mode != hostMode_ || (f == 0 && mode != 0));
    if (due) {
        in.modeSwitch = static_cast<uint8_t>(mode);
        run_.modeSwitchFrames.push_back(f);
    }
    hostMode_ = mode;
    return due;
}

// Grey world's gains when they change by a step of the registers (then in wbGains_), else false.
bool ClosedLoop::whiteBalance(uint32_t f, FrameCallsIn& in) {
    const auto gains = awb_ ? awb_->next(f) : std::nullopt;
    if (!gains) {
        return false;
    }
    wbGains_ = *gains;
    in.whiteBalance =
            std::array<float, 3>{static_cast<float>(wbGains_[0]), static_cast<float>(wbGains_[1]),
                                 static_cast<float>(wbGains_[2])};
    return true;
}

// The controller's exposure as the calculation's and the list's requests; the codes come from
// the calculation, in the runner, and the frame's sensitivity is that of the total gain asked.
ClosedLoop::Request ClosedLoop::exposure(uint32_t f, bool hdr, FrameCallsIn& in) {
    Request r;
    r.choice = controller_.choose();
    r.gain = hasFault(o_, "zero-gain", f) ? 0.0f : static_cast<float>(r.choice.gain);
    const uint32_t lines = r.choice.lines;
    if (hdr) {
        const uint32_t minLines = sensor_.minLineCount();
        r.ratioB = ratios_.b();
        r.ratioC = ratios_.c();
        r.linesB =
                std::max<uint32_t>(minLines, static_cast<uint32_t>(std::lround(lines * r.ratioB)));
        r.linesC =
                std::max<uint32_t>(minLines, static_cast<uint32_t>(std::lround(lines * r.ratioC)));
        r.gainB = static_cast<float>(r.gain * r.ratioB * lines / r.linesB);
        r.gainC = static_cast<float>(r.gain * r.ratioC * lines / r.linesC);
    }
    in.calc.realGain = r.gain;
    in.calc.lineCount = lines;
    in.calc.realGainB = r.gainB;
    in.calc.lineCountB = r.linesB;
    in.calc.realGainC = r.gainC;
    in.calc.lineCountC = r.linesC;
    in.calc.sensorModeIndex = modeAt(o_, f);
    in.settings.registerMap = &map_;
    in.settings.lineCount = lines;
    in.settings.frameLengthLines = r.choice.frameLength;
    in.settings.lineCountC = r.linesC;
    in.settings.lineCountB = r.linesB;
    in.settings.hdrEnabled = hdr ? 1 : 0;
    in.settings.hdrExposureMode = hdr ? 1 : 0;
    in.isoValue = static_cast<float>(md_.baseIso * static_cast<double>(r.gain));
    return r;
}

// The plug-in's lists reach the sensor; the controller learns what its request became.
void ClosedLoop::handOver(uint32_t f, const FrameCallsIn& in, const Request& request) {
    const FrameCallsOut& calls = *calls_;
    auto write = [&](const RegisterSettingList& list, uint32_t extraLatency) {
        model_.write(list, f, extraLatency);
        if (o_.onListWritten) {
            o_.onListWritten(f, startUs_, list);
        }
    };
    if (in.modeSwitch && calls.modeReturned == 1) {
        write(calls.modeList, 0);
    }
    if (in.whiteBalance && calls.wbReturned == 1) {
        write(calls.wbList, 0);
    }
    const RegisterSettingList& list = alignedList(f, calls.list);
    writeExposureList(f, list);
    if (o_.onListWritten && calls.filled == 1) {
        o_.onListWritten(f, startUs_, list);
    }
    // The host believes the lines it asked for, or the plug-in's floor where it raised them.
    const double believedLines = std::max<double>(request.choice.lines, calls.settings.lineCount);
    controller_.issued(f, believedLines, static_cast<double>(calls.result.analogRealGain),
                       static_cast<double>(calls.result.digitalRealGain));
}

// The sensor: the writes due now, the frame they give.
ClosedLoop::SensorSide ClosedLoop::sensor(uint32_t f) {
    SensorSide side;
    side.applied = model_.advanceTo(f);
    side.state = model_.state();
    // An integration longer than the frame's length register allows stretches the frame, as a
    // sensor does: the frame lasts the longest exposure and the margin.
    const uint64_t longest = *std::max_element(side.state.lines.begin(), side.state.lines.end());
    if (longest + md_.frameMargin > side.state.frameLength) {
        side.extendedFrom = side.state.frameLength;
        side.state.frameLength = longest + md_.frameMargin;
    }
    renderFrame(renderer_, side.state, f, startUs_, random_, *frame_);
    startUs_ += static_cast<double>(side.state.frameLength) * md_.lineTimeUs;
    if (o_.onFrameDone) {
        o_.onFrameDone(f, startUs_);
    }
    return side;
}

// The statistics: a footer's through the plug-in's parser, the others' from the host's ISP.
FrameStatistics ClosedLoop::statistics(uint32_t f, const SensorState& state) {
    FrameStatistics stats;
    if (withFooter_) {
        const FooterDamage damage = hasFault(o_, "bad-tag", f)       ? FooterDamage::kWrongTag
                                    : hasFault(o_, "bad-offsets", f) ? FooterDamage::kOffsetsOutside
                                                                     : FooterDamage::kNone;
        buildFooter(*frame_, state, f, damage, footer_);
        stats = footers_.parse(plugin_, md_, footer_, hasFault(o_, "drop-footer", f),
                               o_.controller.metering, o_.controller.percentile);
    } else {
        stats = ispStatistics(md_, *frame_, o_.controller.metering, o_.controller.percentile);
    }
    if (stats.rgb && awb_) {
        awb_->measured(f, *stats.rgb);
    }
    deliverStatistics(
            f, {stats.measured, stats.highlight, stats.clippedFraction, stats.exposureLevels[2]});
    return stats;
}

// Anti-banding's auto: the mains found in this frame's bands, and the controller switched to
// them from the next frame on; the switch's record, else null.
std::optional<AntibandingSwitch> ClosedLoop::detectMains(uint32_t f, const FrameFacts& facts,
                                                         const SensorState& state) {
    if (!mains_) {
        return std::nullopt;
    }
    const auto found = mains_->frame(frame_->exposures[0].rowMeans, facts.startUs,
                                     static_cast<double>(state.lines[0]) * md_.lineTimeUs);
    if (!found || found->hz == antibandingHz_) {
        return std::nullopt;
    }
    antibandingHz_ = found->hz;
    controller_.setAntibanding(found->hz);
    mains_->reset();
    run_.antibandingSwitches.push_back({f, found->hz, found->amplitude});
    return run_.antibandingSwitches.back();
}

void ClosedLoop::realised(uint32_t f, const Request& request, const SensorState& state,
                          FrameFacts& facts) {
    requestedLines_.push_back(request.choice.lines);
    requestedGain_.push_back(static_cast<double>(request.gain));
    requestedIsp_.push_back(static_cast<double>(calls_->result.ispDigitalGain));
    requestedRatios_.push_back({request.ratioB, request.ratioC});
    requestedCodes_.push_back({calls_->result.analogGainCode, calls_->result.digitalGainCode});
    const auto lines = controller_.requestOn(f, Group::kLines);
    const auto gain = controller_.requestOn(f, Group::kAnalogGain);
    const double isp = gain ? requestedIsp_[*gain] : 1.0;
    facts.realisedExposure =
            static_cast<double>(state.lines[0]) * state.analogGain * state.digitalGain[0] * isp;
    if (lines && gain) {
        facts.requestedExposure = requestedLines_[*lines] * requestedGain_[*gain];
    }
    if (lines && requestedRatios_[*lines][0] > 0.0) {
        facts.requestedRatioB = requestedRatios_[*lines][0];
        facts.requestedRatioC = requestedRatios_[*lines][1];
    }
    const auto digital = controller_.requestOn(f, Group::kDigitalGain);
    if (gain && requestedCodes_[*gain][0] != state.analogCode) {
        facts.codeMismatch = fmt::format("analog code {} where the list was asked for {}",
                                         state.analogCode, requestedCodes_[*gain][0]);
    } else if (digital && requestedCodes_[*digital][1] != state.digitalCode[0]) {
        facts.codeMismatch = fmt::format("digital code {} where the list was asked for {}",
                                         state.digitalCode[0], requestedCodes_[*digital][1]);
    }
    auto step = [](double count) { return count > 0.0 ? 1.0 / count : 1.0; };
    facts.quantisation = static_cast<double>(uint64_t{1} << state.lineShift) *
                                 step(static_cast<double>(state.lines[0])) +
                         step(state.digitalCode[0]);
    for (size_t x = 1; x < 3; ++x) {
        facts.ratioQuantisation[x] = step(static_cast<double>(state.lines[x])) +
                                     step(state.digitalCode[x]) + facts.quantisation;
    }
    auto& v = facts.realisedValues;
    v["lines"] = state.lines[0];
    v["frameLength"] = state.frameLength;
    v["analogCode"] = state.analogCode;
    v["digitalCode"] = state.digitalCode[0];
    if (state.threeExposures) {
        v["linesB"] = state.lines[1];
        v["linesC"] = state.lines[2];
        v["digitalCodeB"] = state.digitalCode[1];
        v["digitalCodeC"] = state.digitalCode[2];
    }
}

void ClosedLoop::step(uint32_t f, std::string& line) {
    FrameFacts facts;
    facts.frame = f;
    facts.mode = modeAt(o_, f);
    const bool hdr = hdrMode_ && static_cast<int>(facts.mode) == *hdrMode_;

    FrameCallsIn in;
    const bool switched = modeSwitch(f, facts.mode, in);
    const bool wb = whiteBalance(f, in);
    const Request request = exposure(f, hdr, in);
    runFrameCalls(plugin_, in, *calls_);
    handOver(f, in, request);
    facts.startUs = startUs_;
    facts.limit = request.choice.product >= controller_.maxLines() * o_.controller.maxGain
                          ? "gain-max"
                  : request.choice.product <= sensor_.minLineCount() ? "lines-min"
                  : controller_.highlightHolds()                     ? "highlight"
                                                                     : "";
    facts.inRamp =
            std::any_of(o_.scene.steps.begin(), o_.scene.steps.end(), [&](const SceneStep& s) {
                return s.ramp > 0 && s.ev != 0.0 && f >= s.frame && f < s.frame + s.ramp;
            });
    const SensorSide side = sensor(f);
    facts.durationUs = startUs_ - facts.startUs;
    facts.threeExposures = side.state.threeExposures;
    realised(f, request, side.state, facts);
    const FrameStatistics stats = statistics(f, side.state);

    const FrameStep step{f, hdr, switched, wb, request, side, stats};
    collectFacts(step, facts);
    line.clear();
    RecordWriter w(line);
    writeRecord(step, facts, w);
    facts.measured = stats.measured;
    run_.frames.push_back(facts);
}

// The rest of the frame's facts, which its line of the trace carries too: the codes the
// plug-in returned, the 3HDR ratios realised, the frame's events and its noise figures.
void ClosedLoop::collectFacts(const FrameStep& st, FrameFacts& facts) {
    const ExposureCalcResult& result = calls_->result;
    facts.codes["analogGainCode"] = result.analogGainCode;
    facts.codes["digitalGainCode"] = result.digitalGainCode;
    if (st.hdr) {
        facts.codes["analogGainCodeB"] = result.analogGainCodeB;
        facts.codes["digitalGainCodeB"] = result.digitalGainCodeB;
        facts.codes["gainCodeC"] = result.gainCodeC;
        facts.codes["digitalGainCodeC"] = result.digitalGainCodeC;
    } else if (sensor_.digitalCodeField(2) == "gainCodeC") {
        // C's digital code, for a sensor that returns it there.
        facts.codes["gainCodeC"] = result.gainCodeC;
    }
    const SensorState& state = st.side.state;
    const double exposureA = static_cast<double>(state.lines[0]) * state.digitalGain[0];
    if (state.threeExposures && exposureA > 0) {
        facts.ratioB = static_cast<double>(state.lines[1]) * state.digitalGain[1] / exposureA;
        facts.ratioC = static_cast<double>(state.lines[2]) * state.digitalGain[2] / exposureA;
    }
    facts.frameExtended = st.side.extendedFrom.has_value();
    if (awb_) {
        const double cct = sceneCct(o_.scene, st.frame);
        facts.awb = AwbFacts{cct, state.whiteBalance, idealWhiteBalance(md_.channelResponse, cct)};
    }
    facts.antibanding = detectMains(st.frame, facts, state);
    const FrameNoise noise = frameNoise(frame_->exposures[0], md_.blackLevel);
    facts.banding = noise.banding;
    facts.snr = noise.snr;
}

SimRun ClosedLoop::finish() {
    // A mode switch disturbs the loop as a scene change does: it begins a phase too.
    for (uint32_t f : run_.modeSwitchFrames) {
        if (f > 0) {
            run_.phaseStarts.push_back(f);
        }
    }
    std::sort(run_.phaseStarts.begin(), run_.phaseStarts.end());
    run_.phaseStarts.erase(std::unique(run_.phaseStarts.begin(), run_.phaseStarts.end()),
                           run_.phaseStarts.end());
    return std::move(run_);
}

}  // namespace sensorhost::sim
