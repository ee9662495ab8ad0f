// SPDX-License-Identifier: Apache-2.0
// brisca's FillExposureSettings: fourteen byte-wide writes, the digital gain in four equal pairs.
#include "plugin_abi.h"
#include "register_list.h"

namespace {

constexpr uint32_t kMinLineCount = 4;
// The digital gain goes into four 13-bit register pairs, all with the same code.
constexpr uint32_t kRegDigitalGainPairs[] = {0x0214, 0x0216, 0x0218, 0x021A};
constexpr uint32_t kDigitalGainHighMask = 0x1F;  // code bits 8..12: integer part, top fraction bit
constexpr uint32_t kByteMask = 0xFF;
constexpr uint32_t kAnalogGainHighByte = 0;  // the analog code fits the low register
constexpr uint32_t kExposureWrites = 14;

struct Write {
    uint32_t address;
    uint32_t data;
};

constexpr uint32_t highByte(uint32_t value) {
    return (value >> 8) & kByteMask;
}
constexpr uint32_t lowByte(uint32_t value) {
    return value & kByteMask;
}

}  // namespace

int FillExposureSettings(RegisterSettingList* list, ExposureSettingsRequest* request) {
    // A request without a register map is refused before anything is written, as in the others.
    if (list == nullptr || request == nullptr || request->registerMap == nullptr) {
        return 0;
    }
    if (request->lineCount < kMinLineCount) {
        request->lineCount = kMinLineCount;
    }
    const SensorRegisterMap& map = *request->registerMap;
    const uint32_t lines = request->lineCount;
    const uint32_t frameLength = request->frameLengthLines;
    const uint32_t digitalHigh = (request->digitalGainCode >> 8) & kDigitalGainHighMask;
    const uint32_t digitalLow = lowByte(request->digitalGainCode);

    // Each 16-bit value goes high byte first, to the lower address.
    const Write writes[kExposureWrites] = {
            // frame length
            {map.frameLengthLinesAddr, highByte(frameLength)},
            {map.frameLengthLinesAddr + 1, lowByte(frameLength)},
            // exposure time in lines
            {map.coarseIntegrationTimeAddr, highByte(lines)},
            {map.coarseIntegrationTimeAddr + 1, lowByte(lines)},
            // analog gain
            {map.globalGainAddr, kAnalogGainHighByte},
            {map.globalGainAddr + 1, lowByte(request->analogGainCode)},
            // digital gain, four identical pairs
            {kRegDigitalGainPairs[0], digitalHigh},
            {kRegDigitalGainPairs[0] + 1, digitalLow},
            {kRegDigitalGainPairs[1], digitalHigh},
            {kRegDigitalGainPairs[1] + 1, digitalLow},
            {kRegDigitalGainPairs[2], digitalHigh},
            {kRegDigitalGainPairs[2] + 1, digitalLow},
            {kRegDigitalGainPairs[3], digitalHigh},
            {kRegDigitalGainPairs[3] + 1, digitalLow},
    };
    for (uint32_t i = 0; i < kExposureWrites; ++i) {
        quorlen::setGeneratedEntry(list->entries[i], writes[i].address, writes[i].data,
                                   quorlen::kDataSize8);
    }
    list->count = kExposureWrites;
    return 1;
}
