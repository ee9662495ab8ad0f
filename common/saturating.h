// SPDX-License-Identifier: Apache-2.0
// Float-to-integer conversions that truncate toward zero and saturate instead of overflowing.
#pragma once

#include <cstdint>

// A raw cast of an out-of-range float is undefined behaviour, and x86 and ARM then disagree;
// every conversion of a gain or level to a code goes through one of these.
namespace quorlen {

// Negative values and NaN give 0; 2^32 and beyond give 0xFFFFFFFF.
inline uint32_t truncToU32(double v) {
    if (!(v >= 0.0)) {
        return 0;
    }
    if (v >= 4294967296.0) {
        return UINT32_MAX;
    }
    return static_cast<uint32_t>(v);
}

inline uint32_t truncToU32(float v) {
    if (!(v >= 0.0f)) {
        return 0;
    }
    if (v >= 4294967296.0f) {
        return UINT32_MAX;
    }
    return static_cast<uint32_t>(v);
}

// NaN gives 0; values beyond the int range give the nearest limit.
inline int32_t truncToS32(double v) {
    if (v != v) {
        return 0;
    }
    if (v >= 2147483648.0) {
        return INT32_MAX;
    }
    if (v <= -2147483649.0) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(v);
}

inline int32_t truncToS32(float v) {
    if (v != v) {
        return 0;
    }
    if (v >= 2147483648.0f) {
        return INT32_MAX;
    }
    if (v < -2147483648.0f) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(v);
}

}  // namespace quorlen
