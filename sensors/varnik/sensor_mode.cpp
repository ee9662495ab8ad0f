// SPDX-License-Identifier: Apache-2.0
// varnik's sensor-mode state.
#include "sensor_mode.h"

namespace varnik {

// Constant-initialised to 0: no static constructor, and a fresh load starts in mode 0.
std::atomic<uint8_t> activeSensorMode{0};

}  // namespace varnik
