// SPDX-License-Identifier: Apache-2.0
// White-balance gain codes and the three-entry list that varnik and teloma both write.
#pragma once

#include <cstdint>

#include "quorlen/sensor/records.h"
#include "register_list.h"
#include "saturating.h"

namespace quorlen {

constexpr float kWhiteBalanceCodePerUnit = 256.0f;  // 8 fraction bits: code 0x100 is 1.0x

// Code of a gain: gain x 256 truncated, saturating (negative or NaN gives 0, 2^32 and beyond
// 0xFFFFFFFF); not clamped to 16 bits. The product is exact, so the code is the integer part.
inline uint32_t whiteBalanceCode(float gain) {
    return truncToU32(gain * kWhiteBalanceCodePerUnit);
}

// Fills the list with the three rows of the sensor's white-balance table (its sensor.h), one
// 16-bit write per code, and the count; reserved words stay the host's.
template <const auto& kRows>
inline void fillWhiteBalanceList(RegisterSettingList& list, uint32_t code0, uint32_t code1,
                                 uint32_t code2) {
    RowValues values{};
    values.whiteBalance0 = code0;
    values.whiteBalance1 = code1;
    values.whiteBalance2 = code2;
    list.count = appendRows<kRows>(list, 0, values);
}

}  // namespace quorlen
