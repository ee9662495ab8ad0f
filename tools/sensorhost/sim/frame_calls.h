// SPDX-License-Identifier: Apache-2.0
// A frame's host calls in one runner round trip: the mode switch and white balance when due,
// CalculateExposure, FillExposureSettings with the codes the calculation gave (placed into its
// request by the runner, from the calculation's output), and GetSensitivity.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "host/plugin/session.h"
#include "quorlen/sensor/function_records.h"
#include "quorlen/sensor/records.h"

namespace sensorhost::sim {

struct FrameCallsIn {
    std::optional<uint8_t> modeSwitch;
    std::optional<std::array<float, 3>> whiteBalance;
    ExposureCalcRequest calc{};
    // Its codes are filled from the calculation's result; registerMap must point to the map.
    ExposureSettingsRequest settings{};
    float isoValue = 0.0f;
};

struct FrameCallsOut {
    int modeReturned = 0;
    RegisterSettingList modeList{};
    int wbReturned = 0;
    RegisterSettingList wbList{};
    ExposureCalcResult result{};
    int filled = 0;
    RegisterSettingList list{};
    ExposureSettingsRequest settings{};  // as the plug-in left it
    int32_t iso = 0;
};

// Every list starts zero-filled, the result record too (words the plug-in does not write are 0,
// so the host copies 0 for codes the sensor has not got).
void runFrameCalls(const Plugin& plugin, const FrameCallsIn& in, FrameCallsOut& out);

}  // namespace sensorhost::sim
