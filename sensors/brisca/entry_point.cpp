// SPDX-License-Identifier: Apache-2.0
// brisca's GetSensorLibraryAPIs: the version words and the slots of every brisca function.
#include "plugin_abi.h"

namespace {
constexpr uint32_t kApiVersionMajor = 9;
constexpr uint32_t kApiVersionMinor = 14;
}  // namespace

SensorLibraryApiTable* GetSensorLibraryAPIs(SensorLibraryApiTable* table) {
    if (table == nullptr) {
        return table;  // no table to fill: the host gets its null back rather than a crash
    }
    table->apiVersionMajor = kApiVersionMajor;
    table->apiVersionMinor = kApiVersionMinor;
    table->calculateExposure = CalculateExposure;
    table->fillExposureSettings = FillExposureSettings;
    table->getSensitivity = GetSensitivity;
    return table;
}
