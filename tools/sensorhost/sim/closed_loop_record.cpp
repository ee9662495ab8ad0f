// SPDX-License-Identifier: Apache-2.0
// A frame's line of the trace, written by the record writer field by field from the frame's step
// and facts (nothing is worked out here): what the host asked, the codes and the calculation,
// what the sensor realised, the writes applied, the statistics, then the frame's events (mode
// switch, white balance, a stretched frame, the light, the mains) and its noise figures.
#include <string>
#include <utility>

#include "sim/closed_loop.h"

namespace sensorhost::sim {

// Builds one JSON object by streaming keys and values in a fixed order, so the order of the
// statements is the order of the fields. requestedJson, codesJson, realisedJson and appliedJson
// each write one complete value and rely on the caller having just written its key. writeEvents
// instead adds keys to the object opened here and closes it, so it has to come last. Besides the
// step and the facts, the methods read calls_, wbGains_ and model_, which must still hold this
// frame's values.
void ClosedLoop::writeRecord(const FrameStep& st, const FrameFacts& facts, RecordWriter& w) const {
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
    // The key stays in the line outside 3HDR; only its value becomes an empty optional.
    w.number(st.hdr ? levels[1] : std::nullopt);
    w.key("measuredLevelC");
    w.number(st.hdr ? levels[2] : std::nullopt);
    w.key("requested");
    requestedJson(st.request, w);
    w.key("codes");
    codesJson(facts, w);
    const ExposureCalcResult& result = calls_->result;
    w.key("calculate");
    w.beginObject();
    w.key("analogRealGain");
    // Ready-made JSON text goes in as it is. Each float field has its own memo slot, since a memo
    // keeps a single value: two fields sharing one, say at 2.0 and 1.0, would be formatted again
    // at every call.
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

void ClosedLoop::writeEvents(const FrameStep& st, const FrameFacts& facts, RecordWriter& w) const {
    // From here to the anti-banding switch a key appears only in frames where the event took
    // place, so a reader has to test for it; banding and snr follow in every line.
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
    }
    if (facts.awb) {
        w.key("awb");
        w.beginObject();
        w.key("cct");
        w.number(facts.awb->cct);
        w.key("error");
        w.number(facts.awb->error());
        w.endObject();
    }
    if (facts.antibanding) {
        w.key("antibanding");
        w.beginObject();
        w.key("hz");
        w.number(facts.antibanding->hz);
        w.key("amplitude");
        w.number(facts.antibanding->amplitude);
        w.endObject();
    }
    w.key("banding");
    w.number(facts.banding);
    w.key("snr");
    w.number(facts.snr);
    // Ends the object that writeRecord began; a key added after this would fall outside the
    // frame's record.
    w.endObject();
}

void ClosedLoop::requestedJson(const Request& r, RecordWriter& w) const {
    w.beginObject();
    w.key("gain");
    // Widening to double is exact, so a float gain of 1.1 reaches the writer as about
    // 1.1000000238.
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

// In the order the plug-in's result holds them, those the frame has.
void ClosedLoop::codesJson(const FrameFacts& facts, RecordWriter& w) const {
    // Each name serves both as the lookup key in facts.codes and as the key in the trace. A code
    // missing from this list, or spelt differently, is left out without any error.
    static constexpr const char* kCodes[] = {"analogGainCode",  "digitalGainCode",
                                             "analogGainCodeB", "digitalGainCodeB",
                                             "gainCodeC",       "digitalGainCodeC"};
    w.beginObject();
    for (const char* name : kCodes) {
        const auto code = facts.codes.find(name);
        if (code != facts.codes.end()) {
            w.key(name);
            w.number(code->second);
        }
    }
    w.endObject();
}

void ClosedLoop::realisedJson(const SensorState& state, const FrameFacts& facts,
                              RecordWriter& w) const {
    w.beginObject();
    w.key("analogGain");
    w.number(state.analogGain);
    w.key("digitalGain");
    w.number(state.digitalGain[0]);
    w.key("ispDigitalGain");
    w.text(floats_[2](calls_->result.ispDigitalGain));
    w.key("totalGain");
    // A's gain on the sensor alone: analog 8 with digital 1.5 gives 12, whatever residual
    // ispDigitalGain leaves to the ISP.
    w.number(state.analogGain * state.digitalGain[0]);
    w.key("lines");
    w.number(state.lines[0]);
    for (size_t x = 1; x < 3; ++x) {
        w.key(x == 1 ? "linesB" : "linesC");
        // Decided by the sensor's registers in effect, not by the step's hdr flag that governs the
        // measured levels.
        if (state.threeExposures) {
            w.number(state.lines[x]);
        } else {
            w.null();
        }
    }
    w.key("frameLength");
    w.number(state.frameLength);
    for (const auto& [key, ratio] :
         {std::pair{"ratioB", facts.ratioB}, std::pair{"ratioC", facts.ratioC}}) {
        w.key(key);
        w.number(ratio);
    }
    // One non-zero shift brings out both keys, so a line shift of 0 with a frame shift of 1 is
    // written as 0 and 1.
    if (state.lineShift != 0 || state.frameShift != 0) {
        w.key("lineShift");
        w.number(state.lineShift);
        w.key("frameLengthShift");
        w.number(state.frameShift);
    }
    w.endObject();
}

void ClosedLoop::appliedJson(const std::vector<Write>& applied, RecordWriter& w) const {
    // An array keeps the order of the writes and repeated writes to one address; a frame with none
    // gives an empty array.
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
