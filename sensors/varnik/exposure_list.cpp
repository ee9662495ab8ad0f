// SPDX-License-Identifier: Apache-2.0
// varnik's FillExposureSettings: pre-settings, four (or, in 3HDR, eight) exposure writes, post.
#include "plugin_abi.h"
#include "register_list.h"
#include "sensor.h"

namespace {

constexpr uint32_t kHdrEnabled = 1;
constexpr uint32_t kHdrExposureMode3Hdr = 1;
constexpr uint16_t kListLimit = 50;  // the host takes no list of 50 entries or more

}  // namespace

int FillExposureSettings(RegisterSettingList* list, ExposureSettingsRequest* request) {
    if (list == nullptr || request == nullptr || request->registerMap == nullptr) {
        return 0;
    }
    using namespace varnik;
    const SensorRegisterMap& map = *request->registerMap;
    if (request->lineCount < kMinLineCount) {
        request->lineCount = kMinLineCount;
    }

    // Counts above the map's ten slots are clamped, so the list stays within 28 entries.
    uint16_t index = quorlen::appendPreSettings(*list, 0, map);

    const bool threeHdr =
            request->hdrEnabled == kHdrEnabled && request->hdrExposureMode == kHdrExposureMode3Hdr;
    // Register data is the request's whole word: the host's codes are sent unmasked.
    quorlen::RowValues values{};
    values.frameLength = request->frameLengthLines;
    values.linesA = request->lineCount;
    values.digitalGainA = request->digitalGainCode;
    if (threeHdr) {
        // One analog code for all three, carried in gainCodeC; only A's line count has been
        // raised to the floor.
        values.linesB = request->lineCountB;
        values.linesC = request->lineCountC;
        values.analogGain = request->gainCodeC;
        values.digitalGainB = request->digitalGainCodeB;
        values.digitalGainC = request->digitalGainCodeC;
        index = quorlen::appendRows<kExposure3HdrRows>(*list, index, map, values);
    } else {
        values.analogGain = request->analogGainCode;
        index = quorlen::appendRows<kExposureRows>(*list, index, map, values);
    }

    index = quorlen::appendPostSettings(*list, index, map);

    list->count = index;
    return index < kListLimit ? 1 : 0;
}
