// SPDX-License-Identifier: Apache-2.0
// Host exchange records shared by the exposure and register-list functions of every plug-in.
#pragma once

#include <cstddef>
#include <cstdint>

// Every field is one little-endian 32-bit word at the offset the host contract gives for 32-bit
// ARM. On 64-bit development builds the fields keep their order and pointers their natural width.

struct ExposureCalcRequest {
    float realGain;            // +0  total gain wanted for exposure A
    uint32_t lineCount;        // +4  exposure time of A in lines
    float realGainB;           // +8  varnik: non-zero together with lineCountB selects 3 exposures
    uint32_t lineCountB;       // +12
    float realGainC;           // +16 varnik: common analog gain source; teloma: 0 means "as A"
    uint32_t lineCountC;       // +20
    uint32_t sensorModeIndex;  // +24 teloma: selects the analog gain ceiling
};

struct ExposureCalcResult {
    float analogRealGain;       // +0
    uint32_t analogGainCode;    // +4
    float digitalRealGain;      // +8
    uint32_t digitalGainCode;   // +12
    float analogRealGainC;      // +16
    uint32_t gainCodeC;         // +20 varnik: common analog code; teloma: C's digital code
    float digitalRealGainC;     // +24
    uint32_t digitalGainCodeC;  // +28
    float analogRealGainB;      // +32
    uint32_t analogGainCodeB;   // +36
    float digitalRealGainB;     // +40
    uint32_t digitalGainCodeB;  // +44
    float ispDigitalGain;       // +48 residual gain for the image signal processor
    uint32_t lineCount;         // +52
    uint32_t lineCountC;        // +56
    uint32_t lineCountB;        // +60
};

// One register write, seven words.
struct RegisterSetting {
    uint32_t registerAddr;  // +0
    uint32_t addrSize;      // +4  address width in bytes
    uint32_t dataSize;      // +8  data width in bytes
    uint32_t reserved0;     // +12 never read or written by a plug-in
    uint32_t auxWord;       // +16 interpreted by the host; 0 in generated writes
    uint32_t registerData;  // +20
    uint32_t reserved1;     // +24 never read or written by a plug-in
};

constexpr uint32_t kRegisterMapSlots = 10;

struct SensorRegisterMap {
    uint32_t preSettingCount;                         // +0   at most 10
    RegisterSetting preSettings[kRegisterMapSlots];   // +4
    uint32_t postSettingCount;                        // +284 at most 10
    RegisterSetting postSettings[kRegisterMapSlots];  // +288
    uint32_t frameLengthLinesAddr;                    // +568
    uint32_t coarseIntegrationTimeAddr;               // +572
    uint32_t notUsed576;                              // +576
    uint32_t globalGainAddr;                          // +580
    uint32_t notUsed584;                              // +584
    uint32_t digitalGainAddr;                         // +588 varnik 3HDR: C's digital gain
};

// The list's capacity is the host's; this declaration gives it room for the largest list any
// builder reports as a success (49 entries). Builders write only the entries they produce.
constexpr uint32_t kRegisterListCapacity = 50;

struct RegisterSettingList {
    uint32_t count;                                  // +0 set by the builder on return
    RegisterSetting entries[kRegisterListCapacity];  // +4
};

struct ExposureSettingsRequest {
    SensorRegisterMap* registerMap;     // +0
    uint32_t analogGainCode;            // +4
    uint32_t digitalGainCode;           // +8
    uint32_t lineCount;                 // +12 raised in place to the plug-in's minimum
    uint32_t frameLengthLines;          // +16 rewritten by teloma
    uint32_t gainCodeC;                 // +20
    uint32_t digitalGainCodeC;          // +24
    uint32_t notUsed28;                 // +28
    uint32_t digitalGainCodeB;          // +32
    uint32_t lineCountC;                // +36 written by teloma
    uint32_t lineCountB;                // +40
    int32_t snapLineCount;              // +44 teloma
    int32_t snapLineCountC;             // +48 teloma
    uint32_t notUsed52[3];              // +52 .. +60
    int32_t requestedFrameLengthLines;  // +64 teloma
    uint32_t frameLengthMode;           // +68 teloma: 10 takes the host's frame length
    uint32_t notUsed72[25];             // +72 .. +168
    uint32_t hdrEnabled;                // +172
    uint32_t hdrExposureMode;           // +176
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ExposureCalcRequest) == 28, "ExposureCalcRequest layout");
static_assert(offsetof(ExposureCalcRequest, realGainC) == 16, "ExposureCalcRequest layout");
static_assert(offsetof(ExposureCalcRequest, sensorModeIndex) == 24, "ExposureCalcRequest layout");

static_assert(sizeof(ExposureCalcResult) == 64, "ExposureCalcResult layout");
static_assert(offsetof(ExposureCalcResult, gainCodeC) == 20, "ExposureCalcResult layout");
static_assert(offsetof(ExposureCalcResult, analogRealGainB) == 32, "ExposureCalcResult layout");
static_assert(offsetof(ExposureCalcResult, ispDigitalGain) == 48, "ExposureCalcResult layout");
static_assert(offsetof(ExposureCalcResult, lineCountB) == 60, "ExposureCalcResult layout");

static_assert(sizeof(RegisterSetting) == 28, "RegisterSetting layout");
static_assert(offsetof(RegisterSetting, auxWord) == 16, "RegisterSetting layout");
static_assert(offsetof(RegisterSetting, registerData) == 20, "RegisterSetting layout");

static_assert(offsetof(RegisterSettingList, entries) == 4, "RegisterSettingList layout");

static_assert(sizeof(SensorRegisterMap) == 592, "SensorRegisterMap layout");
static_assert(offsetof(SensorRegisterMap, preSettings) == 4, "SensorRegisterMap layout");
static_assert(offsetof(SensorRegisterMap, postSettingCount) == 284, "SensorRegisterMap layout");
static_assert(offsetof(SensorRegisterMap, postSettings) == 288, "SensorRegisterMap layout");
static_assert(offsetof(SensorRegisterMap, frameLengthLinesAddr) == 568, "SensorRegisterMap layout");
static_assert(offsetof(SensorRegisterMap, coarseIntegrationTimeAddr) == 572,
              "SensorRegisterMap layout");
static_assert(offsetof(SensorRegisterMap, globalGainAddr) == 580, "SensorRegisterMap layout");
static_assert(offsetof(SensorRegisterMap, digitalGainAddr) == 588, "SensorRegisterMap layout");

static_assert(sizeof(ExposureSettingsRequest) == 180, "ExposureSettingsRequest layout");
static_assert(offsetof(ExposureSettingsRequest, gainCodeC) == 20, "ExposureSettingsRequest layout");
static_assert(offsetof(ExposureSettingsRequest, digitalGainCodeB) == 32,
              "ExposureSettingsRequest layout");
static_assert(offsetof(ExposureSettingsRequest, lineCountB) == 40,
              "ExposureSettingsRequest layout");
static_assert(offsetof(ExposureSettingsRequest, snapLineCountC) == 48,
              "ExposureSettingsRequest layout");
static_assert(offsetof(ExposureSettingsRequest, requestedFrameLengthLines) == 64,
              "ExposureSettingsRequest layout");
static_assert(offsetof(ExposureSettingsRequest, frameLengthMode) == 68,
              "ExposureSettingsRequest layout");
static_assert(offsetof(ExposureSettingsRequest, hdrEnabled) == 172,
              "ExposureSettingsRequest layout");
static_assert(offsetof(ExposureSettingsRequest, hdrExposureMode) == 176,
              "ExposureSettingsRequest layout");
#endif
