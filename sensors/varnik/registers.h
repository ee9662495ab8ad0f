// SPDX-License-Identifier: Apache-2.0
// varnik's register sheet: every register its lists write, the pages, its limits and scales.
// Registers are 16 bits wide with 16-bit addresses; 0xFCFC selects the page of what follows.
#pragma once

#include <cstdint>

#include "register_sheet.h"

namespace varnik {

// Paging
constexpr uint32_t kRegPage = 0xFCFC;             // 16  page of the writes that follow
constexpr uint32_t kPageToneCurve = 0x2000;       //     tone-curve registers
constexpr uint32_t kPageToneCurveRatio = 0x2001;  //     the two derived ratio registers
constexpr uint32_t kPageSensorControl = 0x4000;   //     the mode register; every list returns here

// Sensor control (page 0x4000)
constexpr uint32_t kRegSensorMode = 0x0B30;  // 16  0x0101 in 3HDR, 0x0100 otherwise
constexpr uint32_t kSensorModeValue3Hdr = 0x0101;
constexpr uint32_t kSensorModeValueOther = 0x0100;

// Exposure
constexpr uint32_t kRegDigitalGain = 0x020E;       // 16  normal modes
constexpr uint32_t kRegLineCountA3Hdr = 0x0226;    // 16  3HDR: A's line count
constexpr uint32_t kRegLineCountB3Hdr = 0x022C;    // 16  3HDR: B's line count
constexpr uint32_t kRegDigitalGainA3Hdr = 0x0230;  // 16  3HDR: A's digital gain
constexpr uint32_t kRegDigitalGainB3Hdr = 0x0240;  // 16  3HDR: B's digital gain

// White balance: gain codes with 8 fraction bits
constexpr uint32_t kRegWhiteBalanceGain0 = 0x0D82;  // 16
constexpr uint32_t kRegWhiteBalanceGain1 = 0x0D84;  // 16
constexpr uint32_t kRegWhiteBalanceGain2 = 0x0D86;  // 16

// Tone curve (page 0x2000, then the ratio page 0x2001)
constexpr uint32_t kRegTc8332 = 0x8332;    // 16  fixed 1024
constexpr uint32_t kRegTc8330 = 0x8330;    // 16  fixed 800
constexpr uint32_t kRegTcParam0 = 0x83DA;  // 16  the host's tcParam0, unchanged
constexpr uint32_t kRegTcParam1 = 0x83DC;  // 16  tcParam1
constexpr uint32_t kRegTcParam2 = 0x83DE;  // 16  tcParam2
constexpr uint32_t kRegTcRatio0 = 0xECE0;  // 16  derived from ratio and level (page 0x2001)
constexpr uint32_t kRegTcRatio1 = 0xECE2;  // 16  derived from ratio and level (page 0x2001)
constexpr uint32_t kTc8332Value = 1024;
constexpr uint32_t kTc8330Value = 800;

// Limits and scales
constexpr uint32_t kMinLineCount = 10;  // line counts below are raised to it
constexpr float kAnalogGainMin = 1.0f;  // analog gain 1.0x .. 16.0x
constexpr float kAnalogGainMax = 16.0f;
constexpr float kAnalogCodePerUnit = 32.0f;    // code 32 is 1.0x
constexpr uint32_t kAnalogCodeMax = 0x200;     // 16.0x
constexpr float kDigitalGainMax = 16.0f;       // no floor
constexpr float kDigitalCodePerUnit = 256.0f;  // code 256 is 1.0x

// Every address above, for tools that name the writes of a list.
constexpr quorlen::RegisterName kRegisterNames[] = {
        {kRegPage, quorlen::RegisterWidth::kWord, "page"},
        {kRegSensorMode, quorlen::RegisterWidth::kWord, "sensor_mode"},
        {kRegDigitalGain, quorlen::RegisterWidth::kWord, "digital_gain"},
        {kRegLineCountA3Hdr, quorlen::RegisterWidth::kWord, "line_count_a_3hdr"},
        {kRegLineCountB3Hdr, quorlen::RegisterWidth::kWord, "line_count_b_3hdr"},
        {kRegDigitalGainA3Hdr, quorlen::RegisterWidth::kWord, "digital_gain_a_3hdr"},
        {kRegDigitalGainB3Hdr, quorlen::RegisterWidth::kWord, "digital_gain_b_3hdr"},
        {kRegWhiteBalanceGain0, quorlen::RegisterWidth::kWord, "wb_gain0"},
        {kRegWhiteBalanceGain1, quorlen::RegisterWidth::kWord, "wb_gain1"},
        {kRegWhiteBalanceGain2, quorlen::RegisterWidth::kWord, "wb_gain2"},
        {kRegTc8332, quorlen::RegisterWidth::kWord, "tc_8332"},
        {kRegTc8330, quorlen::RegisterWidth::kWord, "tc_8330"},
        {kRegTcParam0, quorlen::RegisterWidth::kWord, "tc_param0"},
        {kRegTcParam1, quorlen::RegisterWidth::kWord, "tc_param1"},
        {kRegTcParam2, quorlen::RegisterWidth::kWord, "tc_param2"},
        {kRegTcRatio0, quorlen::RegisterWidth::kWord, "tc_ratio0"},
        {kRegTcRatio1, quorlen::RegisterWidth::kWord, "tc_ratio1"},
};

}  // namespace varnik
