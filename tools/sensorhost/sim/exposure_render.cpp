// SPDX-License-Identifier: Apache-2.0
// An exposure's pixels and statistics: the model's formula sample by sample, and the renderer
// that gives the same bits four samples at a time.
#include "sim/exposure_render.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sim/illuminant.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define SENSORHOST_SIM_AVX2 1
#endif

namespace sensorhost::sim {

namespace {

constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 48;

uint16_t toSample(double v) {
    if (!(v > 0.0)) {
        return 0;
    }
    return static_cast<uint16_t>(std::min<double>(kSampleMax, std::floor(v + 0.5)));
}

void startImage(ExposureImage& img) {
    img.present = true;
    img.samples = kThumbSamples;
    img.sumLuma = 0;
    img.sumRgb = {};
    img.clipped = 0;
    img.histogram = {};
}

// What every sample of an exposure shares.
struct ExposureSetup {
    double level;
    double durationUs;
    double range;
    double perSample;
    double readVariance;
    double rowLines;
    std::array<double, 3> response;  // the channel's response x the illuminant's weight
    // The gain before the converter (analog; with the digital-analog order the digital gain x
    // white balance too), its square, and the gain after it (digital x white balance, or 1).
    std::array<double, 3> pre;
    std::array<double, 3> preSquared;
    std::array<double, 3> post;
    double belowBlack;  // -black: the converter's floor, above the pedestal
};

ExposureSetup setupOf(const ModelDescription& m, const SensorState& s, size_t x,
                      const SceneDescription& scene, uint32_t frame) {
    ExposureSetup c;
    c.durationUs = static_cast<double>(s.lines[x]) * m.lineTimeUs;
    c.level = sceneLevel(scene, frame);
    c.range = static_cast<double>(kSampleMax) - m.blackLevel;
    c.perSample = static_cast<double>(m.pixelsPerSample);
    c.readVariance = m.readNoise * m.readNoise / c.perSample;
    c.rowLines = static_cast<double>(m.activeLines) / kHeight;
    c.belowBlack = -static_cast<double>(m.blackLevel);
    const std::array<double, 3> weights = illuminantWeights(sceneCct(scene, frame));
    for (size_t ch = 0; ch < 3; ++ch) {
        const double digital = s.digitalGain[x] * s.whiteBalance[ch];
        c.response[ch] = m.channelResponse[ch] * weights[ch];
        c.pre[ch] = m.analogFirst ? s.analogGain : s.analogGain * digital;
        c.preSquared[ch] = c.pre[ch] * c.pre[ch];
        c.post[ch] = m.analogFirst ? digital : 1.0;
    }
    return c;
}

double rowFlicker(const ModelDescription& m, const SceneDescription& scene, const ExposureSetup& c,
                  uint32_t row, double startUs) {
    return flickerFactor(scene, startUs + row * c.rowLines * m.lineTimeUs, c.durationUs);
}

#ifdef SENSORHOST_SIM_AVX2

// The light of a row: electrons before noise and the noise's deviation, per colour, four lanes.
struct RowLight {
    __m256d electrons[3];
    __m256d deviation[3];
};

// The constants of the sample steps, broadcast.
struct Lanes {
    __m256d range, fullWell, perSample, readVariance, black, belowBlack, half;
    __m256d centre, scale, level, signalPerUs, durationUs;
    __m256d pre[3], preSquared[3], post[3], response[3];
};

__attribute__((target("avx2"))) Lanes lanesOf(const ModelDescription& m, const ExposureSetup& c) {
    Lanes l;
    l.range = _mm256_set1_pd(c.range);
    l.fullWell = _mm256_set1_pd(m.fullWell);
    l.perSample = _mm256_set1_pd(c.perSample);
    l.readVariance = _mm256_set1_pd(c.readVariance);
    l.black = _mm256_set1_pd(static_cast<double>(m.blackLevel));
    l.half = _mm256_set1_pd(0.5);
    l.belowBlack = _mm256_set1_pd(c.belowBlack);
    l.centre = _mm256_set1_pd(Random::kNormalCentre);
    l.scale = _mm256_set1_pd(Random::kNormalScale);
    l.level = _mm256_set1_pd(c.level);
    l.signalPerUs = _mm256_set1_pd(m.signalPerUs);
    l.durationUs = _mm256_set1_pd(c.durationUs);
    for (size_t ch = 0; ch < 3; ++ch) {
        l.pre[ch] = _mm256_set1_pd(c.pre[ch]);
        l.preSquared[ch] = _mm256_set1_pd(c.preSquared[ch]);
        l.post[ch] = _mm256_set1_pd(c.post[ch]);
        l.response[ch] = _mm256_set1_pd(c.response[ch]);
    }
    return l;
}

// Four draws to four normal values: the sum of each draw's 16-bit fields is the sum of its
// bytes plus 255 times the sum of its high bytes.
__attribute__((target("avx2"), always_inline)) inline __m256d normals(const Lanes& l,
                                                                      const uint64_t* draws) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(draws));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i bytes = _mm256_sad_epu8(v, zero);
    const __m256i high = _mm256_sad_epu8(_mm256_srli_epi16(v, 8), zero);
    const __m256i sums =
            _mm256_add_epi64(bytes, _mm256_sub_epi64(_mm256_slli_epi64(high, 8), high));
    const __m256i packed =
            _mm256_permutevar8x32_epi32(sums, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6));
    const __m256d n = _mm256_cvtepi32_pd(_mm256_castsi256_si128(packed));
    return _mm256_mul_pd(_mm256_sub_pd(n, l.centre), l.scale);
}

// The steps of a sample, as in renderExposureSampleBySample; min(a, b) is a < b ? a : b and
// max(a, b) a > b ? a : b, as std::min(b, a) and std::max(b, a) decide. `electrons` are after
// the gain before the converter, `deviation` the noise there.
__attribute__((target("avx2"), always_inline)) inline __m128i sampleSteps(const Lanes& l, size_t ch,
                                                                          __m256d n,
                                                                          __m256d electrons,
                                                                          __m256d deviation) {
    const __m256d e = _mm256_add_pd(electrons, _mm256_mul_pd(n, deviation));
    const __m256d in = _mm256_min_pd(
            _mm256_max_pd(_mm256_mul_pd(_mm256_div_pd(e, l.fullWell), l.range), l.belowBlack),
            l.range);
    const __m256d converted = _mm256_floor_pd(_mm256_add_pd(_mm256_add_pd(in, l.black), l.half));
    const __m256d v =
            _mm256_min_pd(_mm256_mul_pd(_mm256_sub_pd(converted, l.black), l.post[ch]), l.range);
    // v + black is at most full scale, so floor(v + black + 0.5) needs no upper clip and is the
    // truncation; at or below 0 (or not a number) it goes to 0 in the packing below.
    return _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_add_pd(v, l.black), l.half));
}

__attribute__((target("avx2"), always_inline)) inline uint64_t sum32(__m128i v) {
    alignas(16) uint32_t w[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(w), v);
    return uint64_t{w[0]} + w[1] + w[2] + w[3];
}

// The light of a row whose pattern is uniform: one value for all its samples.
__attribute__((target("avx2"), always_inline)) inline RowLight uniformLight(
        const ModelDescription& m, const ExposureSetup& c, double pattern, double flicker) {
    RowLight r;
    const double light = c.level * pattern * flicker;
    const double electrons = light * m.signalPerUs * c.durationUs;
    for (size_t ch = 0; ch < 3; ++ch) {
        const double e = std::min(m.fullWell, electrons * c.response[ch]);
        r.electrons[ch] = _mm256_set1_pd(e * c.pre[ch]);
        r.deviation[ch] =
                _mm256_set1_pd(std::sqrt(e / c.perSample * c.preSquared[ch] + c.readVariance));
    }
    return r;
}

__attribute__((target("avx2"), always_inline)) inline RowLight sampleLight(const Lanes& l,
                                                                           const double* pattern,
                                                                           __m256d flicker) {
    RowLight r;
    const __m256d light = _mm256_mul_pd(_mm256_mul_pd(l.level, _mm256_loadu_pd(pattern)), flicker);
    const __m256d electrons = _mm256_mul_pd(_mm256_mul_pd(light, l.signalPerUs), l.durationUs);
    for (size_t ch = 0; ch < 3; ++ch) {
        const __m256d e = _mm256_min_pd(_mm256_mul_pd(electrons, l.response[ch]), l.fullWell);
        r.electrons[ch] = _mm256_mul_pd(e, l.pre[ch]);
        r.deviation[ch] = _mm256_sqrt_pd(_mm256_add_pd(
                _mm256_mul_pd(_mm256_div_pd(e, l.perSample), l.preSquared[ch]), l.readVariance));
    }
    return r;
}

// The running sums of an exposure, in 32-bit lanes.
struct LaneSums {
    __m128i rgb[3];
    __m128i clipped;  // 16-bit lanes
};

// One row: its 64 samples eight at a time, each colour four at a time; the row's luma sum
// returned. `uniform` is the row's light when its pattern is uniform, else null.
template <bool kUniform>
__attribute__((target("avx2"))) uint64_t renderRow(const Lanes& l, const RowLight* uniform,
                                                   const double* pattern, __m256d flicker,
                                                   const uint64_t* draws, size_t at,
                                                   ExposureImage& img, LaneSums& sums,
                                                   uint32_t* __restrict histogram) {
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i full = _mm_set1_epi16(static_cast<int16_t>(kSampleMax));
    const __m128i zero = _mm_setzero_si128();
    __m128i rowLuma = _mm_setzero_si128();
    for (size_t i = 0; i < kWidth; i += 8) {
        RowLight own[kUniform ? 1 : 2];
        const RowLight* light[2] = {uniform, uniform};
        if constexpr (!kUniform) {
            for (size_t h = 0; h < 2; ++h) {
                own[h] = sampleLight(l, pattern + i + 4 * h, flicker);
                light[h] = &own[h];
            }
        }
        const __m256d n0 = normals(l, draws + i);
        const __m256d n1 = normals(l, draws + i + 4);
        __m128i dn[3];
#pragma GCC unroll 3
        for (size_t ch = 0; ch < 3; ++ch) {
            const __m128i lo =
                    sampleSteps(l, ch, n0, light[0]->electrons[ch], light[0]->deviation[ch]);
            const __m128i hi =
                    sampleSteps(l, ch, n1, light[1]->electrons[ch], light[1]->deviation[ch]);
            dn[ch] = _mm_max_epi16(_mm_packs_epi32(lo, hi), zero);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(img.rgb[ch].data() + at + i), dn[ch]);
            sums.rgb[ch] = _mm_add_epi32(sums.rgb[ch], _mm_madd_epi16(dn[ch], ones));
        }
        const __m128i y = _mm_srli_epi16(
                _mm_add_epi16(_mm_add_epi16(dn[0], _mm_add_epi16(dn[1], dn[1])), dn[2]), 2);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(img.luma.data() + at + i), y);
        rowLuma = _mm_add_epi32(rowLuma, _mm_madd_epi16(y, ones));
        sums.clipped = _mm_sub_epi16(sums.clipped, _mm_cmpeq_epi16(y, full));
        // The histogram's bins are of 128 DN.
        alignas(16) uint16_t bins[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(bins), _mm_srli_epi16(y, 7));
        for (size_t k = 0; k < 8; ++k) {
            histogram[bins[k]] += 1;
        }
    }
    return sum32(rowLuma);
}

__attribute__((target("avx2"))) void renderVectorised(
        const ModelDescription& m, const ExposureSetup& c, const SceneDescription& scene,
        const std::vector<double>& pattern, const std::array<bool, 48>& uniformRow, double startUs,
        Random& random, ExposureImage& img) {
    const Lanes l = lanesOf(m, c);
    LaneSums sums{};
    // The exposure's draws at once, row after row as the samples take them.
    alignas(32) uint64_t draws[kThumbSamples];
    random.fill(draws, kThumbSamples);
    // A uniform row's light, kept for the next row of the same pattern value and flicker.
    RowLight uniform;
    double uniformPattern = 0.0;
    double uniformFlicker = 0.0;
    bool uniformKept = false;
    alignas(16) uint32_t histogram[kHistogramBins] = {};
    for (uint32_t row = 0; row < kHeight; ++row) {
        const size_t at = size_t{row} * kWidth;
        const double flicker = rowFlicker(m, scene, c, row, startUs);
        uint64_t rowSum = 0;
        if (uniformRow[row]) {
            const double p = pattern[at];
            if (!uniformKept || std::memcmp(&p, &uniformPattern, sizeof p) != 0 ||
                std::memcmp(&flicker, &uniformFlicker, sizeof flicker) != 0) {
                uniform = uniformLight(m, c, p, flicker);
                uniformPattern = p;
                uniformFlicker = flicker;
                uniformKept = true;
            }
            rowSum = renderRow<true>(l, &uniform, nullptr, _mm256_setzero_pd(), draws + at, at, img,
                                     sums, histogram);
        } else {
            rowSum = renderRow<false>(l, nullptr, pattern.data() + at, _mm256_set1_pd(flicker),
                                      draws + at, at, img, sums, histogram);
        }
        img.sumLuma += rowSum;
        img.rowMeans[row] = static_cast<double>(rowSum) / kWidth;
    }
    for (size_t ch = 0; ch < 3; ++ch) {
        img.sumRgb[ch] = sum32(sums.rgb[ch]);
    }
    std::copy(histogram, histogram + kHistogramBins, img.histogram.begin());
    img.clipped = static_cast<uint32_t>(sum32(_mm_madd_epi16(sums.clipped, _mm_set1_epi16(1))));
}

#endif  // SENSORHOST_SIM_AVX2

}  // namespace

void renderExposureSampleBySample(const ModelDescription& m, const SensorState& s, size_t x,
                                  const SceneDescription& scene, uint32_t frame, double startUs,
                                  Random& random, ExposureImage& img) {
    startImage(img);
    const ExposureSetup c = setupOf(m, s, x, scene, frame);
    for (uint32_t row = 0; row < kHeight; ++row) {
        const double flicker = rowFlicker(m, scene, c, row, startUs);
        uint64_t rowSum = 0;
        for (uint32_t col = 0; col < kWidth; ++col) {
            const size_t i = row * kWidth + col;
            const double light = c.level * patternAt(scene, col, row) * flicker;
            const double electrons = light * m.signalPerUs * c.durationUs;
            // One draw per sample, shared by its three colours.
            const double n = random.normal();
            uint32_t dn[3];
            for (size_t ch = 0; ch < 3; ++ch) {
                // Shot noise of the electrons, through the gain before the converter; read
                // noise after it, so that analog gain lifts the signal above it and digital
                // gain does not: one draw for both, of their summed variance.
                const double e = std::min(m.fullWell, electrons * c.response[ch]);
                const double deviation =
                        std::sqrt(e / c.perSample * c.preSquared[ch] + c.readVariance);
                const double signal = e * c.pre[ch] + n * deviation;
                // The converter clips at 0 DN with the pedestal in (noise below the black level
                // keeps its negative half, down to -black) and at full scale, and rounds to a
                // whole DN; the digital gain scales what it gave.
                const double in =
                        std::min(c.range, std::max(c.belowBlack, signal / m.fullWell * c.range));
                const double converted = std::floor(in + m.blackLevel + 0.5);
                const double v = std::min(c.range, (converted - m.blackLevel) * c.post[ch]);
                dn[ch] = toSample(v + m.blackLevel);
                img.rgb[ch][i] = static_cast<uint16_t>(dn[ch]);
                img.sumRgb[ch] += dn[ch];
            }
            const uint16_t y = static_cast<uint16_t>((dn[0] + 2 * dn[1] + dn[2]) / 4);
            img.luma[i] = y;
            img.sumLuma += y;
            rowSum += y;
            img.clipped += y >= kSampleMax ? 1 : 0;
            img.histogram[y >> 7] += 1;
        }
        img.rowMeans[row] = static_cast<double>(rowSum) / kWidth;
    }
}

ExposureRenderer::ExposureRenderer(const ModelDescription& model, const SceneDescription& scene)
    : model_(model), scene_(scene), pattern_(kThumbSamples) {
    for (uint32_t row = 0; row < kHeight; ++row) {
        bool uniform = true;
        for (uint32_t col = 0; col < kWidth; ++col) {
            double& p = pattern_[row * kWidth + col];
            p = patternAt(scene, col, row);
            uniform = uniform && std::memcmp(&p, &pattern_[row * kWidth], sizeof p) == 0;
        }
        uniformRow_[row] = uniform;
    }
#ifdef SENSORHOST_SIM_AVX2
    vectorised_ = __builtin_cpu_supports("avx2");
#endif
}

void ExposureRenderer::render(const SensorState& state, size_t x, uint32_t frame, double startUs,
                              Random& random, ExposureImage& out) const {
#ifdef SENSORHOST_SIM_AVX2
    if (vectorised_) {
        startImage(out);
        renderVectorised(model_, setupOf(model_, state, x, scene_, frame), scene_, pattern_,
                         uniformRow_, startUs, random, out);
        return;
    }
#endif
    renderExposureSampleBySample(model_, state, x, scene_, frame, startUs, random, out);
}

}  // namespace sensorhost::sim
