// SPDX-License-Identifier: Apache-2.0
// Declarations of the table functions as every plug-in defines them: unmangled and hidden.
#pragma once

#include "quorlen/sensor/api_table.h"

// Table functions are reached only through the table: C linkage, never exported.
#define QUORLEN_TABLE_FUNCTION extern "C" __attribute__((visibility("hidden")))
// The entry point is the one symbol a camera host looks up.
#define QUORLEN_ENTRY_POINT extern "C" __attribute__((visibility("default")))

QUORLEN_TABLE_FUNCTION int CalculateExposure(ExposureCalcResult* result,
                                             ExposureCalcRequest* request);
QUORLEN_TABLE_FUNCTION int FillExposureSettings(RegisterSettingList* list,
                                                ExposureSettingsRequest* request);
QUORLEN_TABLE_FUNCTION int FillAutoWhiteBalanceSettings(RegisterSettingList* list, float gain0,
                                                        float gain1, float gain2);
QUORLEN_TABLE_FUNCTION int32_t GetSensitivity(float sensitivity, const SensitivityContext* context);
QUORLEN_TABLE_FUNCTION void StatsParse(const uint8_t* footer, StatsParseResult* result,
                                       int32_t statsType, int32_t statsSubType);
QUORLEN_TABLE_FUNCTION int FillTcRatioSettings(RegisterSettingList* list,
                                               const TcRatioRequest* request);
QUORLEN_TABLE_FUNCTION int ModeSwitchingSettings(RegisterSettingList* list,
                                                 const ModeSwitchRequest* request);

QUORLEN_ENTRY_POINT SensorLibraryApiTable* GetSensorLibraryAPIs(SensorLibraryApiTable* table);
