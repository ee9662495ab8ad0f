// SPDX-License-Identifier: Apache-2.0
// The colour of the scene's light: a correlated colour temperature in kelvin, steps of it on the
// scene's timeline, and the weights it gives the sensor's red, green and blue responses.
#pragma once

#include <array>
#include <cstdint>

#include "sim/scene.h"

namespace sensorhost::sim {

// The relative power a black body at `cct` kelvin gives red, green and blue, each taken at one
// wavelength (600, 540 and 460 nm), over the same at kReferenceCct, green's made 1: light of a
// lower temperature is redder, of a higher bluer. A simple stand-in for the sensor's spectral
// integrals, monotonic in temperature as they are.
std::array<double, 3> illuminantWeights(double cct);

// The scene's temperature at a frame: its start value, changed by each "cct" step from its frame
// on; a step with a ramp moves linearly in mired (1e6 / K) over that many frames, as a white
// point's perceived change is even there.
double sceneCct(const SceneDescription& scene, uint32_t frame);

// Whether the run names the light's colour (--cct or a "cct" step).
bool sceneNamesCct(const SceneDescription& scene);

// The white-balance gains that make a grey surface grey under `cct`: red and blue to green's
// level through the model's channel responses, green 1.
std::array<double, 3> idealWhiteBalance(const std::array<double, 3>& channelResponse, double cct);

}  // namespace sensorhost::sim
