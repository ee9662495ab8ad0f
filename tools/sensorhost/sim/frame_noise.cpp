// SPDX-License-Identifier: Apache-2.0
// A frame's noise, signal-to-noise ratio and banding beyond noise.
#include "sim/frame_noise.h"

#include <cmath>
#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace sensorhost::sim {

namespace {

constexpr size_t kWidth = 64;
constexpr size_t kRows = 48;
constexpr size_t kDifferences = 56;

// In integers, exact whatever the order: a difference is at most 2 x 4095 either way (16 bits
// signed), its square below 2^26. Samples 0 .. 57 of each row take part, 56 differences: seven
// steps of eight.
double sampleVariance(const ExposureImage& img) {
    int64_t sum = 0;
    for (size_t row = 0; row < kRows; ++row) {
        const uint16_t* y = img.luma.data() + row * kWidth;
#ifdef __SSE2__
        __m128i lanes = _mm_setzero_si128();
        for (size_t i = 0; i < kDifferences; i += 8) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + i + 1));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + i + 2));
            const __m128i d = _mm_add_epi16(_mm_sub_epi16(a, _mm_add_epi16(b, b)), c);
            // Pairs of squares, below 2^27; seven steps of them below 2^31 in each lane.
            lanes = _mm_add_epi32(lanes, _mm_madd_epi16(d, d));
        }
        alignas(16) int32_t w[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(w), lanes);
        sum += int64_t{w[0]} + w[1] + w[2] + w[3];
#else
        for (size_t i = 0; i < kDifferences; ++i) {
            const int32_t d = int32_t{y[i]} - 2 * int32_t{y[i + 1]} + int32_t{y[i + 2]};
            sum += d * d;
        }
#endif
    }
    return static_cast<double>(sum) / (kRows * kDifferences) / 6.0;
}

}  // namespace

FrameNoise frameNoise(const ExposureImage& img, double blackLevel) {
    FrameNoise n;
    const double variance = sampleVariance(img);
    n.sampleDeviation = std::sqrt(variance);
    double mean = 0.0;
    for (double r : img.rowMeans) {
        mean += r / kRows;
    }
    const double signal = mean - blackLevel;
    if (n.sampleDeviation > 0.0) {
        n.snr = signal / n.sampleDeviation;
    }
    double spread = 0.0;
    for (double r : img.rowMeans) {
        spread += (r - mean) * (r - mean);
    }
    spread /= kRows - 1;
    // The variance a row mean's noise gives; a spread within three standard errors of its
    // estimate over the rows is noise alone.
    const double noise = variance / kWidth;
    if (signal > 0.0 && spread > noise * (1.0 + 3.0 * std::sqrt(2.0 / (kRows - 1)))) {
        n.banding = 2.0 * std::sqrt(2.0) * std::sqrt(spread - noise) / signal;
    }
    return n;
}

}  // namespace sensorhost::sim
