// SPDX-License-Identifier: Apache-2.0
// Frames of the modelled sensor and the footers that carry their statistics.
#include "sim/frame.h"

#include <algorithm>
#include <cmath>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define SENSORHOST_SIM_AVX2 1
#endif

#include "runner/footer_layout.h"
#include "sim/exposure_render.h"

namespace sensorhost::sim {

namespace ff = footer_layout;

namespace {

// With blocks of 256 bytes and words of 4, the thumbnail starts at 0x600, a plane takes 1536 words
// or 6144 bytes, and the footer is 26112 bytes. Sizes and offsets in buildFooter follow from these
// four constants.
constexpr size_t kPrimaryAt = 0x300;
constexpr size_t kThumbAt = kPrimaryAt + 3 * ff::kBlockBytes;
constexpr size_t kPlaneBytes = kThumbSamples / 2 * ff::kThumbWordBytes;
constexpr size_t kFooterBytes = kThumbAt + 4 * kPlaneBytes;

// Keeps the low 16 bits of v; higher bits are dropped silently.
void putBe16(uint8_t* b, uint32_t v) {
    b[0] = static_cast<uint8_t>(v >> 8);
    b[1] = static_cast<uint8_t>(v);
}

void putBe32(uint8_t* b, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    }
}

// A plane's samples two to a little-endian word, the first in bits 0..11 and the second in bits
// 12..23: a pair of 16-bit samples read as one word p is (p & 0xFFF) | ((p >> 4) & 0xFFF000).
#ifdef SENSORHOST_SIM_AVX2
__attribute__((target("avx2"))) void packPlaneAvx2(const uint16_t* samples, uint8_t* at) {
    static_assert(kThumbSamples % 16 == 0, "whole steps of sixteen samples");
    const __m256i low = _mm256_set1_epi32(0xFFF);
    const __m256i high = _mm256_set1_epi32(0xFFF000);
    // k counts output words, so each step reads 16 samples from 2 * k and writes 32 bytes at 4 *
    // k.
    for (size_t k = 0; k < kThumbSamples / 2; k += 8) {
        const __m256i pairs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples + 2 * k));
        const __m256i words = _mm256_or_si256(_mm256_and_si256(pairs, low),
                                              _mm256_and_si256(_mm256_srli_epi32(pairs, 4), high));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + 4 * k), words);
    }
}

bool haveAvx2() {
    // Asked of the processor once, then kept. packPlaneAvx2 is compiled for AVX2 whatever the
    // build's target, so it may run only after this check.
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif

// The forms write the same bytes for 12-bit samples: 0x123 and 0xABC load as 0x0ABC0123 and pack
// to 0xABC123, stored 23 C1 AB 00.
void packPlane(const uint16_t* samples, uint8_t* at) {
    static_assert(kThumbSamples % 8 == 0, "whole steps of eight samples");
#ifdef SENSORHOST_SIM_AVX2
    if (haveAvx2()) {
        packPlaneAvx2(samples, at);
        return;
    }
#endif
#ifdef __SSE2__
    const __m128i low = _mm_set1_epi32(0xFFF);
    const __m128i high = _mm_set1_epi32(0xFFF000);
    for (size_t k = 0; k < kThumbSamples / 2; k += 4) {
        const __m128i pairs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + 2 * k));
        const __m128i words = _mm_or_si128(_mm_and_si128(pairs, low),
                                           _mm_and_si128(_mm_srli_epi32(pairs, 4), high));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 4 * k), words);
    }
#else
    for (size_t k = 0; k < kThumbSamples / 2; ++k) {
        // Nothing is masked here, so samples must be at most 0xFFF: a larger first one would spill
        // into the second's bits.
        const uint32_t w = samples[2 * k] | (uint32_t{samples[2 * k + 1]} << 12);
        at[4 * k] = static_cast<uint8_t>(w);
        at[4 * k + 1] = static_cast<uint8_t>(w >> 8);
        at[4 * k + 2] = static_cast<uint8_t>(w >> 16);
        at[4 * k + 3] = 0;
    }
#endif
}

uint32_t getBe32(const uint8_t* b) {
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

}  // namespace

// The exposures draw from one random stream in the order A, B, C, so changing the order, or
// whether B and C are rendered, changes the noise that follows for the same seed.
void renderFrame(const ExposureRenderer& renderer, const SensorState& state, uint32_t frame,
                 double startUs, Random& random, Frame& out) {
    for (size_t x = 0; x < 3; ++x) {
        if (x == 0 || state.threeExposures) {
            renderer.render(state, x, frame, startUs, random, out.exposures[x]);
        } else {
            // Only the flag is cleared: the image keeps the pixels and sums of an earlier frame,
            // so readers must test present first.
            out.exposures[x].present = false;
        }
    }
}

double levelOf(const ModelDescription& model, double meanLuma) {
    return (meanLuma - model.blackLevel) / (static_cast<double>(kSampleMax) - model.blackLevel);
}

void writeStatsBlock(const ExposureImage& image, uint32_t lines, uint8_t* b) {
    // The footer buffer is reused, so the previous frame's block must be cleared before the early
    // return; an absent exposure then reads as 0 samples.
    std::fill(b, b + ff::kBlockBytes, 0);
    if (!image.present) {
        return;
    }
    putBe32(b + 0x00, image.samples);
    // The narrowing loses nothing for one thumbnail: 3072 samples of 4095 sum to 12579840.
    putBe32(b + 0x04, static_cast<uint32_t>(image.sumLuma));
    for (size_t c = 0; c < 3; ++c) {
        putBe32(b + 0x08 + 4 * c, static_cast<uint32_t>(image.sumRgb[c]));
    }
    putBe32(b + 0x14, image.clipped);
    putBe32(b + 0x18, lines);
    for (uint32_t i = 0; i < kHistogramBins; ++i) {
        putBe32(b + 0x20 + 4 * i, image.histogram[i]);
    }
}

// The inverse of writeStatsBlock except for the histogram, which is not read back.
StatsBlock readStatsBlock(const uint8_t* b) {
    StatsBlock s;
    s.samples = getBe32(b);
    s.sumLuma = getBe32(b + 0x04);
    for (size_t c = 0; c < 3; ++c) {
        s.sumRgb[c] = getBe32(b + 0x08 + 4 * c);
    }
    s.clipped = getBe32(b + 0x14);
    s.lines = getBe32(b + 0x18);
    return s;
}

void buildFooter(const Frame& frame, const SensorState& state, uint32_t frameNumber,
                 FooterDamage damage, std::vector<uint8_t>& b) {
    // Every frame writes the same bytes; the rest stay as the first frame zeroed them.
    b.resize(kFooterBytes, 0);
    uint8_t* p = b.data();
    // Damage changes only this tag or the primary data offset below; the blocks and planes are
    // still written at their proper places.
    putBe16(p + ff::kTagOffset, damage == FooterDamage::kWrongTag ? 0x0DF0 : ff::kFooterTag);
    // The footer's number wraps: frame 65536 is written as 0.
    putBe16(p + ff::kFrameNumberOffset, frameNumber & 0xFFFF);
    putBe32(p + ff::kFooterLengthOffset, static_cast<uint32_t>(kFooterBytes));
    p[ff::kPrimaryPresentOffset] = 1;
    putBe32(p + ff::kPrimaryDataOffsetOffset, damage == FooterDamage::kOffsetsOutside
                                                      ? 0x00FF0000u
                                                      : static_cast<uint32_t>(kPrimaryAt));
    for (uint32_t s = 0; s < 3; ++s) {
        // Descriptors are 0x100, 0x200 and 0x300 with the valid flag, even for an absent exposure;
        // only its zeroed block tells that it is missing.
        putBe32(p + ff::kPrimaryDescriptorsOffset + 4 * s,
                (0x100u * (s + 1)) | ff::kDescriptorValid);
        // Line counts beyond 32 bits saturate at 4294967295 instead of wrapping to a small number.
        const uint32_t lines = static_cast<uint32_t>(std::min<uint64_t>(state.lines[s], ~0u));
        writeStatsBlock(frame.exposures[s], lines, p + kPrimaryAt + s * ff::kBlockBytes);
    }
    p[ff::kPrimaryBlockCountOffset] = 1;
    putBe32(p + ff::kPrimaryOffset1Offset, ff::kBlockBytes);
    putBe32(p + ff::kPrimaryOffset2Offset, 2 * ff::kBlockBytes);
    p[ff::kThumbPresentOffset] = 1;
    putBe32(p + ff::kThumbDataOffsetOffset, static_cast<uint32_t>(kThumbAt));
    const uint32_t params[4] = {64, 48, 0, 0};
    for (uint32_t i = 0; i < 4; ++i) {
        putBe16(p + ff::kThumbParam0Offset + 2 * i, params[i]);
    }
    putBe16(p + ff::kThumbSampleCountOffset, kThumbSamples);
    for (uint32_t plane = 1; plane < 4; ++plane) {
        // Offsets count from the start of plane 0: 6144, 12288 and 18432, which fit the 16-bit
        // fields.
        putBe16(p + ff::kThumbPlaneOffset1Offset + 2 * (plane - 1),
                static_cast<uint32_t>(plane * kPlaneBytes));
    }
    // The thumbnail is A's because renderFrame renders A in every frame, while B and C may hold
    // old pixels.
    const ExposureImage& a = frame.exposures[0];
    const uint16_t* const planes[4] = {a.rgb[0].data(), a.rgb[1].data(), a.rgb[2].data(),
                                       a.luma.data()};
    for (uint32_t plane = 0; plane < 4; ++plane) {
        packPlane(planes[plane], p + kThumbAt + plane * kPlaneBytes);
    }
}

}  // namespace sensorhost::sim
