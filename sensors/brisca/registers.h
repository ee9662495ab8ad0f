// SPDX-License-Identifier: Apache-2.0
// brisca's register sheet: every register its list writes, its limits and scales.
// Registers are 8 bits wide: a 16-bit value goes high byte first, to the lower address.
#pragma once

#include <cstdint>

#include "register_sheet.h"

namespace brisca {

// Digital gain: four 13-bit register pairs, all sent the same code
constexpr uint32_t kRegDigitalGain0Hi = 0x0214;  // 8   code bits 8..12
constexpr uint32_t kRegDigitalGain0Lo = 0x0215;  // 8   code bits 0..7
constexpr uint32_t kRegDigitalGain1Hi = 0x0216;  // 8
constexpr uint32_t kRegDigitalGain1Lo = 0x0217;  // 8
constexpr uint32_t kRegDigitalGain2Hi = 0x0218;  // 8
constexpr uint32_t kRegDigitalGain2Lo = 0x0219;  // 8
constexpr uint32_t kRegDigitalGain3Hi = 0x021A;  // 8
constexpr uint32_t kRegDigitalGain3Lo = 0x021B;  // 8

static_assert(kRegDigitalGain0Lo == kRegDigitalGain0Hi + 1 &&
                      kRegDigitalGain1Lo == kRegDigitalGain1Hi + 1 &&
                      kRegDigitalGain2Lo == kRegDigitalGain2Hi + 1 &&
                      kRegDigitalGain3Lo == kRegDigitalGain3Hi + 1,
              "a 16-bit value's low byte goes to the address after its high byte");

// Limits and scales
constexpr uint32_t kMinLineCount = 4;
constexpr double kAnalogGainMin = 1.0;
constexpr double kAnalogGainMax = 16.0;
constexpr double kAnalogCodePerUnit = 16.0;  // code k is 1 + k/16: 0 is 1.0x, 240 is 16.0x
constexpr double kAnalogGainPerCode = 0.0625;
constexpr uint32_t kAnalogCodeMask = 0xFF;  // the code fits the low register; the high one is 0
constexpr double kDigitalGainMax = 16.0;
constexpr double kDigitalCodePerUnit = 512.0;  // code 0x200 is 1.0x
constexpr float kDigitalGainPerCode = 0.001953125f;
constexpr uint32_t kDigitalFractionBits = 9;  // integer part in bits 9..12
constexpr uint32_t kDigitalFractionMask = 0x1FF;
constexpr uint32_t kDigitalIntegerMask = 0xF;
// The registers take 13 bits: a digital gain of 16.0 (code 0x2000) is sent as the largest code.
constexpr uint32_t kDigitalCodeMax = 0x1FFF;  // 15.998046875x

// Every address above, for tools that name the writes of a list.
constexpr quorlen::RegisterName kRegisterNames[] = {
        {kRegDigitalGain0Hi, quorlen::RegisterWidth::kByte, "digital_gain0_hi"},
        {kRegDigitalGain0Lo, quorlen::RegisterWidth::kByte, "digital_gain0_lo"},
        {kRegDigitalGain1Hi, quorlen::RegisterWidth::kByte, "digital_gain1_hi"},
        {kRegDigitalGain1Lo, quorlen::RegisterWidth::kByte, "digital_gain1_lo"},
        {kRegDigitalGain2Hi, quorlen::RegisterWidth::kByte, "digital_gain2_hi"},
        {kRegDigitalGain2Lo, quorlen::RegisterWidth::kByte, "digital_gain2_lo"},
        {kRegDigitalGain3Hi, quorlen::RegisterWidth::kByte, "digital_gain3_hi"},
        {kRegDigitalGain3Lo, quorlen::RegisterWidth::kByte, "digital_gain3_lo"},
};

}  // namespace brisca
