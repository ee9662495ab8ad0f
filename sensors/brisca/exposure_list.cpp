// SPDX-License-Identifier: Apache-2.0
// brisca's FillExposureSettings: fourteen byte-wide writes, the digital gain in four equal pairs.
#include "plugin_abi.h"
#include "register_list.h"
#include "registers.h"

int FillExposureSettings(RegisterSettingList* list, ExposureSettingsRequest* request) {
    // A request without a register map is refused before anything is written, as in the others.
    if (list == nullptr || request == nullptr || request->registerMap == nullptr) {
        return 0;
    }
    using namespace brisca;
    if (request->lineCount < kMinLineCount) {
        request->lineCount = kMinLineCount;
    }
    const SensorRegisterMap& map = *request->registerMap;
    // The analog code fits the low register, so its high byte is 0; the digital code is 13 bits.
    const uint32_t digitalCode = request->digitalGainCode & kDigitalCodeMax;
    // Each 16-bit value goes to a register pair, high byte first; the map's settings are not used.
    const quorlen::RegisterWrite writes[] = {
            {map.frameLengthLinesAddr, request->frameLengthLines},
            {map.coarseIntegrationTimeAddr, request->lineCount},
            {map.globalGainAddr, request->analogGainCode & kAnalogCodeMask},
            {kRegDigitalGain0Hi, digitalCode},
            {kRegDigitalGain1Hi, digitalCode},
            {kRegDigitalGain2Hi, digitalCode},
            {kRegDigitalGain3Hi, digitalCode},
    };
    list->count = quorlen::appendBytePairWrites(*list, 0, writes);
    return 1;
}
