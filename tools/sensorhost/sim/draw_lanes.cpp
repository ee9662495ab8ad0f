// SPDX-License-Identifier: Apache-2.0
// The noise generator's draws in four lanes, each a jump ahead of the one before.
#include "sim/draw_lanes.h"

#include <memory>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define SENSORHOST_SIM_AVX2 1
#endif

namespace sensorhost::sim {

namespace {

using State = std::array<uint64_t, 4>;

// The jump of one distance as 32 tables of 256 states: entry v of table b is the jumped state
// of byte b of the state holding v and the other bytes 0; a state's jump is the exclusive or
// of its 32 bytes' entries.
struct JumpTables {
    size_t distance = 0;
    std::vector<State> entries;  // 32 x 256

    explicit JumpTables(size_t d) : distance(d), entries(32 * 256) {
        // The matrix's columns: the jump of each single bit.
        std::vector<State> column(256);
        for (size_t bit = 0; bit < 256; ++bit) {
            State s{};
            s[bit / 64] = uint64_t{1} << (bit % 64);
            for (size_t i = 0; i < d; ++i) {
                xoshiroStep(s);
            }
            column[bit] = s;
        }
        for (size_t b = 0; b < 32; ++b) {
            State* table = &entries[b * 256];
            table[0] = State{};
            for (size_t v = 1; v < 256; ++v) {
                const State& rest = table[v & (v - 1)];
                const State& low = column[8 * b + static_cast<size_t>(__builtin_ctz(v))];
                for (size_t w = 0; w < 4; ++w) {
                    table[v][w] = rest[w] ^ low[w];
                }
            }
        }
    }

    State apply(const State& s) const {
        State r{};
        for (size_t b = 0; b < 32; ++b) {
            const State& e = entries[b * 256 + ((s[b / 8] >> (8 * (b % 8))) & 0xFF)];
            for (size_t w = 0; w < 4; ++w) {
                r[w] ^= e[w];
            }
        }
        return r;
    }
};

// The tables of the last few distances this thread jumped by (a run draws the same count for
// every exposure).
const JumpTables& tablesFor(size_t distance) {
    thread_local std::vector<std::unique_ptr<JumpTables>> cache;
    for (const auto& t : cache) {
        if (t->distance == distance) {
            return *t;
        }
    }
    if (cache.size() == 4) {
        cache.erase(cache.begin());
    }
    cache.push_back(std::make_unique<JumpTables>(distance));
    return *cache.back();
}

#ifdef SENSORHOST_SIM_AVX2

__attribute__((target("avx2"), always_inline)) inline __m256i rotl(__m256i x, int k) {
    return _mm256_or_si256(_mm256_slli_epi64(x, k), _mm256_srli_epi64(x, 64 - k));
}

// One step of every lane: the four lanes' draws.
__attribute__((target("avx2"), always_inline)) inline __m256i step(__m256i (&s)[4]) {
    // rotl(s1 * 5, 7) * 9, the multiplications as shifts and adds.
    const __m256i x = _mm256_add_epi64(s[1], _mm256_slli_epi64(s[1], 2));
    const __m256i r = rotl(x, 7);
    const __m256i result = _mm256_add_epi64(r, _mm256_slli_epi64(r, 3));
    const __m256i t = _mm256_slli_epi64(s[1], 17);
    s[2] = _mm256_xor_si256(s[2], s[0]);
    s[3] = _mm256_xor_si256(s[3], s[1]);
    s[1] = _mm256_xor_si256(s[1], s[2]);
    s[0] = _mm256_xor_si256(s[0], s[3]);
    s[2] = _mm256_xor_si256(s[2], t);
    s[3] = rotl(s[3], 45);
    return result;
}

// `n` steps (a multiple of 4) of the four lanes, lane k's draws to out + k * n; the lanes' states
// left in `lanes`.
__attribute__((target("avx2"))) void stepLanes(State (&lanes)[4], uint64_t* out, size_t n) {
    __m256i s[4];
    for (size_t w = 0; w < 4; ++w) {
        s[w] = _mm256_setr_epi64x(
                static_cast<long long>(lanes[0][w]), static_cast<long long>(lanes[1][w]),
                static_cast<long long>(lanes[2][w]), static_cast<long long>(lanes[3][w]));
    }
    for (size_t j = 0; j < n; j += 4) {
        // Four steps, each a draw of every lane, turned into four draws of each lane.
        const __m256i d0 = step(s);
        const __m256i d1 = step(s);
        const __m256i d2 = step(s);
        const __m256i d3 = step(s);
        const __m256i a = _mm256_unpacklo_epi64(d0, d1);  // lanes 0, 2: steps 0, 1
        const __m256i b = _mm256_unpackhi_epi64(d0, d1);  // lanes 1, 3: steps 0, 1
        const __m256i c = _mm256_unpacklo_epi64(d2, d3);  // lanes 0, 2: steps 2, 3
        const __m256i e = _mm256_unpackhi_epi64(d2, d3);  // lanes 1, 3: steps 2, 3
        uint64_t* at = out + j;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), _mm256_permute2x128_si256(a, c, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + n),
                            _mm256_permute2x128_si256(b, e, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + 2 * n),
                            _mm256_permute2x128_si256(a, c, 0x31));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + 3 * n),
                            _mm256_permute2x128_si256(b, e, 0x31));
    }
    alignas(32) uint64_t words[4][4];
    for (size_t w = 0; w < 4; ++w) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(words[w]), s[w]);
    }
    for (size_t k = 0; k < 4; ++k) {
        for (size_t w = 0; w < 4; ++w) {
            lanes[k][w] = words[w][k];
        }
    }
}

bool haveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

#endif  // SENSORHOST_SIM_AVX2

}  // namespace

std::array<uint64_t, 4> xoshiroJump(const std::array<uint64_t, 4>& s, size_t distance) {
    return tablesFor(distance).apply(s);
}

bool drawInLanes(std::array<uint64_t, 4>& state, uint64_t* out, size_t count) {
#ifdef SENSORHOST_SIM_AVX2
    if (count < kLaneDrawsMin || !haveAvx2()) {
        return false;
    }
    // Four quarters of a multiple of four draws each; the few left over one after another.
    const size_t n = count / 4 & ~size_t{3};
    const JumpTables& jump = tablesFor(n);
    State lanes[4];
    lanes[0] = state;
    for (size_t k = 1; k < 4; ++k) {
        lanes[k] = jump.apply(lanes[k - 1]);
    }
    stepLanes(lanes, out, n);
    // The last lane ends where the fourth quarter ends.
    state = lanes[3];
    for (size_t i = 4 * n; i < count; ++i) {
        out[i] = xoshiroStep(state);
    }
    return true;
#else
    (void)state;
    (void)out;
    (void)count;
    return false;
#endif
}

}  // namespace sensorhost::sim
