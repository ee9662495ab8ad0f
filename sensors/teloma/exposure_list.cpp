// SPDX-License-Identifier: Apache-2.0
// teloma's FillExposureSettings: line-count adjustments, then fifteen byte-wide exposure writes.
#include "plugin_abi.h"
#include "register_list.h"
#include "sensor.h"

namespace teloma {
namespace {

constexpr uint32_t kHostFrameLengthMode = 10;
constexpr uint16_t kListLimit = 50;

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

}  // namespace
}  // namespace teloma

int FillExposureSettings(RegisterSettingList* list, ExposureSettingsRequest* request) {
    // A request without a register map is refused before anything is written, as varnik does.
    if (list == nullptr || request == nullptr || request->registerMap == nullptr) {
        return 0;
    }
    using namespace teloma;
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

    // The fifteen exposure writes of the table, with the values as the steps above left them.
    quorlen::RowValues values{};
    values.frameLengthShift = shifts.frameLength;
    values.lineCountShift = shifts.lineCount;
    values.frameLength = request->frameLengthLines;
    values.linesC = request->lineCountC;
    values.linesA = request->lineCount;
    values.analogGain = request->analogGainCode;
    values.digitalGainC = request->gainCodeC;
    values.digitalGainA = request->digitalGainCode;
    count = quorlen::appendRows<kExposureRows>(*list, count, map, values);

    count = quorlen::appendPostSettings(*list, count, map);

    list->count = count;
    return count < kListLimit ? 1 : 0;
}
