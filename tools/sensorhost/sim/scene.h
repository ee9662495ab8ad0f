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
    // The next `count` raw draws, as `count` calls of next() give them.
    void fill(uint64_t* out, size_t count);
    // normal() of a draw: its four 16-bit uniforms summed (0 .. 262140), centred and scaled.
    static uint32_t uniformSum(uint64_t draw) {
        return static_cast<uint32_t>(draw & 0xFFFF) + static_cast<uint32_t>((draw >> 16) & 0xFFFF) +
               static_cast<uint32_t>((draw >> 32) & 0xFFFF) + static_cast<uint32_t>(draw >> 48);
    }
    static constexpr double kNormalCentre = 2.0 * 65535.0;
    static constexpr double kNormalScale = 1.7320508075688772 / 65536.0;  // sqrt(3) per unit

  private:
    std::array<uint64_t, 4> s_{};
};

// A change of brightness by `ev` from `frame` on, spread over `ramp` frames (0: a step); or,
// with `cct` non-zero, of the light's colour temperature to `cct` kelvin (`ev` 0).
struct SceneStep {
    uint32_t frame = 0;
    double ev = 0.0;
    uint32_t ramp = 0;
    double cct = 0.0;
};

// The illuminant the model's channel responses are stated under, in kelvin: at this temperature
// the channels' weights are exactly 1, so a scene that names no temperature renders as the
// responses say.
constexpr double kReferenceCct = 6500.0;

struct SceneDescription {
    std::string pattern = "flat";  // "flat", "gradient" or "image"
    // "image": the relative light of each thumbnail sample (64 x 48, row-major, mean 1).
    std::vector<double> image;
    double level = 0.1;  // mean light at 0 EV
    std::vector<SceneStep> steps;
    double flickerHz = 0.0;  // mains frequency: 50 or 60; 0: none
    double flickerAmplitude = 0.0;
    double cct = kReferenceCct;  // the illuminant's colour temperature at frame 0
    bool cctGiven = false;       // --cct named it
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
// "0:0,100:+3,200:-6" with optional ramps "100:+3/20" (frames in decimal digits), and changes of
// the light's colour "100:cct=2800[/20]"; or a JSON array of {"frame", "ev" or "cct", "ramp"}.
// Frames must increase.
std::vector<SceneStep> parseSceneSteps(const std::string& text);
// The illuminant's colour temperature, in kelvin, from frame 0 (--cct); kMinSceneCct ..
// kMaxSceneCct, as a step's.
constexpr double kMinSceneCct = 1500.0;
constexpr double kMaxSceneCct = 15000.0;
void parseSceneCct(double cct, SceneDescription& scene);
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
