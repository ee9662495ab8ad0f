// SPDX-License-Identifier: Apache-2.0
// varnik's FillExposureSettings: pre-settings, four (or, in 3HDR, eight) exposure writes, post.
#include "plugin_abi.h"
#include "register_list.h"
#include "registers.h"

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
    using quorlen::RegisterWrite;
    const SensorRegisterMap& map = *request->registerMap;
    if (request->lineCount < kMinLineCount) {
        request->lineCount = kMinLineCount;
    }

    // Counts above the map's ten slots are clamped, so the list stays within 28 entries.
    uint16_t index = quorlen::appendPreSettings(*list, 0, map);

    const bool threeHdr =
            request->hdrEnabled == kHdrEnabled && request->hdrExposureMode == kHdrExposureMode3Hdr;
    // Register data is the request's whole word: the host's codes are sent unmasked.
    const RegisterWrite normal[] = {
            {map.frameLengthLinesAddr, request->frameLengthLines},
            {map.coarseIntegrationTimeAddr, request->lineCount},
            {map.globalGainAddr, request->analogGainCode},
            {kRegDigitalGain, request->digitalGainCode},
    };
    // In 3HDR C takes the map's registers; only A's line count has been raised to the floor.
    const RegisterWrite hdr[] = {
            {map.frameLengthLinesAddr, request->frameLengthLines},
            {map.coarseIntegrationTimeAddr, request->lineCountC},
            {map.globalGainAddr, request->gainCodeC},
            {map.digitalGainAddr, request->digitalGainCodeC},
            {kRegLineCountB3Hdr, request->lineCountB},
            {kRegDigitalGainB3Hdr, request->digitalGainCodeB},
            {kRegLineCountA3Hdr, request->lineCount},
            {kRegDigitalGainA3Hdr, request->digitalGainCode},
    };
    index = quorlen::appendWrites(
            *list, index, threeHdr ? hdr : normal,
            threeHdr ? sizeof(hdr) / sizeof(hdr[0]) : sizeof(normal) / sizeof(normal[0]),
            quorlen::kDataSize16);

    index = quorlen::appendPostSettings(*list, index, map);

    list->count = index;
    return index < kListLimit ? 1 : 0;
}
