// SPDX-License-Identifier: Apache-2.0
// The scene in front of the modelled sensor: a pattern (flat, gradient), a brightness timeline in
// EV with steps and ramps, optional mains flicker; and the seeded generator of the sensor's
// noise, integer-only so that a seed gives the same frames everywhere.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "host/io/json_values.h"

namespace sensorhost::sim {

// xoshiro256** seeded through splitmix64.
class Random {
  public:
    explicit Random(uint64_t seed);
    uint64_t next();
    // An approximately normal value of mean 0 and deviation 1: the sum of four uniforms.
    double normal();

  private:
    std::array<uint64_t, 4> s_{};
};

// A change of brightness by `ev` from `frame` on, spread over `ramp` frames (0: a step).
struct SceneStep {
    uint32_t frame = 0;
    double ev = 0.0;
    uint32_t ramp = 0;
};

struct SceneDescription {
    std::string pattern = "flat";  // "flat", "gradient" or "image"
    // "image": the relative light of each thumbnail sample (64 x 48, row-major, mean 1).
    std::vector<double> image;
    double level = 0.1;  // mean light at 0 EV
    std::vector<SceneStep> steps;
    double flickerHz = 0.0;  // mains frequency: 50 or 60; 0: none
    double flickerAmplitude = 0.0;
};

// "flat:LEVEL" or "gradient:LEVEL"; throws HostError otherwise.
void parseScenePattern(const std::string& text, SceneDescription& scene);
// A picture as the scene: its values (row-major, width x height) averaged into the 64 x 48
// thumbnail grid and scaled to a mean of 1; throws HostError for an empty or black picture.
void setSceneImage(SceneDescription& scene, uint32_t width, uint32_t height,
                   const std::vector<uint16_t>& values);

// The same averaging a row at a time, so that a picture costs the grid, not its own size: rows
// are added in order from 0, and finish() sets the scene as setSceneImage does.
class SceneImageGrid {
  public:
    static constexpr uint32_t kWidth = 64;
    static constexpr uint32_t kHeight = 48;
    // Throws HostError for an empty picture.
    SceneImageGrid(uint32_t width, uint32_t height);
    void addRow(uint32_t y, const uint16_t* values);
    // Throws HostError when the picture is black or not every row was added.
    void finish(SceneDescription& scene);

  private:
    uint32_t width_;
    uint32_t height_;
    uint32_t rows_ = 0;
    std::vector<uint32_t> columnStart_;  // per grid column: its first and one past its last x
    std::vector<uint32_t> columnEnd_;
    std::vector<double> sums_;
};
// A step changes the scene by at most kMaxSceneStepEv, and all the steps up to any frame by at
// most kMaxSceneEv in sum, either way.
constexpr double kMaxSceneStepEv = 40.0;
constexpr double kMaxSceneEv = 40.0;
// "0:0,100:+3,200:-6" with optional ramps "100:+3/20" (frames in decimal digits); or a JSON array
// of {"frame", "ev", "ramp"}. Frames must increase.
std::vector<SceneStep> parseSceneSteps(const std::string& text);
// "50:0.2": frequency and amplitude.
void parseFlicker(const std::string& text, SceneDescription& scene);

// The brightness in EV at a frame, and the scene phases: the frames at which a step begins.
double sceneEv(const SceneDescription& scene, uint32_t frame);
std::vector<uint32_t> phaseStarts(const SceneDescription& scene);
// The mean light of the scene at a frame (the pattern's mean is 1).
double sceneLevel(const SceneDescription& scene, uint32_t frame);
// The pattern's relative light at thumbnail sample (x, y) of 64 x 48.
double patternAt(const SceneDescription& scene, uint32_t x, uint32_t y);
// The mean light factor of the flicker over an exposure from `startUs` lasting `durationUs`.
double flickerFactor(const SceneDescription& scene, double startUs, double durationUs);

}  // namespace sensorhost::sim
