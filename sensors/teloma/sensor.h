// SPDX-License-Identifier: Apache-2.0
// What a host must know of teloma, beside its register sheet: its library, its exposures, the
// rows of each list it writes (the tables its list writers iterate), its limits and exports, and
// how a model of the sensor reads its registers.
#pragma once

#include <cstdint>

#include "registers.h"
#include "sensor_declaration.h"
#include "white_balance.h"

namespace teloma {

using quorlen::MapRegister;
using quorlen::Role;

constexpr const char* kName = "teloma";
constexpr const char* kLibraryFile = "com.quorlen.sensor.teloma.so";
constexpr const char* kExposures = "AC";  // C repeats A for a single exposure

// The exposure rows, in write order between the map's pre- and post-settings; every write is
// one byte: the shifts (frame length, then both line-count registers), then each 16-bit value as
// a high and a low byte.
constexpr quorlen::ListRow kExposureRows[] = {
        quorlen::byte(Role::kFrameLengthShift, kRegFrameLengthShift),
        quorlen::byte(Role::kLineCountShift, kRegLineCountShift0),
        quorlen::byte(Role::kLineCountShift, kRegLineCountShift1),
        quorlen::bytePair(Role::kFrameLength, kRegFrameLengthLinesHi),
        // line counts: C at the map's integration-time register, A at its fixed register
        quorlen::mapBytePair(Role::kLinesC, MapRegister::kCoarseIntegrationTime),
        quorlen::bytePair(Role::kLinesA, kRegLineCountHi),
        // gains: the shared analog code, then C's and A's digital codes
        quorlen::mapBytePair(Role::kAnalogGain, MapRegister::kGlobalGain),
        quorlen::bytePair(Role::kDigitalGainC, kRegDigitalGainCHi),
        quorlen::bytePair(Role::kDigitalGainA, kRegDigitalGainHi),
};

// White balance: the whole list, one 16-bit code per channel.
constexpr quorlen::ListRow kWhiteBalanceRows[] = {
        quorlen::word(Role::kWhiteBalance0, kRegWhiteBalanceGain0),
        quorlen::word(Role::kWhiteBalance1, kRegWhiteBalanceGain1),
        quorlen::word(Role::kWhiteBalance2, kRegWhiteBalanceGain2),
};

constexpr quorlen::ListDeclaration kLists[] = {
        quorlen::exposureList("exposure", "A+C", kExposureRows),
        quorlen::whiteBalanceList(kWhiteBalanceRows),
};

// Codes and their gains.
constexpr quorlen::CodeScale kAnalogCodeScale = {0.0, 0xFFFF, kAnalogCodePerUnit};
constexpr quorlen::CodeScale kDigitalCodeScale = {0.0, 0xFFFF, kDigitalCodePerUnit};
constexpr quorlen::CodeScale kWhiteBalanceCodeScale = {0.0, 0xFFFF,
                                                       quorlen::kWhiteBalanceCodePerUnit};
// The analog ceiling is the high one's in most modes (kAnalogCapLow in modes 0, 6 and 7).
constexpr quorlen::GainRange kAnalogGainRange = {1.0, kAnalogCapHigh};
constexpr quorlen::GainRange kDigitalGainRange = {1.0, kDigitalCodeMax / kDigitalCodePerUnit};

constexpr quorlen::ExportedSymbol kExports[] = {
        {"GetSensorLibraryAPIs", quorlen::Binding::kGlobal},
};

// The model: power-on gains are unity; a shifted frame length reaches 65535 lines halved up to
// eleven times.
constexpr quorlen::PowerOn kPowerOn = {32, 256, 256};
constexpr quorlen::ModelDefaults kModel = {
        10.0, 3300, kFrameLengthLimit << kShiftMax, {0.62, 1.0, 0.78}};

static_assert(quorlen::gainOf(kAnalogCodeScale, kPowerOn.analogCode) == 1.0 &&
                      quorlen::gainOf(kDigitalCodeScale, kPowerOn.digitalCode) == 1.0 &&
                      quorlen::gainOf(kWhiteBalanceCodeScale, kPowerOn.whiteBalanceCode) == 1.0,
              "the power-on codes are unity gains");

constexpr quorlen::SensorDeclaration kDeclaration = [] {
    quorlen::SensorDeclaration d{};
    d.name = kName;
    d.libraryFile = kLibraryFile;
    d.exposures = kExposures;
    d.lists = kLists;
    d.listCount = quorlen::countOf(kLists);
    d.registers = kRegisterNames;
    d.registerCount = quorlen::countOf(kRegisterNames);
    d.minLineCount = kLineCountMin;
    d.frameMarginLines = kFrameMarginLines;
    d.analogCode = kAnalogCodeScale;
    d.digitalCode = kDigitalCodeScale;
    d.whiteBalanceCode = kWhiteBalanceCodeScale;
    d.analogGain = kAnalogGainRange;
    d.digitalGain = kDigitalGainRange;
    // C's digital code comes back in gainCodeC.
    d.digitalCodeFields[0] = quorlen::CodeField::kDigitalGainCode;
    d.digitalCodeFields[1] = quorlen::CodeField::kNone;
    d.digitalCodeFields[2] = quorlen::CodeField::kGainCodeC;
    // The list snaps to the host's line-count pair and can take the host's frame length.
    d.readsSnapLines = true;
    d.readsHostFrameLength = true;
    d.exports = kExports;
    d.exportCount = quorlen::countOf(kExports);
    d.exportsSummary = "GetSensorLibraryAPIs only";
    d.decoding = quorlen::Decoding::kShifted;
    d.powerOn = kPowerOn;
    d.model = kModel;
    return d;
}();

}  // namespace teloma
