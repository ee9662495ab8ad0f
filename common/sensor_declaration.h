// SPDX-License-Identifier: Apache-2.0
// The types of a sensor's declaration (sensors/<sensor>/sensor.h): what a host must know of a
// sensor, as constexpr data. The plug-in's list writers iterate the same row tables that host
// tools read to name the writes, so the two cannot drift.
#pragma once

#include <cstddef>
#include <cstdint>

#include "register_sheet.h"

namespace quorlen {

// The number of elements of a table, for a declaration's pointer and count pairs.
template <typename T, size_t N>
constexpr uint32_t countOf(const T (&)[N]) {
    return static_cast<uint32_t>(N);
}

// What a generated write carries. Exposures A, B and C are named after their place in the host
// records; the analog gain is the one code that all of a list's exposures share.
enum class Role : uint8_t {
    kFrameLength,
    kFrameLengthShift,  // halvings of the frame length
    kLineCountShift,    // halvings of the line counts
    kLinesA,
    kLinesB,
    kLinesC,
    kAnalogGain,
    kDigitalGainA,
    kDigitalGainB,
    kDigitalGainC,
    kWhiteBalance0,
    kWhiteBalance1,
    kWhiteBalance2,
};

// The register of the host's SensorRegisterMap a row goes to; kNone for the sensor's own.
enum class MapRegister : uint8_t {
    kNone,
    kFrameLengthLines,
    kCoarseIntegrationTime,
    kGlobalGain,
    kDigitalGain,
};

// How a row reaches the sensor.
enum class WriteForm : uint8_t {
    kWord,      // one write of 16-bit data: the whole value, unmasked
    kByte,      // one write of 8-bit data
    kBytePair,  // two 8-bit writes: bits 8..15 to the row's address, bits 0..7 to the next one
};

// One row of a list table: what it carries and where it goes, in write order.
struct ListRow {
    Role role;
    MapRegister mapRegister;
    uint32_t address;  // the sensor's own register, when mapRegister is kNone
    WriteForm form;
};

constexpr ListRow word(Role role, uint32_t address) {
    return {role, MapRegister::kNone, address, WriteForm::kWord};
}
constexpr ListRow byte(Role role, uint32_t address) {
    return {role, MapRegister::kNone, address, WriteForm::kByte};
}
constexpr ListRow bytePair(Role role, uint32_t address) {
    return {role, MapRegister::kNone, address, WriteForm::kBytePair};
}
constexpr ListRow mapWord(Role role, MapRegister mapRegister) {
    return {role, mapRegister, 0, WriteForm::kWord};
}
constexpr ListRow mapBytePair(Role role, MapRegister mapRegister) {
    return {role, mapRegister, 0, WriteForm::kBytePair};
}

// List entries a row writes.
constexpr uint32_t entriesOf(const ListRow& row) {
    return row.form == WriteForm::kBytePair ? 2 : 1;
}

enum class ListKind : uint8_t {
    kExposure,      // between the map's pre- and post-settings
    kExposure3Hdr,  // the same, in the three-exposure mode
    kWhiteBalance,  // the whole list
};

// A list a plug-in writes, for hosts: its rows and the exposures it programs ("A+B+C").
struct ListDeclaration {
    ListKind kind;
    const char* name;
    const char* exposures;
    const ListRow* rows;
    uint32_t rowCount;
};

template <size_t N>
constexpr ListDeclaration exposureList(const char* name, const char* exposures,
                                       const ListRow (&rows)[N]) {
    return {ListKind::kExposure, name, exposures, rows, static_cast<uint32_t>(N)};
}

template <size_t N>
constexpr ListDeclaration exposure3HdrList(const char* exposures, const ListRow (&rows)[N]) {
    return {ListKind::kExposure3Hdr, "3HDR", exposures, rows, static_cast<uint32_t>(N)};
}

template <size_t N>
constexpr ListDeclaration whiteBalanceList(const ListRow (&rows)[N]) {
    return {ListKind::kWhiteBalance, "white balance", "", rows, static_cast<uint32_t>(N)};
}

// The ExposureCalcResult field that carries an exposure's digital gain code.
enum class CodeField : uint8_t {
    kNone,  // the sensor has no such exposure
    kDigitalGainCode,
    kDigitalGainCodeB,
    kDigitalGainCodeC,
    kGainCodeC,
};

// A register code's gain: offset + (code & mask) / codePerUnit.
struct CodeScale {
    double offset;
    uint32_t mask;
    double codePerUnit;
};

constexpr double gainOf(const CodeScale& scale, uint32_t code) {
    return scale.offset + static_cast<double>(code & scale.mask) / scale.codePerUnit;
}

struct GainRange {
    double min;
    double max;
};

enum class Binding : uint8_t { kGlobal, kWeak };

// A function the library exports (the dynamic symbol table's name, demangled, without the
// parameter list).
struct ExportedSymbol {
    const char* name;
    Binding binding;
};

// How a model of the sensor reads its register file.
enum class Decoding : uint8_t {
    // A page register steers the writes that follow; the mode register tells which exposure
    // list is in effect.
    kPagedModes,
    // Shift registers halve the line counts and the frame length: each value counts 2^shift lines.
    kShifted,
    // The digital gain goes to one register pair per colour channel: the exposure's gain is
    // green's, the white balance the other channels' ratios to it.
    kChannelPairs,
};

// The register that selects the page of the writes after it; address 0: the sensor has none.
struct PageRegister {
    uint32_t address;
    uint32_t controlPage;  // the page of the exposure, white-balance and mode registers
};

// A host's sensor mode (ModeSwitchRequest) by its name.
struct SensorModeName {
    uint8_t mode;
    const char* name;
};

// The sensor-mode register and the host's mode that programs three exposures; address 0: none.
struct ModeRegister {
    uint32_t address;
    uint32_t value3Hdr;
    uint32_t valueOther;
    uint8_t hdrSensorMode;  // the host's sensor mode that is 3HDR
    const SensorModeName* names;
    uint32_t nameCount;
};

enum class Channel : uint8_t { kRed, kGreen, kBlue };

// The codes the registers hold at power-on (unity gains); the frame length and the line counts
// are the model's.
struct PowerOn {
    uint32_t analogCode;
    uint32_t digitalCode;
    uint32_t whiteBalanceCode;
};

// The simulator's built-in model of the sensor.
struct ModelDefaults {
    double lineTimeUs;
    uint32_t frameLength;     // the frame length of the mode's frame rate
    uint32_t maxFrameLength;  // the longest frame the registers express
    double channelResponse[3];
};

// Everything above for one sensor, as the catalog of a host tool reads it.
struct SensorDeclaration {
    const char* name;
    const char* libraryFile;
    const char* exposures;  // the exposures the sensor programs, "ABC"
    const ListDeclaration* lists;
    uint32_t listCount;
    const RegisterName* registers;
    uint32_t registerCount;
    uint32_t minLineCount;
    uint32_t frameMarginLines;  // lines a frame needs beyond the longest integration
    CodeScale analogCode;
    CodeScale digitalCode;
    CodeScale whiteBalanceCode;
    GainRange analogGain;
    GainRange digitalGain;
    CodeField digitalCodeFields[3];  // A, B, C
    // Host fields of ExposureSettingsRequest beyond the codes, line counts and frame length that
    // its exposure list reads: snapLineCount/snapLineCountC, requestedFrameLengthLines and
    // frameLengthMode.
    bool readsSnapLines;
    bool readsHostFrameLength;
    // The system properties the plug-in reads.
    const char* const* properties;
    uint32_t propertyCount;
    const ExportedSymbol* exports;
    uint32_t exportCount;
    const char* exportsSummary;
    bool statisticsFooter;  // frames carry a footer that StatsParse reads
    Decoding decoding;
    PageRegister page;
    ModeRegister mode;
    const Channel* digitalChannels;  // kChannelPairs: the channel of each digital-gain row
    uint32_t digitalChannelCount;
    PowerOn powerOn;
    ModelDefaults model;
};

}  // namespace quorlen
