// SPDX-License-Identifier: Apache-2.0
// Records used by a single table function each: sensitivity, mode switch, tone curve, footer stats.
#pragma once

#include <cstddef>
#include <cstdint>

// Input of GetSensitivity. Only isoOverride is read.
struct SensitivityContext {
    uint8_t hostData[84];  // +0 .. +83, the host's
    int32_t isoOverride;   // +84 -2: truncate, -1: snap to the ISO ladder, other: report as is
};

// Input of varnik's ModeSwitchingSettings. Only requestedSensorMode is read.
struct ModeSwitchRequest {
    uint8_t hostData[104];        // +0 .. +103, the host's
    uint8_t requestedSensorMode;  // +104
    uint8_t hostData105[3];       // +105 .. +107
};

// Input of varnik's FillTcRatioSettings. Each u16 sits in the low half of a 32-bit slot.
struct TcRatioRequest {
    uint8_t hostData[108];  // +0 .. +107, the host's
    uint16_t tcParam0;      // +108 written unchanged to its tone-curve register
    uint16_t hostData110;   // +110
    uint16_t tcParam1;      // +112 likewise
    uint16_t hostData114;   // +114
    uint16_t tcParam2;      // +116 likewise
    uint16_t hostData118;   // +118
    int32_t tcRatio;        // +120 ratio in 1/10000
    int32_t tcLevel;        // +124 level in 1/10
};

// Filled by varnik's StatsParse. Bytes not named are the host's and are never touched.
struct StatsParseResult {
    uint8_t* primaryBuffers[3];      // +0, +4, +8 destinations of primary slots 0..2
    uint8_t hostData12[4];           // +12
    uint32_t primaryBufferKinds[3];  // +16, +20, +24
    uint8_t hostData28[4];           // +28
    uint32_t primaryBlockBytes;      // +32
    uint32_t primaryStatsCode;       // +36
    uint16_t primaryPresent;         // +40
    uint8_t hostData42[2];           // +42
    uint32_t primaryReserved;        // +44
    uint8_t hostData48[16];          // +48
    uint32_t primarySectionId;       // +64
    uint32_t primaryBufferCount;     // +68
    uint8_t* secondaryBuffer;        // +72
    uint8_t hostData76[12];          // +76
    uint32_t secondaryBufferKind;    // +88
    uint8_t hostData92[12];          // +92
    uint32_t secondaryBlockBytes;    // +104
    uint32_t secondaryStatsCode;     // +108
    uint16_t secondaryPresent;       // +112
    uint8_t hostData114[2];          // +114
    uint32_t secondaryReserved;      // +116
    uint8_t hostData120[16];         // +120
    uint32_t secondarySectionId;     // +136
    uint32_t secondaryBufferCount;   // +140
    uint8_t hostData144[72];         // +144
    uint16_t* thumbTable;            // +216 3072 samples, 6144 bytes
    uint8_t hostData220[12];         // +220
    uint32_t thumbBufferKind;        // +232
    uint8_t hostData236[12];         // +236
    uint32_t thumbParam2;            // +248
    uint32_t thumbParam3;            // +252
    uint32_t thumbSampleCount;       // +256
    uint32_t thumbParam0;            // +260
    uint32_t thumbParam1;            // +264
    uint16_t thumbSampleBits;        // +268
    uint8_t hostData270[2];          // +270
    uint32_t thumbFlags;             // +272 bit 0: thumbnail delivered
};

constexpr uint32_t kThumbTableSamples = 3072;

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(SensitivityContext, isoOverride) == 84, "SensitivityContext layout");
static_assert(offsetof(ModeSwitchRequest, requestedSensorMode) == 104, "ModeSwitchRequest layout");
static_assert(offsetof(TcRatioRequest, tcParam0) == 108, "TcRatioRequest layout");
static_assert(offsetof(TcRatioRequest, tcParam1) == 112, "TcRatioRequest layout");
static_assert(offsetof(TcRatioRequest, tcParam2) == 116, "TcRatioRequest layout");
static_assert(offsetof(TcRatioRequest, tcRatio) == 120, "TcRatioRequest layout");
static_assert(offsetof(TcRatioRequest, tcLevel) == 124, "TcRatioRequest layout");
static_assert(offsetof(StatsParseResult, primaryBufferKinds) == 16, "StatsParseResult layout");
static_assert(offsetof(StatsParseResult, primaryBlockBytes) == 32, "StatsParseResult layout");
static_assert(offsetof(StatsParseResult, primaryPresent) == 40, "StatsParseResult layout");
static_assert(offsetof(StatsParseResult, primaryReserved) == 44, "StatsParseResult layout");
static_assert(offsetof(StatsParseResult, primarySectionId) == 64, "StatsParseResult layout");
static_assert(offsetof(StatsParseResult, secondaryBuffer) == 72, "StatsParseResult layout");
static_assert(offsetof(StatsParseResult, secondaryBufferKind) == 88, "StatsParseResult layout");
static_assert(offsetof(StatsParseResult, secondaryBlockBytes) == 104, "StatsParseResult layout");
static_assert(offsetof(StatsParseResult, secondaryPresent) == 112, "StatsParseResult layout");
static_assert(offsetof(StatsParseResult, secondaryReserved) == 116, "StatsParseResult layout");
static_assert(offsetof(StatsParseResult, secondarySectionId) == 136, "StatsParseResult layout");
static_assert(offsetof(StatsParseResult, thumbTable) == 216, "StatsParseResult layout");
static_assert(offsetof(StatsParseResult, thumbBufferKind) == 232, "StatsParseResult layout");
static_assert(offsetof(StatsParseResult, thumbParam2) == 248, "StatsParseResult layout");
static_assert(offsetof(StatsParseResult, thumbParam1) == 264, "StatsParseResult layout");
static_assert(offsetof(StatsParseResult, thumbSampleBits) == 268, "StatsParseResult layout");
static_assert(offsetof(StatsParseResult, thumbFlags) == 272, "StatsParseResult layout");
static_assert(sizeof(StatsParseResult) == 276, "StatsParseResult layout");
#endif
