// SPDX-License-Identifier: Apache-2.0
// varnik's process-wide sensor-mode byte: 0 at load, written only by ModeSwitchingSettings.
#pragma once

#include <atomic>
#include <cstdint>

#include "sensor.h"  // kSensorMode3Hdr

namespace varnik {

// Relaxed loads and stores: on ARM the plain byte load and store the host expects, without a
// data race in C++ terms. Nothing orders a mode switch against the other calls.
extern std::atomic<uint8_t> activeSensorMode;

inline uint8_t currentSensorMode() {
    return activeSensorMode.load(std::memory_order_relaxed);
}

}  // namespace varnik
