// SPDX-License-Identifier: Apache-2.0
// A frame's line of the trace, written by the record writer field by field: what the host asked,
// the codes and the calculation, what the sensor realised, the writes applied, the statistics,
// then the frame's events (mode switch, white balance, a stretched frame, the light, the mains)
// and its noise figures.
#include <string>

#include "sim/closed_loop.h"
#include "sim/frame_noise.h"
#include "sim/illuminant.h"

namespace sensorhost::sim {

void ClosedLoop::writeRecord(const FrameStep& st, FrameFacts& facts, RecordWriter& w) {
    w.beginObject();
    w.key("frame");
    w.number(st.frame);
    w.key("mode");
    w.number(facts.mode);
    w.key("sceneLevel");
    w.number(sceneLevel(o_.scene, st.frame));
    w.key("targetLevel");
    w.number(o_.controller.target);
    const auto& levels = st.stats.exposureLevels;
    w.key("measuredLevel");
    w.number(st.stats.measured);
    w.key("measuredLevelB");
    w.number(st.hdr ? levels[1] : std::nullopt);
    w.key("measuredLevelC");
    w.number(st.hdr ? levels[2] : std::nullopt);
    w.key("requested");
    requestedJson(st.request, w);
    w.key("codes");
    codesJson(st.hdr, facts, w);
    const ExposureCalcResult& result = calls_->result;
    w.key("calculate");
    w.beginObject();
    w.key("analogRealGain");
    w.text(floats_[0](result.analogRealGain));
    w.key("digitalRealGain");
    w.text(floats_[1](result.digitalRealGain));
    w.key("fillReturned");
    w.number(calls_->filled);
    w.endObject();
    w.key("realised");
    realisedJson(st.side.state, facts, w);
    w.key("iso");
    w.number(calls_->iso);
    w.key("applied");
    appliedJson(st.side.applied, w);
    w.key("statsParse");
    if (st.stats.json.empty()) {
        w.null();
    } else {
        w.text(st.stats.json);
    }
    writeEvents(st, facts, w);
}

void ClosedLoop::writeEvents(const FrameStep& st, FrameFacts& facts, RecordWriter& w) {
    if (st.switched) {
        w.key("modeSwitch");
        w.beginObject();
        w.key("mode");
        w.number(facts.mode);
        w.key("returned");
        w.number(calls_->modeReturned);
        w.endObject();
    }
    if (st.whiteBalanced) {
        w.key("whiteBalance");
        w.beginArray();
        for (double g : wbGains_) {
            w.number(g);
        }
        w.endArray();
    }
    if (st.side.extendedFrom) {
        // The frame-length register's value; realised.frameLength is the frame the sensor ran.
        w.key("frameExtended");
        w.beginObject();
        w.key("register");
        w.number(*st.side.extendedFrom);
        w.endObject();
        facts.frameExtended = true;
    }
    if (awb_) {
        const double cct = sceneCct(o_.scene, st.frame);
        facts.awb = AwbFacts{cct, st.side.state.whiteBalance,
                             idealWhiteBalance(md_.channelResponse, cct)};
        w.key("awb");
        w.beginObject();
        w.key("cct");
        w.number(cct);
        w.key("error");
        w.number(facts.awb->error());
        w.endObject();
    }
    const Json mains = detectMains(st.frame, facts, st.side.state);
    if (!mains.is_null()) {
        w.key("antibanding");
        w.text(mains.dump());
    }
    const FrameNoise noise = frameNoise(frame_->exposures[0], md_.blackLevel);
    facts.banding = noise.banding;
    w.key("banding");
    w.number(facts.banding);
    w.key("snr");
    w.number(noise.snr);
    w.endObject();
}

void ClosedLoop::requestedJson(const Request& r, RecordWriter& w) const {
    w.beginObject();
    w.key("gain");
    w.number(static_cast<double>(r.gain));
    w.key("lines");
    w.number(r.choice.lines);
    w.key("gainB");
    w.number(static_cast<double>(r.gainB));
    w.key("gainC");
    w.number(static_cast<double>(r.gainC));
    w.key("linesB");
    w.number(r.linesB);
    w.key("linesC");
    w.number(r.linesC);
    w.key("frameLength");
    w.number(r.choice.frameLength);
    w.endObject();
}

void ClosedLoop::codesJson(bool hdr, FrameFacts& facts, RecordWriter& w) const {
    const ExposureCalcResult& result = calls_->result;
    w.beginObject();
    auto code = [&](const char* name, uint32_t value) {
        w.key(name);
        w.number(value);
        facts.codes[name] = value;
    };
    code("analogGainCode", result.analogGainCode);
    code("digitalGainCode", result.digitalGainCode);
    if (hdr) {
        code("analogGainCodeB", result.analogGainCodeB);
        code("digitalGainCodeB", result.digitalGainCodeB);
        code("gainCodeC", result.gainCodeC);
        code("digitalGainCodeC", result.digitalGainCodeC);
    } else if (sensor_.digitalCodeField(2) == "gainCodeC") {
        // C's digital code, for a sensor that returns it there.
        code("gainCodeC", result.gainCodeC);
    }
    w.endObject();
}

void ClosedLoop::realisedJson(const SensorState& state, FrameFacts& facts, RecordWriter& w) const {
    w.beginObject();
    w.key("analogGain");
    w.number(state.analogGain);
    w.key("digitalGain");
    w.number(state.digitalGain[0]);
    w.key("ispDigitalGain");
    w.text(floats_[2](calls_->result.ispDigitalGain));
    w.key("totalGain");
    w.number(state.analogGain * state.digitalGain[0]);
    w.key("lines");
    w.number(state.lines[0]);
    for (size_t x = 1; x < 3; ++x) {
        w.key(x == 1 ? "linesB" : "linesC");
        if (state.threeExposures) {
            w.number(state.lines[x]);
        } else {
            w.null();
        }
    }
    w.key("frameLength");
    w.number(state.frameLength);
    const double exposureA = static_cast<double>(state.lines[0]) * state.digitalGain[0];
    for (size_t x = 1; x < 3; ++x) {
        w.key(x == 1 ? "ratioB" : "ratioC");
        if (state.threeExposures && exposureA > 0) {
            const double ratio =
                    static_cast<double>(state.lines[x]) * state.digitalGain[x] / exposureA;
            w.number(ratio);
            (x == 1 ? facts.ratioB : facts.ratioC) = ratio;
        } else {
            w.null();
        }
    }
    if (state.lineShift != 0 || state.frameShift != 0) {
        w.key("lineShift");
        w.number(state.lineShift);
        w.key("frameLengthShift");
        w.number(state.frameShift);
    }
    w.endObject();
}

void ClosedLoop::appliedJson(const std::vector<Write>& applied, RecordWriter& w) const {
    w.beginArray();
    for (const Write& x : applied) {
        w.beginObject();
        w.key("address");
        w.hex(x.address);
        w.key("name");
        w.string(model_.registerLabel(x.address));
        w.key("value");
        w.number(x.value);
        w.endObject();
    }
    w.endArray();
}

}  // namespace sensorhost::sim
