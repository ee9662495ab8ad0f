// SPDX-License-Identifier: Apache-2.0
// varnik's sensor-mode state and ModeSwitchingSettings, the only function that changes it.
#include "sensor_mode.h"

#include "plugin_abi.h"
#include "register_list.h"

namespace varnik {

// Constant-initialised to 0: no static constructor, and a fresh load starts in mode 0.
std::atomic<uint8_t> activeSensorMode{0};

}  // namespace varnik

namespace {

constexpr uint32_t kRegPage = 0xFCFC;
constexpr uint32_t kPageSensorControl = 0x4000;  // the page that holds the mode register
constexpr uint32_t kRegSensorMode = 0x0B30;
constexpr uint32_t kSensorModeValue3Hdr = 0x0101;
constexpr uint32_t kSensorModeValueOther = 0x0100;  // every mode but 3HDR

}  // namespace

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
    const uint32_t modeValue =
            requested == varnik::kSensorMode3Hdr ? kSensorModeValue3Hdr : kSensorModeValueOther;
    quorlen::setGeneratedEntry(list->entries[0], kRegPage, kPageSensorControl,
                               quorlen::kDataSize16);
    quorlen::setGeneratedEntry(list->entries[1], kRegSensorMode, modeValue, quorlen::kDataSize16);
    list->count = 2;
    return 1;
}
