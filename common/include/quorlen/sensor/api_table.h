// SPDX-License-Identifier: Apache-2.0
// The function table that a plug-in's GetSensorLibraryAPIs fills, and the types of its functions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quorlen/sensor/function_records.h"
#include "quorlen/sensor/records.h"

extern "C" {

// Every list builder and exposure calculation answers 1 when it delivered, 0 otherwise.
typedef int (*CalculateExposureFn)(ExposureCalcResult* result, ExposureCalcRequest* request);
// The request is not const because it is also an output: lineCount is raised in place to the
// plug-in's minimum, and teloma rewrites frame length fields.
typedef int (*FillExposureSettingsFn)(RegisterSettingList* list, ExposureSettingsRequest* request);
typedef int (*FillAutoWhiteBalanceSettingsFn)(RegisterSettingList* list, float gain0, float gain1,
                                              float gain2);
// context->isoOverride picks the result: -2 truncates, -1 snaps to the ISO ladder, and any other
// value is itself the answer, so 800 gives 800.
typedef int32_t (*GetSensitivityFn)(float sensitivity, const SensitivityContext* context);
// Returns nothing, so the host learns what was delivered from the result record, such as bit 0 of
// thumbFlags for the thumbnail.
typedef void (*StatsParseFn)(const uint8_t* footer, StatsParseResult* result, int32_t statsType,
                             int32_t statsSubType);
// The request's ratio and level are scaled integers: tcRatio 5000 means 0.5 and tcLevel 25 means
// 2.5.
typedef int (*FillTcRatioSettingsFn)(RegisterSettingList* list, const TcRatioRequest* request);
typedef int (*ModeSwitchingSettingsFn)(RegisterSettingList* list, const ModeSwitchRequest* request);

// Host-owned; a plug-in stores only the words its sensor has and never reads or clears any word.
struct SensorLibraryApiTable {
    // The offsets hold for 32-bit targets. With 8-byte pointers the order stays but slots move:
    // calculateExposure then starts at 16, after 4 bytes of padding.
    uint32_t hostReserved0;                                       // +0
    uint32_t apiVersionMajor;                                     // +4
    uint32_t apiVersionMinor;                                     // +8
    // A slot the sensor lacks keeps whatever the host put there, so a host must check a slot
    // before calling it; PluginLibrary::slotFilled does this by looking for its marker byte.
    CalculateExposureFn calculateExposure;                        // +12
    uint32_t hostReserved16;                                      // +16
    FillExposureSettingsFn fillExposureSettings;                  // +20
    uint32_t hostReserved24;                                      // +24
    FillAutoWhiteBalanceSettingsFn fillAutoWhiteBalanceSettings;  // +28
    uint32_t hostReserved32;                                      // +32
    uint32_t hostReserved36;                                      // +36
    GetSensitivityFn getSensitivity;                              // +40
    StatsParseFn statsParse;                                      // +44
    uint32_t hostReserved48;                                      // +48
    FillTcRatioSettingsFn fillTcRatioSettings;                    // +52
    uint32_t hostReserved56;                                      // +56
    ModeSwitchingSettingsFn modeSwitchingSettings;                // +60
};

// The one exported symbol of every plug-in; returns the table it was given.
typedef SensorLibraryApiTable* (*GetSensorLibraryAPIsFn)(SensorLibraryApiTable* table);

}  // extern "C"

// dlsym looks the entry point up by this exact text, so it must match the exported extern "C"
// name; a mismatch shows only at load time, not in the build.
constexpr const char kSensorLibraryEntryPoint[] = "GetSensorLibraryAPIs";

#if UINTPTR_MAX == 0xFFFFFFFFu
// Sixteen 4-byte words make 64 bytes. The checks are limited to 32-bit targets because wider
// pointers change both size and offsets.
static_assert(sizeof(SensorLibraryApiTable) == 64, "SensorLibraryApiTable layout");
static_assert(offsetof(SensorLibraryApiTable, apiVersionMajor) == 4, "table layout");
static_assert(offsetof(SensorLibraryApiTable, apiVersionMinor) == 8, "table layout");
static_assert(offsetof(SensorLibraryApiTable, calculateExposure) == 12, "table layout");
// The step from 12 to 20 covers one pointer and hostReserved16; dropping that reserved word would
// shift this slot and all later ones by 4.
static_assert(offsetof(SensorLibraryApiTable, fillExposureSettings) == 20, "table layout");
static_assert(offsetof(SensorLibraryApiTable, fillAutoWhiteBalanceSettings) == 28, "table layout");
static_assert(offsetof(SensorLibraryApiTable, getSensitivity) == 40, "table layout");
static_assert(offsetof(SensorLibraryApiTable, statsParse) == 44, "table layout");
static_assert(offsetof(SensorLibraryApiTable, fillTcRatioSettings) == 52, "table layout");
static_assert(offsetof(SensorLibraryApiTable, modeSwitchingSettings) == 60, "table layout");
#endif
