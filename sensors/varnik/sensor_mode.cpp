// SPDX-License-Identifier: Apache-2.0
// varnik's sensor-mode state and ModeSwitchingSettings, the only function that changes it.
#include "sensor_mode.h"

#include "plugin_abi.h"
#include "register_list.h"
#include "registers.h"

namespace varnik {

// Constant-initialised to 0: no static constructor, and a fresh load starts in mode 0.
std::atomic<uint8_t> activeSensorMode{0};

}  // namespace varnik

int ModeSwitchingSettings(RegisterSettingList* list, const ModeSwitchRequest* request) {
    // Without a list there is nowhere to put the switch, so the mode stays as it was.
    if (list == nullptr || request == nullptr) {
        return 0;
    }
    const uint8_t requested = request->requestedSensorMode;
    const uint8_t previous = varnik::activeSensorMode.load(std::memory_order_relaxed);
    varnik::activeSensorMode.store(requested, std::memory_order_relaxed);
    if (previous == requested) {
        return 0;
    }
    using namespace varnik;
    const quorlen::RegisterWrite writes[] = {
            {kRegPage, kPageSensorControl},
            {kRegSensorMode,
             requested == kSensorMode3Hdr ? kSensorModeValue3Hdr : kSensorModeValueOther},
    };
    list->count = quorlen::appendWrites(*list, 0, writes, quorlen::kDataSize16);
    return 1;
}
