// SPDX-License-Identifier: Apache-2.0
// Fuzzes teloma's exposure calculation and register lists with random records and null pointers.
#include "list_checks.h"

namespace {

using namespace quorlen::fuzz;

constexpr uint32_t kExposureWrites = 15;
// Four below the frame length limit: the largest count under it, 65530, plus the 4-line margin
// gives 65534, still under 65535.
constexpr uint32_t kLineCountLimit = 65531;
constexpr uint32_t kFrameLengthLimit = 65535;

// These modes cap the analog code at 0x200, which is 16.0x in 1/32 steps; the others reach 0x400,
// or 32.0x.
bool lowCapMode(uint32_t mode) {
    return mode == 0 || mode == 6 || mode == 7;
}

void calculateExposure(InputBytes& in, const NullFlags& nulls) {
    CalcCall call;
    call.run(in, nulls);
    const ExposureCalcRequest& request = call.request;
    const ExposureCalcResult& result = call.result;
    const ExposureCalcRequest& requestBefore = call.requestBefore;
    const ExposureCalcResult& resultBefore = call.resultBefore;
    if (!call.answeredForRecords(nulls)) {
        return;
    }
    // Only a zero gain C is written back, with A's gain.
    ExposureCalcRequest expected = requestBefore;
    // The float comparison also matches negative zero, while NaN does not match and must come back
    // unchanged.
    if (requestBefore.realGainC == 0.0f) {
        expected.realGainC = requestBefore.realGain;
    }
    FUZZ_CHECK(same(request, expected));
    const uint32_t analogMax = lowCapMode(request.sensorModeIndex) ? 0x200 : 0x400;
    FUZZ_CHECK(result.analogGainCode >= 32 && result.analogGainCode <= analogMax);
    FUZZ_CHECK(bitsOf(result.analogRealGain) ==
               bitsOf(static_cast<float>(result.analogGainCode) / 32.0f));
    // Digital codes have eight fraction bits, so 256 is 1.0x and 0xFFF just under 16x.
    FUZZ_CHECK(result.digitalGainCode >= 256 && result.digitalGainCode <= 0xFFF);
    FUZZ_CHECK(result.gainCodeC >= 256 && result.gainCodeC <= 0xFFF);
    FUZZ_CHECK(bitsOf(result.digitalRealGain) ==
               bitsOf(static_cast<float>(result.digitalGainCode) / 256.0f));
    FUZZ_CHECK(result.ispDigitalGain >= 1.0f);  // never below unity, never NaN
    FUZZ_CHECK(result.lineCount == request.lineCount && result.lineCountC == request.lineCountC);
    // The request is read after the write-back, so a zero gain C counts as equal to A's gain here.
    // Comparing bits lets identical NaNs match too.
    if (bitsOf(request.realGainC) == bitsOf(request.realGain)) {
        FUZZ_CHECK(result.gainCodeC == result.digitalGainCode);
    }
    // B's fields, C's real gains and C's digital code word stay the host's.
    ExposureCalcResult rest = withoutExposureA(result, resultBefore);
    rest.gainCodeC = resultBefore.gainCodeC;
    rest.lineCountC = resultBefore.lineCountC;
    FUZZ_CHECK(same(rest, resultBefore));
}

// Halvings while at or above the limit: minimal, and enough unless eleven were taken.
void checkHalvings(uint32_t value, uint32_t shift, uint32_t limit) {
    // Bounding the shift first keeps the shifts below defined. For 200000 against 65531, one
    // halving leaves 100000 and two leave 50000, so only shift 2 passes. UINT32_MAX is still
    // 2097151 after eleven, hence the exemption.
    FUZZ_CHECK(shift <= 11);
    FUZZ_CHECK(shift == 11 || (value >> shift) < limit);
    FUZZ_CHECK(shift == 0 || (value >> (shift - 1)) >= limit);
}

void fillExposureSettings(InputBytes& in, const NullFlags& nulls) {
    static SettingsCall call;
    call.load(in, nulls);
    // Steer a share of inputs onto the host-frame-length path.
    if ((call.request.frameLengthMode & 0xF0) == 0) {
        // The copy is changed along with the request; otherwise the later comparison would take
        // this steering for a write by the plug-in.
        call.request.frameLengthMode = 10;
        call.requestBefore.frameLengthMode = 10;
    }
    int answer = 0;
    if (!runSettingsCall(call, nulls, answer)) {
        return;
    }
    FUZZ_CHECK(same(call.map, call.mapBefore));
    const uint32_t pre = clampedCount(call.mapBefore.preSettingCount);
    const uint32_t post = clampedCount(call.mapBefore.postSettingCount);
    checkSettingsList(call, pre, pre + kExposureWrites, post);
    // The list is complete even when the answer is 0. With 15 generated writes, 34 map settings in
    // total are the most that still answer 1.
    FUZZ_CHECK(answer == (call.list.count < 50 ? 1 : 0));
    const RegisterSetting* writes = &call.list.entries[pre];
    for (uint32_t i = 0; i < kExposureWrites; ++i) {
        checkGenerated(writes[i], 1);
    }

    const ExposureSettingsRequest& before = call.requestBefore;
    const ExposureSettingsRequest& after = call.request;
    // Putting back the four fields the call may write lets one comparison cover the rest of the
    // request.
    ExposureSettingsRequest rest = after;
    rest.lineCount = before.lineCount;
    rest.frameLengthLines = before.frameLengthLines;
    rest.gainCodeC = before.gainCodeC;
    rest.lineCountC = before.lineCountC;
    FUZZ_CHECK(same(rest, before));

    // Generated writes start with the frame shift and two copies of the line shift; six high/low
    // byte pairs follow.
    const uint32_t frameShift = writes[0].registerData;
    const uint32_t lineShift = writes[1].registerData;
    FUZZ_CHECK(writes[2].registerData == lineShift);
    const uint32_t lines = before.lineCount < 4 ? 4 : before.lineCount;
    // Without a host frame length, one shift serves both values: 100000 lines become 50000 with
    // shift 1, and the frame length becomes 50004. Exactly 65531 lines does not enter this branch.
    if (lines > kLineCountLimit && before.frameLengthMode != 10) {
        FUZZ_CHECK(frameShift == lineShift && lineShift >= 1);
        checkHalvings(lines, lineShift, kLineCountLimit);
        FUZZ_CHECK(after.lineCount == lines >> lineShift);
        FUZZ_CHECK(after.frameLengthLines == (lines >> lineShift) + 4);
    } else if (before.frameLengthMode == 10 && before.requestedFrameLengthLines >= 1) {
        const uint32_t requested = static_cast<uint32_t>(before.requestedFrameLengthLines);
        const uint32_t minimum = lines > UINT32_MAX - 4 ? UINT32_MAX : lines + 4;  // saturates
        // The host's frame length is used only if it leaves room for the exposure plus four lines.
        // The two shifts are independent here: 1000 lines with 200000 requested give line shift 0
        // and frame shift 2, so 50000 frame lines.
        const uint32_t frameLength = requested > minimum ? requested : minimum;
        checkHalvings(lines, lineShift, kLineCountLimit);
        checkHalvings(frameLength, frameShift, kFrameLengthLimit);
        FUZZ_CHECK(after.lineCount == lines >> lineShift && after.lineCountC == after.lineCount);
        FUZZ_CHECK(after.frameLengthLines == frameLength >> frameShift);
    } else {
        // Also reached in mode 10 when the requested frame length is below 1, whatever the line
        // count. Nothing is halved, and the line count may be replaced by the host's
        // snapLineCount.
        FUZZ_CHECK(frameShift == 0 && lineShift == 0);
        FUZZ_CHECK(after.frameLengthLines == before.frameLengthLines);
        FUZZ_CHECK(after.lineCount == lines ||
                   after.lineCount == static_cast<uint32_t>(before.snapLineCount));
    }
    // Without HDR, exposure C must mirror A's final line count and digital code. With HDR its gain
    // code stays the host's, though the host-frame-length path still overwrites its line count.
    if (before.hdrEnabled == 0) {
        FUZZ_CHECK(after.lineCountC == after.lineCount);
        FUZZ_CHECK(after.gainCodeC == after.digitalGainCode);
    } else {
        FUZZ_CHECK(after.gainCodeC == before.gainCodeC);
    }
    // The writes carry the request as the host sees it after the call.
    const uint32_t values[] = {after.frameLengthLines, after.lineCountC, after.lineCount,
                               after.analogGainCode,   after.gainCodeC,  after.digitalGainCode};
    // The order of values is the order of the writes: pair v sits at 3 + 2v and 4 + 2v, ending at
    // entry 14. A frame length of 50004 (0xC354) goes out as 0xC3, then 0x54.
    for (uint32_t v = 0; v < 6; ++v) {
        FUZZ_CHECK(writes[3 + 2 * v].registerData == ((values[v] >> 8) & 0xFF));
        FUZZ_CHECK(writes[4 + 2 * v].registerData == (values[v] & 0xFF));
    }
}

void whiteBalance(InputBytes& in, const NullFlags& nulls) {
    float gains[3];
    static MarkedList marked;
    if (!runWhiteBalanceCall(in, nulls, gains, marked)) {
        return;
    }
    const RegisterSettingList& list = marked.list;
    for (uint32_t i = 0; i < 3; ++i) {
        // The code is compared at full width although the entry declares a 16-bit write: a gain of
        // 300.0 must be stored as 76800, not cut to 16 bits.
        FUZZ_CHECK(list.entries[i].registerData == whiteBalanceCodeOf(gains[i]));
    }
}

}  // namespace

// The first byte modulo 4 selects the check and the second sets the null flags. The sensitivity
// check ignores those flags and draws its own byte to decide on a null context.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InputBytes in(data, size);
    const uint8_t selector = in.byte();
    const NullFlags nulls = NullFlags::from(in.byte());
    switch (selector % 4) {
        case 0:
            calculateExposure(in, nulls);
            break;
        case 1:
            fillExposureSettings(in, nulls);
            break;
        case 2:
            whiteBalance(in, nulls);
            break;
        default:
            checkSensitivity(pluginTable().getSensitivity, in);
            break;
    }
    return 0;
}
