// SPDX-License-Identifier: Apache-2.0
// brisca's FillExposureSettings: fourteen byte-wide writes, the digital gain in four equal pairs.
#include "plugin_abi.h"
#include "register_list.h"
#include "sensor.h"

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
    quorlen::RowValues values{};
    values.frameLength = request->frameLengthLines;
    values.linesA = request->lineCount;
    values.analogGain = request->analogGainCode & kAnalogCodeMask;
    values.digitalGainA = digitalCode;
    list->count = quorlen::appendRows<kExposureRows>(*list, 0, map, values);
    return 1;
}
