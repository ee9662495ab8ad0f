// SPDX-License-Identifier: Apache-2.0
// White-balance gain codes and the three-entry list that varnik and teloma both write.
#pragma once

#include <cstdint>

#include "quorlen/sensor/records.h"
#include "saturating.h"

namespace quorlen {

constexpr uint32_t kRegWhiteBalanceGain0 = 0x0D82;
constexpr uint32_t kRegWhiteBalanceGain1 = 0x0D84;
constexpr uint32_t kRegWhiteBalanceGain2 = 0x0D86;
constexpr float kWhiteBalanceCodePerUnit = 256.0f;  // 8 fraction bits: code 0x100 is 1.0x

// Code of a gain: gain x 256 truncated, saturating (negative or NaN gives 0, 2^32 and beyond
// 0xFFFFFFFF); not clamped to 16 bits. The product is exact, so the code is the integer part.
inline uint32_t whiteBalanceCode(float gain) {
    return truncToU32(gain * kWhiteBalanceCodePerUnit);
}

// Fills entries 0..2 and the count; reserved words are left as the host had them.
void fillWhiteBalanceList(RegisterSettingList* list, uint32_t code0, uint32_t code1,
                          uint32_t code2);

}  // namespace quorlen
