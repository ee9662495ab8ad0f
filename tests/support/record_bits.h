// SPDX-License-Identifier: Apache-2.0
// Helpers of every test, fuzz target, benchmark and sensorhost test that fills host records or
// compares floats bit for bit. No GoogleTest here: the fuzz targets and benchmarks include it too.
#pragma once

#include <cstdint>
#include <cstring>

#include "quorlen/sensor/records.h"

namespace quorlen::test {

// Every host record starts filled with this byte, so a check sees which words a function wrote.
constexpr uint8_t kMarkerByte = 0x5C;
constexpr uint32_t kMarkerWord = 0x5C5C5C5Cu;

template <typename T>
void fillMarker(T& record) {
    std::memset(static_cast<void*>(&record), kMarkerByte, sizeof(T));
}

template <typename T>
T markerFilled() {
    T record;
    fillMarker(record);
    return record;
}

inline uint32_t bitsOf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

inline float floatOf(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// The number of a map's settings a list copies: its count, at most the ten slots.
inline uint32_t clampedCount(uint32_t count) {
    return count > kRegisterMapSlots ? kRegisterMapSlots : count;
}

}  // namespace quorlen::test
