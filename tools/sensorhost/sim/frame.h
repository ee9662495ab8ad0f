// SPDX-License-Identifier: Apache-2.0
// A frame of the modelled sensor: the 64 x 48 thumbnail of each exposure with its statistics,
// the varnik footer that carries them, and the statistics block layout of the footer's slots.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/model.h"
#include "sim/scene.h"

namespace sensorhost::sim {

constexpr uint32_t kThumbSamples = 64 * 48;
constexpr uint32_t kSampleMax = 0xFFF;
constexpr uint32_t kHistogramBins = 32;

// One exposure's thumbnail and what the sensor's statistics say of it.
struct ExposureImage {
    bool present = false;
    std::array<std::array<uint16_t, kThumbSamples>, 3> rgb;  // R, G, B, 12-bit with the black level
    std::array<uint16_t, kThumbSamples> luma;                // (R + 2G + B) / 4
    uint32_t samples = 0;
    uint64_t sumLuma = 0;
    std::array<uint64_t, 3> sumRgb{};
    uint32_t clipped = 0;
    std::array<uint32_t, kHistogramBins> histogram{};
    std::array<double, 48> rowMeans{};
};

struct Frame {
    std::array<ExposureImage, 3> exposures;  // A, B, C
};

class ExposureRenderer;

// Renders frame `frame`, which starts at `startUs`, with the registers in effect, into `out`
// (one Frame kept from frame to frame: no allocation per frame).
void renderFrame(const ExposureRenderer& renderer, const SensorState& state, uint32_t frame,
                 double startUs, Random& random, Frame& out);

// The level of a luma mean: (mean - black) / (full scale - black).
double levelOf(const ModelDescription& model, double meanLuma);

// Statistics block of one exposure (256 bytes, big-endian words):
//   +0x00 samples (0: the exposure is not in this frame)   +0x04 sum of luma
//   +0x08, +0x0C, +0x10 sums of R, G, B                    +0x14 samples at full scale
//   +0x18 the exposure's lines                             +0x20 32 x u32 luma histogram
//   (bins of 128 DN); the rest 0.
struct StatsBlock {
    uint32_t samples = 0;
    uint32_t sumLuma = 0;
    std::array<uint32_t, 3> sumRgb{};
    uint32_t clipped = 0;
    uint32_t lines = 0;
};
void writeStatsBlock(const ExposureImage& image, uint32_t lines, uint8_t* block);
StatsBlock readStatsBlock(const uint8_t* block);

// How a footer is to be damaged.
enum class FooterDamage { kNone, kWrongTag, kOffsetsOutside };

// The varnik footer of a frame: primary slots 0, 1, 2 the blocks of A, B, C; no secondary
// section; thumbnail planes 0..2 A's R, G and B, plane 3 A's luma.
// Written into `out`, kept from frame to frame.
void buildFooter(const Frame& frame, const SensorState& state, uint32_t frameNumber,
                 FooterDamage damage, std::vector<uint8_t>& out);

}  // namespace sensorhost::sim
