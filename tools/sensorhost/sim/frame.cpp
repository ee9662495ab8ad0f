// SPDX-License-Identifier: Apache-2.0
// Frames of the modelled sensor and the footers that carry their statistics.
#include "sim/frame.h"

#include <algorithm>
#include <cmath>

#include "footer_format.h"

namespace sensorhost::sim {

namespace ff = varnik::footer;

namespace {

constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 48;
constexpr size_t kPrimaryAt = 0x300;
constexpr size_t kThumbAt = kPrimaryAt + 3 * ff::kBlockBytes;
constexpr size_t kPlaneBytes = kThumbSamples / 2 * ff::kThumbWordBytes;
constexpr size_t kFooterBytes = kThumbAt + 4 * kPlaneBytes;

void putBe16(uint8_t* b, uint32_t v) {
    b[0] = static_cast<uint8_t>(v >> 8);
    b[1] = static_cast<uint8_t>(v);
}

void putBe32(uint8_t* b, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    }
}

uint32_t getBe32(const uint8_t* b) {
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

uint16_t toSample(double v) {
    if (!(v > 0.0)) {
        return 0;
    }
    return static_cast<uint16_t>(std::min<double>(kSampleMax, std::floor(v + 0.5)));
}

ExposureImage renderExposure(const ModelDescription& m, const SensorState& s, size_t x,
                             const SceneDescription& scene, uint32_t frame, double startUs,
                             Random& random) {
    ExposureImage img;
    img.present = true;
    img.samples = kThumbSamples;
    for (auto& plane : img.rgb) {
        plane.resize(kThumbSamples);
    }
    img.luma.resize(kThumbSamples);
    const double durationUs = static_cast<double>(s.lines[x]) * m.lineTimeUs;
    const double level = sceneLevel(scene, frame);
    const double range = static_cast<double>(kSampleMax) - m.blackLevel;
    const double perSample = static_cast<double>(m.pixelsPerSample);
    const double readVariance = m.readNoise * m.readNoise / perSample;
    const double rowLines = static_cast<double>(m.activeLines) / kHeight;
    for (uint32_t row = 0; row < kHeight; ++row) {
        const double flicker =
                flickerFactor(scene, startUs + row * rowLines * m.lineTimeUs, durationUs);
        uint64_t rowSum = 0;
        for (uint32_t col = 0; col < kWidth; ++col) {
            const size_t i = row * kWidth + col;
            const double light = level * patternAt(scene, col, row) * flicker;
            const double electrons = light * m.signalPerUs * durationUs;
            // One draw per sample, shared by its three colours.
            const double n = random.normal();
            uint32_t dn[3];
            for (size_t c = 0; c < 3; ++c) {
                double e = std::min(m.fullWell, electrons * m.channelResponse[c]);
                e += n * std::sqrt(e / perSample + readVariance);
                double v = e / m.fullWell * range;
                const double digital = s.digitalGain[x] * s.whiteBalance[c];
                if (m.analogFirst) {
                    v = std::min(range, std::max(0.0, v * s.analogGain)) * digital;
                } else {
                    v = v * digital * s.analogGain;
                }
                v = std::min(range, v);
                dn[c] = toSample(v + m.blackLevel);
                img.rgb[c][i] = static_cast<uint16_t>(dn[c]);
                img.sumRgb[c] += dn[c];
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
    return img;
}

}  // namespace

Frame renderFrame(const ModelDescription& model, const SensorState& state,
                  const SceneDescription& scene, uint32_t frame, double startUs, Random& random) {
    Frame f;
    f.exposures[0] = renderExposure(model, state, 0, scene, frame, startUs, random);
    if (state.threeExposures) {
        for (size_t x = 1; x < 3; ++x) {
            f.exposures[x] = renderExposure(model, state, x, scene, frame, startUs, random);
        }
    }
    return f;
}

double levelOf(const ModelDescription& model, double meanLuma) {
    return (meanLuma - model.blackLevel) / (static_cast<double>(kSampleMax) - model.blackLevel);
}

void writeStatsBlock(const ExposureImage& image, uint32_t lines, uint8_t* b) {
    std::fill(b, b + ff::kBlockBytes, 0);
    if (!image.present) {
        return;
    }
    putBe32(b + 0x00, image.samples);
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

std::vector<uint8_t> buildFooter(const Frame& frame, const SensorState& state, uint32_t frameNumber,
                                 FooterDamage damage) {
    std::vector<uint8_t> b(kFooterBytes, 0);
    uint8_t* p = b.data();
    putBe16(p + ff::kTagOffset, damage == FooterDamage::kWrongTag ? 0x0DF0 : ff::kFooterTag);
    putBe16(p + ff::kFrameNumberOffset, frameNumber & 0xFFFF);
    putBe32(p + ff::kFooterLengthOffset, static_cast<uint32_t>(kFooterBytes));
    p[ff::kPrimaryPresentOffset] = 1;
    putBe32(p + ff::kPrimaryDataOffsetOffset, damage == FooterDamage::kOffsetsOutside
                                                      ? 0x00FF0000u
                                                      : static_cast<uint32_t>(kPrimaryAt));
    for (uint32_t s = 0; s < 3; ++s) {
        putBe32(p + ff::kPrimaryDescriptorsOffset + 4 * s,
                (0x100u * (s + 1)) | ff::kDescriptorValid);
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
        putBe16(p + ff::kThumbPlaneOffset1Offset + 2 * (plane - 1),
                static_cast<uint32_t>(plane * kPlaneBytes));
    }
    const ExposureImage& a = frame.exposures[0];
    const std::vector<uint16_t>* planes[4] = {&a.rgb[0], &a.rgb[1], &a.rgb[2], &a.luma};
    for (uint32_t plane = 0; plane < 4; ++plane) {
        uint8_t* at = p + kThumbAt + plane * kPlaneBytes;
        const std::vector<uint16_t>& g = *planes[plane];
        for (size_t k = 0; k < kThumbSamples / 2; ++k) {
            const uint32_t w = g[2 * k] | (uint32_t{g[2 * k + 1]} << 12);
            at[4 * k] = static_cast<uint8_t>(w);
            at[4 * k + 1] = static_cast<uint8_t>(w >> 8);
            at[4 * k + 2] = static_cast<uint8_t>(w >> 16);
            at[4 * k + 3] = 0;
        }
    }
    return b;
}

}  // namespace sensorhost::sim
