// SPDX-License-Identifier: Apache-2.0
// varnik's GetSensorLibraryAPIs: the version words and the slots of every varnik function.
#include "plugin_abi.h"

namespace {
constexpr uint32_t kApiVersionMajor = 1;
constexpr uint32_t kApiVersionMinor = 0;
}  // namespace

SensorLibraryApiTable* GetSensorLibraryAPIs(SensorLibraryApiTable* table) {
    if (table == nullptr) {
        return table;  // no table to fill: the host gets its null back rather than a crash
    }
    table->apiVersionMajor = kApiVersionMajor;
    table->apiVersionMinor = kApiVersionMinor;
    table->calculateExposure = CalculateExposure;
    table->getSensitivity = GetSensitivity;
    table->fillExposureSettings = FillExposureSettings;
    table->fillAutoWhiteBalanceSettings = FillAutoWhiteBalanceSettings;
    table->fillTcRatioSettings = FillTcRatioSettings;
    table->modeSwitchingSettings = ModeSwitchingSettings;
    table->statsParse = StatsParse;
    return table;
}
