// SPDX-License-Identifier: Apache-2.0
// teloma's FillExposureSettings: line-count adjustments, then fifteen byte-wide exposure writes.
#include "plugin_abi.h"
#include "register_list.h"

namespace {

// Fixed registers (8 bits each; a 16-bit value goes high byte first, to the lower address).
constexpr uint32_t kRegFrameLengthShift = 0x0702;
constexpr uint32_t kRegLineCountShift0 = 0x0704;
constexpr uint32_t kRegLineCountShift1 = 0x0705;
constexpr uint32_t kRegFrameLengthLinesHi = 0x0340;
constexpr uint32_t kRegFrameLengthLinesLo = 0x0341;
constexpr uint32_t kRegLineCountHi = 0x0226;  // exposure A; C goes to coarseIntegrationTimeAddr
constexpr uint32_t kRegLineCountLo = 0x0227;
constexpr uint32_t kRegDigitalGainCHi = 0x020E;
constexpr uint32_t kRegDigitalGainCLo = 0x020F;
constexpr uint32_t kRegDigitalGainHi = 0x0230;
constexpr uint32_t kRegDigitalGainLo = 0x0231;

constexpr uint32_t kLineCountMin = 4;
constexpr uint32_t kLineCountLimit = 65531;    // 0xFFFB: longest unshifted line count
constexpr uint32_t kFrameLengthLimit = 65535;  // 0xFFFF
constexpr uint32_t kShiftMax = 11;
constexpr uint32_t kFrameMarginLines = 4;
constexpr int32_t kSnapWindowLines = 19;
constexpr uint32_t kHostFrameLengthMode = 10;
constexpr uint16_t kListLimit = 50;
constexpr uint32_t kExposureWriteCount = 15;

struct Shifts {
    uint32_t frameLength;
    uint32_t lineCount;
};

// Automatic shift: the fewest halvings (1 to 10) that bring the line count below the limit;
// 11 when even ten do not.
uint32_t automaticShift(uint32_t lineCount) {
    for (uint32_t shift = 1; shift < kShiftMax; ++shift) {
        if (lineCount < (kLineCountLimit << shift)) {
            return shift;
        }
    }
    return kShiftMax;
}

// Halvings of value while it is at or above limit, at most 11.
uint32_t halvingsBelow(uint32_t value, uint32_t limit) {
    uint32_t shift = 0;
    while (shift < kShiftMax && value >= limit) {
        value >>= 1;
        ++shift;
    }
    return shift;
}

// No shift: a line count within 19 lines of the host's snap pair takes that pair.
void snapLineCounts(ExposureSettingsRequest& request, uint32_t lineCount) {
    const int32_t snap = request.snapLineCount;
    const int32_t snapC = request.snapLineCountC;
    if (snap < 1 || snapC < 1) {
        return;
    }
    // The difference is a 32-bit signed one: taken modulo 2^32, so no line count overflows it.
    const int32_t difference = static_cast<int32_t>(lineCount - static_cast<uint32_t>(snap));
    if (difference < -kSnapWindowLines || difference > kSnapWindowLines) {
        return;
    }
    request.lineCount = static_cast<uint32_t>(snap);
    request.lineCountC = static_cast<uint32_t>(snapC);
}

// Adjusts the request's line counts and frame length in place; returns the two shifts.
Shifts adjustLineCounts(ExposureSettingsRequest& request, uint32_t lineCount) {
    if (lineCount > kLineCountLimit && request.frameLengthMode != kHostFrameLengthMode) {
        const uint32_t shift = automaticShift(lineCount);
        request.lineCount = lineCount >> shift;
        request.frameLengthLines = (lineCount >> shift) + kFrameMarginLines;
        request.lineCountC = request.lineCountC >> shift;
        return {shift, shift};
    }
    if (request.frameLengthMode == kHostFrameLengthMode && request.requestedFrameLengthLines >= 1) {
        const uint32_t requested = static_cast<uint32_t>(request.requestedFrameLengthLines);
        // The margin saturates, so a line count near 2^32 never yields a frame shorter than it.
        const uint32_t minimum = lineCount > UINT32_MAX - kFrameMarginLines
                                         ? UINT32_MAX
                                         : lineCount + kFrameMarginLines;
        const uint32_t frameLength = requested > minimum ? requested : minimum;
        const uint32_t lineShift = halvingsBelow(lineCount, kLineCountLimit);
        const uint32_t frameShift = halvingsBelow(frameLength, kFrameLengthLimit);
        request.lineCount = lineCount >> lineShift;
        request.lineCountC = lineCount >> lineShift;  // C takes A's line count on this path
        request.frameLengthLines = frameLength >> frameShift;
        return {frameShift, lineShift};
    }
    snapLineCounts(request, lineCount);
    return {0, 0};
}

uint32_t highByte(uint32_t value) {
    return (value >> 8) & 0xFFu;
}
uint32_t lowByte(uint32_t value) {
    return value & 0xFFu;
}

}  // namespace

int FillExposureSettings(RegisterSettingList* list, ExposureSettingsRequest* request) {
    // A request without a register map is refused before anything is written, as varnik does.
    if (list == nullptr || request == nullptr || request->registerMap == nullptr) {
        return 0;
    }
    uint32_t lineCount = request->lineCount;
    if (lineCount < kLineCountMin) {
        lineCount = kLineCountMin;
        request->lineCount = kLineCountMin;
    }
    const Shifts shifts = adjustLineCounts(*request, lineCount);
    const SensorRegisterMap& map = *request->registerMap;

    uint16_t count = quorlen::appendPreSettings(*list, 0, map);

    // Single exposure: C repeats A.
    if (request->hdrEnabled == 0) {
        request->lineCountC = request->lineCount;
        request->gainCodeC = request->digitalGainCode;
    }

    const uint32_t frameLength = request->frameLengthLines;
    const uint32_t lineCountC = request->lineCountC;
    const uint32_t lineCountA = request->lineCount;
    const uint32_t analogCode = request->analogGainCode;
    const uint32_t digitalCodeC = request->gainCodeC;
    const uint32_t digitalCode = request->digitalGainCode;
    const struct {
        uint32_t address;
        uint32_t data;
    } writes[kExposureWriteCount] = {
            // shifts: frame length, then line count (both line-count registers)
            {kRegFrameLengthShift, shifts.frameLength},
            {kRegLineCountShift0, shifts.lineCount},
            {kRegLineCountShift1, shifts.lineCount},
            // frame length
            {kRegFrameLengthLinesHi, highByte(frameLength)},
            {kRegFrameLengthLinesLo, lowByte(frameLength)},
            // line counts: C at the map's integration-time register, A at its fixed register
            {map.coarseIntegrationTimeAddr, highByte(lineCountC)},
            {map.coarseIntegrationTimeAddr + 1, lowByte(lineCountC)},
            {kRegLineCountHi, highByte(lineCountA)},
            {kRegLineCountLo, lowByte(lineCountA)},
            // gains: the shared analog code, then C's and A's digital codes
            {map.globalGainAddr, highByte(analogCode)},
            {map.globalGainAddr + 1, lowByte(analogCode)},
            {kRegDigitalGainCHi, highByte(digitalCodeC)},
            {kRegDigitalGainCLo, lowByte(digitalCodeC)},
            {kRegDigitalGainHi, highByte(digitalCode)},
            {kRegDigitalGainLo, lowByte(digitalCode)},
    };
    // Every exposure write is one byte with a 16-bit address and auxWord 0.
    for (const auto& write : writes) {
        quorlen::setGeneratedEntry(list->entries[count++], write.address, write.data,
                                   quorlen::kDataSize8);
    }

    count = quorlen::appendPostSettings(*list, count, map);

    list->count = count;
    return count < kListLimit ? 1 : 0;
}
