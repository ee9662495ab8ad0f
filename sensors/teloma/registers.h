// SPDX-License-Identifier: Apache-2.0
// teloma's register sheet: every register its lists write, its limits and scales.
// Exposure registers are 8 bits wide: a 16-bit value goes high byte first, to the lower address.
// White-balance registers are 16 bits wide.
#pragma once

#include <cstdint>

#include "register_sheet.h"

namespace teloma {

// Exposure
constexpr uint32_t kRegFrameLengthShift = 0x0702;    // 8   halvings of the frame length
constexpr uint32_t kRegLineCountShift0 = 0x0704;     // 8   halvings of the line counts
constexpr uint32_t kRegLineCountShift1 = 0x0705;     // 8   the same shift again
constexpr uint32_t kRegFrameLengthLinesHi = 0x0340;  // 8   frame length, high byte
constexpr uint32_t kRegFrameLengthLinesLo = 0x0341;  // 8   low byte
constexpr uint32_t kRegLineCountHi = 0x0226;  // 8   A's line count (C's goes to the map's register)
constexpr uint32_t kRegLineCountLo = 0x0227;  // 8
constexpr uint32_t kRegDigitalGainCHi = 0x020E;  // 8   C's digital gain
constexpr uint32_t kRegDigitalGainCLo = 0x020F;  // 8
constexpr uint32_t kRegDigitalGainHi = 0x0230;   // 8   A's digital gain
constexpr uint32_t kRegDigitalGainLo = 0x0231;   // 8

// White balance: gain codes with 8 fraction bits
constexpr uint32_t kRegWhiteBalanceGain0 = 0x0D82;  // 16
constexpr uint32_t kRegWhiteBalanceGain1 = 0x0D84;  // 16
constexpr uint32_t kRegWhiteBalanceGain2 = 0x0D86;  // 16

static_assert(kRegFrameLengthLinesLo == kRegFrameLengthLinesHi + 1 &&
                      kRegLineCountLo == kRegLineCountHi + 1 &&
                      kRegDigitalGainCLo == kRegDigitalGainCHi + 1 &&
                      kRegDigitalGainLo == kRegDigitalGainHi + 1,
              "a 16-bit value's low byte goes to the address after its high byte");

// Limits and scales
constexpr uint32_t kLineCountMin = 4;
constexpr uint32_t kLineCountLimit = 65531;    // 0xFFFB: longest unshifted line count
constexpr uint32_t kFrameLengthLimit = 65535;  // 0xFFFF
constexpr uint32_t kShiftMax = 11;
constexpr uint32_t kFrameMarginLines = 4;      // frame length over the line count
constexpr int32_t kSnapWindowLines = 19;       // distance from the host's snap pair that takes it
constexpr float kAnalogCapLow = 16.0f;         // analog gain ceiling in modes 0, 6 and 7
constexpr float kAnalogCapHigh = 32.0f;        // every other mode
constexpr double kAnalogCodePerUnit = 32.0;    // code 32 is 1.0x
constexpr double kDigitalCodePerUnit = 256.0;  // code 256 is 1.0x
constexpr uint32_t kDigitalCodeMax = 0xFFF;    // 15.99609375x

// Every address above, for tools that name the writes of a list.
constexpr quorlen::RegisterName kRegisterNames[] = {
        {kRegFrameLengthShift, quorlen::RegisterWidth::kByte, "frame_length_shift"},
        {kRegLineCountShift0, quorlen::RegisterWidth::kByte, "line_count_shift0"},
        {kRegLineCountShift1, quorlen::RegisterWidth::kByte, "line_count_shift1"},
        {kRegFrameLengthLinesHi, quorlen::RegisterWidth::kByte, "frame_length_lines_hi"},
        {kRegFrameLengthLinesLo, quorlen::RegisterWidth::kByte, "frame_length_lines_lo"},
        {kRegLineCountHi, quorlen::RegisterWidth::kByte, "line_count_hi"},
        {kRegLineCountLo, quorlen::RegisterWidth::kByte, "line_count_lo"},
        {kRegDigitalGainCHi, quorlen::RegisterWidth::kByte, "digital_gain_c_hi"},
        {kRegDigitalGainCLo, quorlen::RegisterWidth::kByte, "digital_gain_c_lo"},
        {kRegDigitalGainHi, quorlen::RegisterWidth::kByte, "digital_gain_hi"},
        {kRegDigitalGainLo, quorlen::RegisterWidth::kByte, "digital_gain_lo"},
        {kRegWhiteBalanceGain0, quorlen::RegisterWidth::kWord, "wb_gain0"},
        {kRegWhiteBalanceGain1, quorlen::RegisterWidth::kWord, "wb_gain1"},
        {kRegWhiteBalanceGain2, quorlen::RegisterWidth::kWord, "wb_gain2"},
};

}  // namespace teloma
