// SPDX-License-Identifier: Apache-2.0
// What a host must know of varnik, beside its register sheet: its library, its exposures, the
// rows of each list it writes (the tables its list writers iterate), its limits and exports, and
// how a model of the sensor reads its registers.
#pragma once

#include <cstdint>

#include "registers.h"
#include "sensor_declaration.h"
#include "white_balance.h"

namespace varnik {

using quorlen::MapRegister;
using quorlen::Role;

constexpr const char* kName = "varnik";
constexpr const char* kLibraryFile = "com.quorlen.sensor.varnik.so";
constexpr const char* kExposures = "ABC";  // A in the normal modes; A, B and C in 3HDR

// The host's sensor mode that is 3HDR.
constexpr uint8_t kSensorMode3Hdr = 2;

// The exposure rows, in write order between the map's pre- and post-settings; every register
// is 16 bits wide and takes the request's whole word.
// Normal modes: the frame length, then exposure A.
constexpr quorlen::ListRow kExposureRows[] = {
        quorlen::mapWord(Role::kFrameLength, MapRegister::kFrameLengthLines),
        quorlen::mapWord(Role::kLinesA, MapRegister::kCoarseIntegrationTime),
        quorlen::mapWord(Role::kAnalogGain, MapRegister::kGlobalGain),
        quorlen::word(Role::kDigitalGainA, kRegDigitalGain),
};

// 3HDR: C takes the map's registers, then B and A their own.
constexpr quorlen::ListRow kExposure3HdrRows[] = {
        quorlen::mapWord(Role::kFrameLength, MapRegister::kFrameLengthLines),
        quorlen::mapWord(Role::kLinesC, MapRegister::kCoarseIntegrationTime),
        quorlen::mapWord(Role::kAnalogGain, MapRegister::kGlobalGain),
        quorlen::mapWord(Role::kDigitalGainC, MapRegister::kDigitalGain),
        quorlen::word(Role::kLinesB, kRegLineCountB3Hdr),
        quorlen::word(Role::kDigitalGainB, kRegDigitalGainB3Hdr),
        quorlen::word(Role::kLinesA, kRegLineCountA3Hdr),
        quorlen::word(Role::kDigitalGainA, kRegDigitalGainA3Hdr),
};

// White balance: the whole list, one code per channel.
constexpr quorlen::ListRow kWhiteBalanceRows[] = {
        quorlen::word(Role::kWhiteBalance0, kRegWhiteBalanceGain0),
        quorlen::word(Role::kWhiteBalance1, kRegWhiteBalanceGain1),
        quorlen::word(Role::kWhiteBalance2, kRegWhiteBalanceGain2),
};

constexpr quorlen::ListDeclaration kLists[] = {
        quorlen::exposureList("normal modes", "A", kExposureRows),
        quorlen::exposure3HdrList("A+B+C", kExposure3HdrRows),
        quorlen::whiteBalanceList(kWhiteBalanceRows),
};

// Lines a frame needs beyond the integration: varnik reads out four, which is also the margin
// of the default frame length.
constexpr uint32_t kFrameMarginLines = 4;

// Codes and their gains.
constexpr quorlen::CodeScale kAnalogCodeScale = {0.0, 0xFFFF, kAnalogCodePerUnit};
constexpr quorlen::CodeScale kDigitalCodeScale = {0.0, 0xFFFF, kDigitalCodePerUnit};
constexpr quorlen::CodeScale kWhiteBalanceCodeScale = {0.0, 0xFFFF,
                                                       quorlen::kWhiteBalanceCodePerUnit};
constexpr quorlen::GainRange kAnalogGainRange = {kAnalogGainMin, kAnalogGainMax};
constexpr quorlen::GainRange kDigitalGainRange = {0.0, kDigitalGainMax};

// The entry point and the six CdkUtils helpers, weak and of default visibility (exports.map).
constexpr quorlen::ExportedSymbol kExports[] = {
        {"GetSensorLibraryAPIs", quorlen::Binding::kGlobal},
        {"CdkUtils::SNPrintF", quorlen::Binding::kWeak},
        {"CdkUtils::VSNPrintF", quorlen::Binding::kWeak},
        {"CdkUtils::FOpen", quorlen::Binding::kWeak},
        {"CdkUtils::FWrite", quorlen::Binding::kWeak},
        {"CdkUtils::FClose", quorlen::Binding::kWeak},
        {"CdkUtils::FPrintF", quorlen::Binding::kWeak},
};

// The system properties StatsParse reads: parsing only when the first is "1", the footer dumps by
// the second.
constexpr const char* kProperties[] = {
        "persist.vendor.camera.3HDR.enable",
        "persist.vendor.camera.3HDR.dump",
};

// The host's sensor modes that have names, and the mode register.
constexpr quorlen::SensorModeName kSensorModeNames[] = {{0, "2x2"}, {kSensorMode3Hdr, "3HDR"}};
constexpr quorlen::ModeRegister kMode = [] {
    quorlen::ModeRegister m{};
    m.address = kRegSensorMode;
    m.value3Hdr = kSensorModeValue3Hdr;
    m.valueOther = kSensorModeValueOther;
    m.hdrSensorMode = kSensorMode3Hdr;
    m.names = kSensorModeNames;
    m.nameCount = quorlen::countOf(kSensorModeNames);
    return m;
}();

// The model: page 0x4000 holds every register above; power-on gains are unity.
constexpr quorlen::PageRegister kPage = {kRegPage, kPageSensorControl};
constexpr quorlen::PowerOn kPowerOn = {32, 256, 256};
constexpr quorlen::ModelDefaults kModel = {10.0, 3300, 65535, {0.62, 1.0, 0.78}};  // 33 ms, 30 fps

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
    d.minLineCount = kMinLineCount;
    d.frameMarginLines = kFrameMarginLines;
    d.analogCode = kAnalogCodeScale;
    d.digitalCode = kDigitalCodeScale;
    d.whiteBalanceCode = kWhiteBalanceCodeScale;
    d.analogGain = kAnalogGainRange;
    d.digitalGain = kDigitalGainRange;
    d.digitalCodeFields[0] = quorlen::CodeField::kDigitalGainCode;
    d.digitalCodeFields[1] = quorlen::CodeField::kDigitalGainCodeB;
    d.digitalCodeFields[2] = quorlen::CodeField::kDigitalGainCodeC;
    d.exports = kExports;
    d.exportCount = quorlen::countOf(kExports);
    d.exportsSummary = "GetSensorLibraryAPIs and the six weak CdkUtils helpers";
    d.statisticsFooter = true;
    d.properties = kProperties;
    d.propertyCount = quorlen::countOf(kProperties);
    d.decoding = quorlen::Decoding::kPagedModes;
    d.page = kPage;
    d.mode = kMode;
    d.powerOn = kPowerOn;
    d.model = kModel;
    return d;
}();

}  // namespace varnik
