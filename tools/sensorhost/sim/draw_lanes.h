// SPDX-License-Identifier: Apache-2.0
// The noise generator's draws four lanes at a time: xoshiro256**'s state moves by a map that is
// linear over bits (shifts, rotations, exclusive ors), so the state `n` draws ahead is a fixed
// 256 x 256 bit matrix times the state. A run of draws is cut into four quarters, each lane
// starting a quarter ahead of the one before, and the four step together: the same values in
// the same places as one draw after another.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace sensorhost::sim {

// One step of xoshiro256** on `s`: the draw it gives.
inline uint64_t xoshiroStep(std::array<uint64_t, 4>& s) {
    const uint64_t x = s[1] * 5;
    const uint64_t result = ((x << 7) | (x >> 57)) * 9;
    const uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = (s[3] << 45) | (s[3] >> 19);
    return result;
}

// The state `distance` steps after `s`, by the jump's matrix.
std::array<uint64_t, 4> xoshiroJump(const std::array<uint64_t, 4>& s, size_t distance);

// The next `count` draws from `state` into `out`, in lanes, and `state` moved past them; false
// (nothing drawn, `state` as it was) where the processor has no AVX2 or `count` is below
// kLaneDrawsMin, for which one draw after another costs less.
constexpr size_t kLaneDrawsMin = 256;
bool drawInLanes(std::array<uint64_t, 4>& state, uint64_t* out, size_t count);

}  // namespace sensorhost::sim
