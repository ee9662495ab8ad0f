// SPDX-License-Identifier: Apache-2.0
// A host's records for one frame-path call, with the representative frame the suites drive.
#pragma once

#include <cstdint>

#include "quorlen/sensor/function_records.h"
#include "quorlen/sensor/records.h"

namespace quorlen::test {

// Every record a table function takes, as a host keeps them for one call.
struct FrameRecords {
    RegisterSettingList list;
    SensorRegisterMap map;
    ExposureCalcRequest calcRequest;
    ExposureCalcResult calcResult;
    ExposureSettingsRequest settings;
    SensitivityContext sensitivity;
    TcRatioRequest tone;
    ModeSwitchRequest mode;
};

// Sets the words of a representative frame and leaves all others as they are: a register map of
// ten pre- and ten post-settings (the longest lists the builders make; only their addresses are
// set here), one exposure of 1200 lines, C at 300 and B at 75 lines, the host's ISO ladder and
// three tone-curve parameters.
inline void setRepresentativeFrame(FrameRecords& r) {
    r.map.preSettingCount = kRegisterMapSlots;
    r.map.postSettingCount = kRegisterMapSlots;
    for (uint32_t i = 0; i < kRegisterMapSlots; ++i) {
        r.map.preSettings[i].registerAddr = 0x3000 + 2 * i;
        r.map.postSettings[i].registerAddr = 0x3100 + 2 * i;
    }
    r.map.frameLengthLinesAddr = 0x0340;
    r.map.coarseIntegrationTimeAddr = 0x0202;
    r.map.globalGainAddr = 0x0204;
    r.map.digitalGainAddr = 0x0236;
    r.calcRequest.lineCount = 1200;
    r.calcRequest.lineCountC = 300;
    r.settings.registerMap = &r.map;
    r.settings.analogGainCode = 0x0080;
    r.settings.digitalGainCode = 0x0100;
    r.settings.lineCount = 1200;
    r.settings.frameLengthLines = 3000;
    r.settings.gainCodeC = 0x0090;
    r.settings.digitalGainCodeC = 0x0110;
    r.settings.digitalGainCodeB = 0x0120;
    r.settings.lineCountC = 300;
    r.settings.lineCountB = 75;
    r.sensitivity.isoOverride = -1;
    r.tone.tcParam0 = 0x0111;
    r.tone.tcParam1 = 0x0222;
    r.tone.tcParam2 = 0x0333;
}

}  // namespace quorlen::test
