// SPDX-License-Identifier: Apache-2.0
// What a host must know of brisca, beside its register sheet: its library, its exposure, the
// rows of the list it writes (the table its list writer iterates), its limits and exports, and
// how a model of the sensor reads its registers.
#pragma once

#include <cstdint>

#include "registers.h"
#include "sensor_declaration.h"

namespace brisca {

using quorlen::MapRegister;
using quorlen::Role;

constexpr const char* kName = "brisca";
constexpr const char* kLibraryFile = "com.quorlen.sensor.brisca.so";
constexpr const char* kExposures = "A";

// The whole exposure list: each 16-bit value to a register pair, high byte first; the map's
// settings are not used. The digital gain goes to four pairs, all sent the same code.
constexpr quorlen::ListRow kExposureRows[] = {
        quorlen::mapBytePair(Role::kFrameLength, MapRegister::kFrameLengthLines),
        quorlen::mapBytePair(Role::kLinesA, MapRegister::kCoarseIntegrationTime),
        quorlen::mapBytePair(Role::kAnalogGain, MapRegister::kGlobalGain),
        quorlen::bytePair(Role::kDigitalGainA, kRegDigitalGain0Hi),
        quorlen::bytePair(Role::kDigitalGainA, kRegDigitalGain1Hi),
        quorlen::bytePair(Role::kDigitalGainA, kRegDigitalGain2Hi),
        quorlen::bytePair(Role::kDigitalGainA, kRegDigitalGain3Hi),
};

constexpr quorlen::ListDeclaration kLists[] = {
        quorlen::exposureList("exposure", "A", kExposureRows),
};

// Lines a frame needs beyond the integration: brisca reads out four, which is also the margin
// of the default frame length.
constexpr uint32_t kFrameMarginLines = 4;

// Codes and their gains: analog code k is 1 + k/16 in the low register; the digital code has 13
// bits, 4 integer and 9 fraction.
constexpr quorlen::CodeScale kAnalogCodeScale = {1.0, kAnalogCodeMask, kAnalogCodePerUnit};
constexpr quorlen::CodeScale kDigitalCodeScale = {0.0, kDigitalCodeMax, kDigitalCodePerUnit};
constexpr quorlen::GainRange kAnalogGainRange = {kAnalogGainMin, kAnalogGainMax};
constexpr quorlen::GainRange kDigitalGainRange = {0.0, kDigitalCodeMax / kDigitalCodePerUnit};

constexpr quorlen::ExportedSymbol kExports[] = {
        {"GetSensorLibraryAPIs", quorlen::Binding::kGlobal},
};

// The model: the four digital pairs are the colour channels, green twice; power-on gains are
// unity.
constexpr quorlen::Channel kDigitalChannels[] = {quorlen::Channel::kGreen, quorlen::Channel::kRed,
                                                 quorlen::Channel::kBlue, quorlen::Channel::kGreen};
constexpr quorlen::PowerOn kPowerOn = {0, 512, 0};
constexpr quorlen::ModelDefaults kModel = {12.0, 2780, 65535, {0.58, 1.0, 0.72}};  // 33.4 ms

static_assert(quorlen::gainOf(kAnalogCodeScale, kPowerOn.analogCode) == 1.0 &&
                      quorlen::gainOf(kDigitalCodeScale, kPowerOn.digitalCode) == 1.0,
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
    d.minLineCount = kMinLineCount;
    d.frameMarginLines = kFrameMarginLines;
    d.analogCode = kAnalogCodeScale;
    d.digitalCode = kDigitalCodeScale;
    d.analogGain = kAnalogGainRange;
    d.digitalGain = kDigitalGainRange;
    d.digitalCodeFields[0] = quorlen::CodeField::kDigitalGainCode;
    d.digitalCodeFields[1] = quorlen::CodeField::kNone;
    d.digitalCodeFields[2] = quorlen::CodeField::kNone;
    d.exports = kExports;
    d.exportCount = quorlen::countOf(kExports);
    d.exportsSummary = "GetSensorLibraryAPIs only";
    d.decoding = quorlen::Decoding::kChannelPairs;
    d.digitalChannels = kDigitalChannels;
    d.digitalChannelCount = quorlen::countOf(kDigitalChannels);
    d.powerOn = kPowerOn;
    d.model = kModel;
    return d;
}();

}  // namespace brisca
