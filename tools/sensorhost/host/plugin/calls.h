// SPDX-License-Identifier: Apache-2.0
// One host call each, through a loaded plug-in's table, with marker-filled host records. Every
// call returns {"call", "sensor", "in", "out"}: the same object is printed, written as JSON and
// written to traces.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/io/json_values.h"
#include "host/plugin/session.h"

namespace sensorhost {

struct ExposureInput {
    float gain = 1.0f;
    float gainB = 0.0f;
    float gainC = 0.0f;
    uint32_t lines = 1000;
    uint32_t linesB = 0;
    uint32_t linesC = 0;
    uint32_t modeIndex = 0;
    // 0: the larger of 1200 and lines + 4.
    uint32_t frameLength = 0;
    bool hdr = false;
    // teloma's host-side fields of the settings request.
    int32_t snapLines = 0;
    int32_t snapLinesC = 0;
    int32_t requestedFrameLength = 0;
    uint32_t frameLengthMode = 0;
    // The register map in JSON (see register_map.h); null for the sensor's default.
    Json map;
};

// CalculateExposure, then its codes placed into an ExposureSettingsRequest and
// FillExposureSettings.
Json callExposure(Plugin& plugin, const ExposureInput& input);
Json callWhiteBalance(Plugin& plugin, float gain0, float gain1, float gain2);
Json callSensitivity(Plugin& plugin, float value, int32_t isoOverride);
Json callModeSwitch(Plugin& plugin, uint8_t mode);
Json callToneCurve(Plugin& plugin, int32_t ratio, int32_t level,
                   const std::array<uint16_t, 3>& params);

struct FooterInput {
    std::vector<uint8_t> bytes;
    // What the trace records as the footer's origin: a file name or "generated".
    Json source;
    int32_t statsType = 2;
    int32_t statsSubType = 15;
};
// What StatsParse left in the host's destination buffers (marker bytes where it wrote nothing).
struct StatsParseBuffers {
    std::array<std::vector<uint8_t>, 3> primary;
    std::vector<uint8_t> secondary;
    std::vector<uint16_t> thumbTable;  // 3072 samples
};
// The host's destination buffers of one StatsParse call at the largest sizes (255 blocks of 256
// bytes each, the 3072-sample table), every byte `fill`, bound into `result`'s pointers; the
// sizes are what the runner is told they hold.
StatsParseBuffers statsParseTargets(uint8_t fill, StatsParseResult& result,
                                    StatsBufferSizes* sizes);

// StatsParse into a marker-filled record with marker-filled buffers of the largest sizes.
// `buffers` receives what the plug-in delivered, when given.
Json callStatsParse(Plugin& plugin, const FooterInput& input, StatsParseBuffers* buffers = nullptr);

// FNV-1a, 64 bits, as traces fingerprint byte buffers.
std::string fnv1a64(const uint8_t* data, size_t size);

}  // namespace sensorhost
