// SPDX-License-Identifier: Apache-2.0
// Fuzzes varnik's exposure calculation and register lists, in every sensor mode.
#include "list_checks.h"
#include "sensor_mode.h"

namespace {

using namespace quorlen::fuzz;

// Each input drives one of six checks against varnik's plug-in table: the first byte modulo 6
// picks the check, the second makes the null-argument flags, and the third gives the sensor mode,
// which is stored before the call. The checks for the filled slots then read their request or
// gains from the remaining bytes, make one call, and compare the answer, the register list and the
// request with the expected result. Where a null or a mode means refusal, the list must come back
// unchanged. The list buffers are static and outlive one input, so they are refilled before each
// call.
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
    FUZZ_CHECK(same(request, requestBefore));
    // The code limits both stand for a gain of 16: 512 / 32 and 4096 / 256.
    FUZZ_CHECK(result.analogGainCode <= 512 && result.digitalGainCode <= 4096);
    // The real gain is compared bit for bit. Dividing a code this small by a power of two is exact
    // in a float, so no tolerance is needed.
    FUZZ_CHECK(bitsOf(result.analogRealGain) ==
               bitsOf(static_cast<float>(result.analogGainCode) / 32.0f));
    FUZZ_CHECK(bitsOf(result.digitalRealGain) ==
               bitsOf(static_cast<float>(result.digitalGainCode) / 256.0f));
    FUZZ_CHECK(result.lineCount == request.lineCount);
    // Both B fields must be non-zero to select three exposures. A gain B of 1.5 with a line count
    // B of 0 still takes the single-exposure branch.
    const bool threeExposures = request.realGainB != 0.0f && request.lineCountB != 0;
    if (!threeExposures) {
        const float gain = request.realGain;
        // The sensor never realises more than the request, and from 1.0 up the ISP never gets
        // less than unity.
        if (gain >= 0.0f) {
            // The two codes multiply to at most 512 * 4096 = 2^21, which fits a float's 24-bit
            // significand, so the product carries no rounding error that could push it past the
            // request. A NaN or negative gain fails the condition above and has no bound here.
            FUZZ_CHECK(result.analogRealGain * result.digitalRealGain <= gain);
        }
        if (gain >= 1.0f) {
            FUZZ_CHECK(result.ispDigitalGain >= 1.0f);
        }
        // Only +0 to +12, +48 and +52 are written.
        ExposureCalcResult rest = withoutExposureA(result, resultBefore);
        FUZZ_CHECK(same(rest, resultBefore));
        return;
    }
    // All three exposures share one analog gain, as code and as real gain; their digital codes are
    // bounded separately below and may differ.
    FUZZ_CHECK(result.gainCodeC == result.analogGainCode &&
               result.analogGainCodeB == result.analogGainCode);
    FUZZ_CHECK(bitsOf(result.analogRealGainC) == bitsOf(result.analogRealGain) &&
               bitsOf(result.analogRealGainB) == bitsOf(result.analogRealGain));
    FUZZ_CHECK(result.digitalGainCodeB <= 4096 && result.digitalGainCodeC <= 4096);
    FUZZ_CHECK(bitsOf(result.digitalRealGainB) ==
               bitsOf(static_cast<float>(result.digitalGainCodeB) / 256.0f));
    FUZZ_CHECK(bitsOf(result.digitalRealGainC) ==
               bitsOf(static_cast<float>(result.digitalGainCodeC) / 256.0f));
    // With three exposures the ISP gain is exactly 1.0 whatever was requested, unlike the
    // single-exposure case, where it only has a lower bound.
    FUZZ_CHECK(bitsOf(result.ispDigitalGain) == bitsOf(1.0f));
    FUZZ_CHECK(result.lineCountB == request.lineCountB && result.lineCountC == request.lineCountC);
}

void fillExposureSettings(InputBytes& in, const NullFlags& nulls) {
    static SettingsCall call;
    call.load(in, nulls);
    int answer = 0;
    if (!runSettingsCall(call, nulls, answer)) {
        return;
    }
    FUZZ_CHECK(same(call.map, call.mapBefore));
    const ExposureSettingsRequest& before = call.requestBefore;
    const ExposureSettingsRequest& after = call.request;
    // Both fields must equal 1 exactly; any other value, such as an HDR mode of 2, leads to the
    // four-write layout.
    const bool threeHdr = before.hdrEnabled == 1 && before.hdrExposureMode == 1;
    const uint32_t writes = threeHdr ? 8 : 4;
    // The list is the map's pre-settings, then the generated writes, then its post-settings. With
    // 5 pre-settings and three exposures, the generated entries are 5 to 12 and the post-settings
    // start at 13. The counts come from the copy taken before the call.
    const uint32_t pre = clampedCount(call.mapBefore.preSettingCount);
    const uint32_t post = clampedCount(call.mapBefore.postSettingCount);
    checkSettingsList(call, pre, pre + writes, post);
    // A list of 49 entries is answered with 1, one of 50 with 0.
    FUZZ_CHECK(answer == (call.list.count < 50 ? 1 : 0));
    for (uint32_t i = 0; i < writes; ++i) {
        checkGenerated(call.list.entries[pre + i], 2);
    }
    // Only lineCount changes, raised to 10; the list carries the request's words unmasked.
    FUZZ_CHECK(after.lineCount == (before.lineCount < 10 ? 10 : before.lineCount));
    // The old line count is put back into a copy, so comparing the whole request shows a change to
    // any other field.
    ExposureSettingsRequest rest = after;
    rest.lineCount = before.lineCount;
    FUZZ_CHECK(same(rest, before));
    // Indices into w count from the first generated entry. The frame length comes first in both
    // layouts.
    const RegisterSetting* w = &call.list.entries[pre];
    const SensorRegisterMap& map = call.mapBefore;
    FUZZ_CHECK(w[0].registerAddr == map.frameLengthLinesAddr &&
               w[0].registerData == after.frameLengthLines);
    if (threeHdr) {
        FUZZ_CHECK(w[1].registerData == after.lineCountC && w[2].registerData == after.gainCodeC &&
                   w[3].registerAddr == map.digitalGainAddr &&
                   w[3].registerData == after.digitalGainCodeC);
        // The expected value is the line count after the call: a request of 3 is raised to 10, and
        // 10 is what the list must hold.
        FUZZ_CHECK(w[6].registerAddr == 0x0226 && w[6].registerData == after.lineCount);
    } else {
        FUZZ_CHECK(w[1].registerData == after.lineCount &&
                   w[2].registerData == after.analogGainCode && w[3].registerAddr == 0x020E &&
                   w[3].registerData == after.digitalGainCode);
    }
}

void whiteBalance(InputBytes& in, const NullFlags& nulls, uint8_t mode) {
    float gains[3];
    static MarkedList marked;
    if (!runWhiteBalanceCall(in, nulls, gains, marked)) {
        return;
    }
    const RegisterSettingList& list = marked.list;
    // These are the codes of the unscaled gains. The middle one must match in every mode, the
    // outer two only in mode 0.
    const uint32_t codes[3] = {whiteBalanceCodeOf(gains[0]), whiteBalanceCodeOf(gains[1]),
                               whiteBalanceCodeOf(gains[2])};
    FUZZ_CHECK(list.entries[1].registerData == codes[1]);
    if (mode == 0) {
        FUZZ_CHECK(list.entries[0].registerData == codes[0]);
        FUZZ_CHECK(list.entries[2].registerData == codes[2]);
    } else {
        // Scaled by 0.7 and 1.3: the first code never grows, the third never shrinks.
        FUZZ_CHECK(list.entries[0].registerData <= codes[0]);
        FUZZ_CHECK(list.entries[2].registerData >= codes[2]);
    }
}

void toneCurve(InputBytes& in, const NullFlags& nulls, uint8_t mode) {
    TcRatioRequest request;
    in.fill(request);
    const TcRatioRequest requestBefore = request;
    static RegisterSettingList list;
    // The marker goes in before the snapshot, so the list has known contents against which
    // untouched entries can be compared.
    fillMarker(list);
    static RegisterSettingList before;
    before = list;
    const int answer = pluginTable().fillTcRatioSettings(nulls.first ? nullptr : &list,
                                                         nulls.second ? nullptr : &request);
    FUZZ_CHECK(same(request, requestBefore));
    // Mode 1 is refused just like a null argument: the answer is 0 and no entry is written.
    if (nulls.first || nulls.second || mode == 1) {
        FUZZ_CHECK(answer == 0 && same(list, before));
        return;
    }
    FUZZ_CHECK(answer == 1);
    checkFixedList(list, before, 10);
    // The order of the addresses is checked as well as the set. 0xFCFC occurs three times, and its
    // data differs each time: 0x2000, 0x2001, then 0x4000.
    const uint32_t addresses[10] = {0xFCFC, 0x8332, 0x8330, 0x83DA, 0x83DC,
                                    0x83DE, 0xFCFC, 0xECE0, 0xECE2, 0xFCFC};
    for (uint32_t i = 0; i < 10; ++i) {
        FUZZ_CHECK(list.entries[i].registerAddr == addresses[i]);
    }
    FUZZ_CHECK(list.entries[0].registerData == 0x2000 && list.entries[6].registerData == 0x2001 &&
               list.entries[9].registerData == 0x4000);
    FUZZ_CHECK(list.entries[3].registerData == request.tcParam0 &&
               list.entries[4].registerData == request.tcParam1 &&
               list.entries[5].registerData == request.tcParam2);
    // Every anchor lies in [0, 1805], and so does every blend of two of them.
    FUZZ_CHECK(list.entries[7].registerData <= 1805 && list.entries[8].registerData <= 1359);
}

void modeSwitch(InputBytes& in, const NullFlags& nulls) {
    ModeSwitchRequest request;
    in.fill(request);
    const ModeSwitchRequest requestBefore = request;
    static RegisterSettingList list;
    fillMarker(list);
    static RegisterSettingList before;
    before = list;
    // This has to be read before the call, because a successful switch replaces the stored mode.
    const uint8_t previous = varnik::currentSensorMode();
    const int answer = pluginTable().modeSwitchingSettings(nulls.first ? nullptr : &list,
                                                           nulls.second ? nullptr : &request);
    FUZZ_CHECK(same(request, requestBefore));
    if (nulls.first || nulls.second) {
        // A null argument must leave the stored mode alone as well as the list.
        FUZZ_CHECK(answer == 0 && same(list, before) && varnik::currentSensorMode() == previous);
        return;
    }
    FUZZ_CHECK(varnik::currentSensorMode() == request.requestedSensorMode);
    // Asking for the current mode is not a switch: nothing is written and the answer is 0, the
    // same answer as for a null.
    if (request.requestedSensorMode == previous) {
        FUZZ_CHECK(answer == 0 && same(list, before));
        return;
    }
    FUZZ_CHECK(answer == 1);
    checkFixedList(list, before, 2);
    FUZZ_CHECK(list.entries[0].registerAddr == 0xFCFC && list.entries[0].registerData == 0x4000);
    // Only mode 2 expects 0x0101. Every other requested byte expects 0x0100, including values
    // above 3.
    FUZZ_CHECK(list.entries[1].registerAddr == 0x0B30 &&
               list.entries[1].registerData ==
                       (request.requestedSensorMode == 2 ? 0x0101u : 0x0100u));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InputBytes in(data, size);
    // The order of these three reads fixes what each leading byte of a saved input means; swapping
    // them would make existing inputs exercise something else.
    const uint8_t selector = in.byte();
    const NullFlags nulls = NullFlags::from(in.byte());
    // The mode every reader sees: mostly 0, 1, 2 and 3, sometimes any byte.
    const uint8_t modeByte = in.byte();
    // With the top bit set the byte is used whole, so 0x83 gives mode 131; otherwise its low two
    // bits count, so 0x07 gives mode 3.
    const uint8_t mode = (modeByte & 0x80) != 0 ? modeByte : modeByte & 0x03;
    // Storing the mode for every input undoes a switch made by an earlier one, so a result depends
    // on the current input alone.
    varnik::activeSensorMode.store(mode, std::memory_order_relaxed);
    const SensorLibraryApiTable& table = pluginTable();
    switch (selector % 6) {
        case 0:
            calculateExposure(in, nulls);
            break;
        case 1:
            // An unfilled slot ends the input without a call.
            if (slotFilled(table.fillExposureSettings)) {
                fillExposureSettings(in, nulls);
            }
            break;
        case 2:
            if (slotFilled(table.fillAutoWhiteBalanceSettings)) {
                whiteBalance(in, nulls, mode);
            }
            break;
        case 3:
            if (slotFilled(table.fillTcRatioSettings)) {
                toneCurve(in, nulls, mode);
            }
            break;
        case 4:
            if (slotFilled(table.modeSwitchingSettings)) {
                modeSwitch(in, nulls);
            }
            break;
        default:
            checkSensitivity(table.getSensitivity, in);
            break;
    }
    return 0;
}
