// SPDX-License-Identifier: Apache-2.0
// varnik's FillAutoWhiteBalanceSettings: three gain codes, the outer two scaled outside mode 0.
#include "white_balance.h"

#include "plugin_abi.h"
#include "saturating.h"
#include "sensor.h"
#include "sensor_mode.h"

namespace {

// Outside mode 0 the sensor's first and third channels need these corrections.
constexpr float kModeScaleGain0 = 0.7f;
constexpr float kModeScaleGain2 = 1.3f;

// The truncated code is scaled, not the gain, and the product is rounded in single precision:
// code 90 x 1.3 lies just below 117 and gives 116.
uint32_t scaledCode(uint32_t code, float scale) {
    const float product = static_cast<float>(code) * scale;
    return quorlen::truncToU32(product);
}

}  // namespace

int FillAutoWhiteBalanceSettings(RegisterSettingList* list, float gain0, float gain1, float gain2) {
    if (list == nullptr) {
        return 0;
    }
    uint32_t code0 = quorlen::whiteBalanceCode(gain0);
    const uint32_t code1 = quorlen::whiteBalanceCode(gain1);
    uint32_t code2 = quorlen::whiteBalanceCode(gain2);
    if (varnik::currentSensorMode() != 0) {
        code0 = scaledCode(code0, kModeScaleGain0);
        code2 = scaledCode(code2, kModeScaleGain2);
    }
    quorlen::fillWhiteBalanceList<varnik::kWhiteBalanceRows>(*list, code0, code1, code2);
    return 1;
}
