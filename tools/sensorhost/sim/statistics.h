// SPDX-License-Identifier: Apache-2.0
// What the loop learns of a frame: for varnik what the plug-in's StatsParse delivered from the
// frame's footer, for teloma and brisca what an image signal processor computes from the frame.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/io/json_values.h"
#include "host/plugin/session.h"
#include "sim/frame.h"
#include "sim/metering.h"
#include "sim/model.h"

namespace sensorhost::sim {

struct FrameStatistics {
    std::optional<double> measured;                       // the level the controller steers
    std::array<std::optional<double>, 3> exposureLevels;  // A, B, C mean levels
    std::optional<std::array<double, 3>> rgb;             // A's colour sums
    std::optional<double> highlight;  // the highlight constraint's percentile, when it has one
    std::array<std::optional<double>, 3> clippedFraction;  // A, B, C samples at full scale
    // The record's "statsParse" object as JSON text; empty for the host-side statistics.
    std::string json;
};

// The level of a luma grid: its mean, or with `percentile` > 0 that percentile of its samples.
double thumbLevel(const ModelDescription& model, const uint16_t* samples, size_t count,
                  double percentile);

// A varnik footer through StatsParse, keeping its host buffers from call to call. A dropped
// footer is not handed over; one whose areas lie outside it is refused by the host's check.
class FooterStatistics {
  public:
    FooterStatistics();
    ~FooterStatistics();
    FrameStatistics parse(const Plugin& plugin, const ModelDescription& model,
                          const std::vector<uint8_t>& footer, bool dropped,
                          const Metering& metering, double percentile);

  private:
    struct Buffers;
    std::unique_ptr<Buffers> b_;
};

FrameStatistics ispStatistics(const ModelDescription& model, const Frame& frame,
                              const Metering& metering, double percentile);

}  // namespace sensorhost::sim
