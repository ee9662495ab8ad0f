// SPDX-License-Identifier: Apache-2.0
// GetSensitivity: a sensitivity snapped to the ISO series in third stops, or the host's override.
#include <cstddef>
#include <cstdint>

#include "plugin_abi.h"
#include "saturating.h"

namespace {

constexpr int32_t kOverrideTruncate = -2;  // report the sensitivity truncated to an integer
constexpr int32_t kOverrideSnap = -1;      // snap the sensitivity to the ladder
constexpr int32_t kOffLadder = 0;          // below the first rung, from 17820 on, and NaN

struct Rung {
    float lowerBound;  // included; the rung ends at the next rung's bound
    int32_t iso;
};

// Bounds are single-precision constants; 8.9f is 8.89999962 and still begins rung 1.
constexpr Rung kIsoLadder[] = {
        {8.9f, 10},       {11.22f, 12},      {14.14f, 16},      {17.82f, 20},    {22.45f, 25},
        {28.28f, 32},     {35.64f, 40},      {44.9f, 50},       {56.57f, 64},    {71.27f, 80},
        {89.09f, 100},    {112.2f, 125},     {141.4f, 160},     {178.2f, 200},   {224.5f, 250},
        {282.8f, 320},    {356.4f, 400},     {449.0f, 500},     {565.7f, 640},   {712.7f, 800},
        {890.9f, 1000},   {1122.0f, 1250},   {1414.0f, 1600},   {1782.0f, 2000}, {2245.0f, 2500},
        {2828.0f, 3200},  {3564.0f, 4000},   {4490.0f, 5000},   {5657.0f, 6400}, {7127.0f, 8000},
        {8909.0f, 10000}, {11220.0f, 12500}, {14140.0f, 16000},
};
constexpr size_t kRungCount = sizeof(kIsoLadder) / sizeof(kIsoLadder[0]);
constexpr float kLadderEnd = 17820.0f;  // the last rung ends here

constexpr bool ladderAscends() {
    for (size_t i = 1; i < kRungCount; ++i) {
        if (!(kIsoLadder[i - 1].lowerBound < kIsoLadder[i].lowerBound) ||
            !(kIsoLadder[i - 1].iso < kIsoLadder[i].iso)) {
            return false;
        }
    }
    return kIsoLadder[kRungCount - 1].lowerBound < kLadderEnd;
}
static_assert(kRungCount == 33, "the ladder runs from ISO 10 to 16000 in third stops");
static_assert(ladderAscends(), "the binary search below needs ascending bounds");

// The bounds as the bits of their floats, the ladder's end last. For every float, comparing its
// bits as a signed integer with these gives the answer comparing the floats does: positive
// floats order as their bits, and every negative float (-0 and negative NaN included) is a
// negative integer, below the first bound; a positive NaN lies above +inf, beyond the end. On
// a soft-float call the argument arrives as those bits in an integer register.
struct LadderBits {
    int32_t bounds[kRungCount + 1];
};
constexpr int32_t floatBits(float value) {
    return __builtin_bit_cast(int32_t, value);
}
constexpr LadderBits ladderBits() {
    LadderBits bits = {};
    for (size_t i = 0; i < kRungCount; ++i) {
        bits.bounds[i] = floatBits(kIsoLadder[i].lowerBound);
    }
    bits.bounds[kRungCount] = floatBits(kLadderEnd);
    return bits;
}
constexpr LadderBits kLadderBits = ladderBits();
static_assert(kRungCount - 1 == 32, "the search above halves the 32 rungs after the first");

// The first rung, where a host at base sensitivity asks, is answered after one comparison; the
// other 32 by a binary search, five comparisons where a linear search takes up to 32.
int32_t snapToLadder(float sensitivity) {
    const int32_t bits = floatBits(sensitivity);
    const int32_t* bounds = kLadderBits.bounds;
    if (bits < bounds[0] || bits >= bounds[kRungCount]) {
        return kOffLadder;
    }
    if (bits < bounds[1]) {
        return kIsoLadder[0].iso;
    }
    // Invariant: bounds[rung] <= bits < bounds[rung + 2 * step].
    size_t rung = 1;
    for (size_t step = (kRungCount - 1) / 2; step != 0; step /= 2) {
        rung += bits >= bounds[rung + step] ? step : 0;
    }
    return kIsoLadder[rung].iso;
}

}  // namespace

// A null context lies outside the host contract; it is answered as a request to snap.
int32_t GetSensitivity(float sensitivity, const SensitivityContext* context) {
    const int32_t isoOverride = context == nullptr ? kOverrideSnap : context->isoOverride;
    if (isoOverride == kOverrideTruncate) {
        return quorlen::truncToS32(sensitivity);
    }
    if (isoOverride != kOverrideSnap) {
        return isoOverride;
    }
    return snapToLadder(sensitivity);
}
