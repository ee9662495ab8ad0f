// SPDX-License-Identifier: Apache-2.0
// Writing register-list entries: tables of generated writes and copies of the map's settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "quorlen/sensor/records.h"
#include "sensor_declaration.h"

namespace quorlen {

constexpr uint32_t kGeneratedAddrSize = 2;  // every generated write has a 16-bit address
constexpr uint32_t kDataSize16 = 2;
constexpr uint32_t kDataSize8 = 1;

// One generated write: a register and the whole data word the list sends to it.
struct RegisterWrite {
    uint32_t address;
    uint32_t data;
};

// A generated write: address, widths, auxWord 0 and data. reserved0/reserved1 stay the host's.
inline void setGeneratedEntry(RegisterSetting& entry, uint32_t address, uint32_t data,
                              uint32_t dataSize) {
    entry.registerAddr = address;
    entry.addrSize = kGeneratedAddrSize;
    entry.dataSize = dataSize;
    entry.auxWord = 0;
    entry.registerData = data;
}

// Writes count rows, in order and each dataSize bytes wide, from index on; returns the next index.
inline uint16_t appendWrites(RegisterSettingList& list, uint16_t index, const RegisterWrite* rows,
                             uint32_t count, uint32_t dataSize) {
    for (uint32_t i = 0; i < count; ++i) {
        setGeneratedEntry(list.entries[index++], rows[i].address, rows[i].data, dataSize);
    }
    return index;
}

template <size_t N>
inline uint16_t appendWrites(RegisterSettingList& list, uint16_t index,
                             const RegisterWrite (&rows)[N], uint32_t dataSize) {
    return appendWrites(list, index, rows, N, dataSize);
}

// What a list's rows send, by role: a writer sets the values its table's rows carry.
struct RowValues {
    uint32_t frameLength;
    uint32_t frameLengthShift;
    uint32_t lineCountShift;
    uint32_t linesA;
    uint32_t linesB;
    uint32_t linesC;
    uint32_t analogGain;
    uint32_t digitalGainA;
    uint32_t digitalGainB;
    uint32_t digitalGainC;
    uint32_t whiteBalance0;
    uint32_t whiteBalance1;
    uint32_t whiteBalance2;
};

template <Role R>
inline uint32_t valueOf(const RowValues& v) {
    if constexpr (R == Role::kFrameLength) {
        return v.frameLength;
    } else if constexpr (R == Role::kFrameLengthShift) {
        return v.frameLengthShift;
    } else if constexpr (R == Role::kLineCountShift) {
        return v.lineCountShift;
    } else if constexpr (R == Role::kLinesA) {
        return v.linesA;
    } else if constexpr (R == Role::kLinesB) {
        return v.linesB;
    } else if constexpr (R == Role::kLinesC) {
        return v.linesC;
    } else if constexpr (R == Role::kAnalogGain) {
        return v.analogGain;
    } else if constexpr (R == Role::kDigitalGainA) {
        return v.digitalGainA;
    } else if constexpr (R == Role::kDigitalGainB) {
        return v.digitalGainB;
    } else if constexpr (R == Role::kDigitalGainC) {
        return v.digitalGainC;
    } else if constexpr (R == Role::kWhiteBalance0) {
        return v.whiteBalance0;
    } else if constexpr (R == Role::kWhiteBalance1) {
        return v.whiteBalance1;
    } else {
        static_assert(R == Role::kWhiteBalance2, "every role has a value");
        return v.whiteBalance2;
    }
}

template <MapRegister M>
inline uint32_t mapAddress(const SensorRegisterMap& map) {
    if constexpr (M == MapRegister::kFrameLengthLines) {
        return map.frameLengthLinesAddr;
    } else if constexpr (M == MapRegister::kCoarseIntegrationTime) {
        return map.coarseIntegrationTimeAddr;
    } else if constexpr (M == MapRegister::kGlobalGain) {
        return map.globalGainAddr;
    } else {
        static_assert(M == MapRegister::kDigitalGain, "a map register");
        return map.digitalGainAddr;
    }
}

// The entry of a table's row I counted from the table's first: the entries of the rows before.
template <const auto& kRows, size_t I>
constexpr uint32_t entryOffset() {
    uint32_t entries = 0;
    for (size_t r = 0; r < I; ++r) {
        entries += entriesOf(kRows[r]);
    }
    return entries;
}

// Row I of a table, resolved while compiling: its address, value, form and entry are constants or
// a single load, so a table-driven list costs what hand-written writes would.
template <const auto& kRows, size_t I>
inline void writeRow(RegisterSetting* entries, const SensorRegisterMap* map,
                     const RowValues& values) {
    constexpr ListRow row = kRows[I];
    constexpr uint32_t at = entryOffset<kRows, I>();
    uint32_t address = row.address;
    if constexpr (row.mapRegister != MapRegister::kNone) {
        address = mapAddress<row.mapRegister>(*map);
    }
    const uint32_t value = valueOf<row.role>(values);
    if constexpr (row.form == WriteForm::kBytePair) {
        setGeneratedEntry(entries[at], address, (value >> 8) & 0xFFu, kDataSize8);
        setGeneratedEntry(entries[at + 1], address + 1, value & 0xFFu, kDataSize8);
    } else {
        setGeneratedEntry(entries[at], address, value,
                          row.form == WriteForm::kWord ? kDataSize16 : kDataSize8);
    }
}

template <const auto& kRows, size_t... I>
inline uint16_t appendRowsOf(RegisterSettingList& list, uint16_t index,
                             const SensorRegisterMap* map, const RowValues& values,
                             std::index_sequence<I...>) {
    RegisterSetting* entries = &list.entries[index];
    (writeRow<kRows, I>(entries, map, values), ...);
    return static_cast<uint16_t>(index + entryOffset<kRows, sizeof...(I)>());
}

template <const auto& kRows>
constexpr bool usesMap() {
    for (const ListRow& row : kRows) {
        if (row.mapRegister != MapRegister::kNone) {
            return true;
        }
    }
    return false;
}

// Writes the rows of a table (sensors/<sensor>/sensor.h) in order from index on, each with its
// role's value; returns the next index.
template <const auto& kRows>
inline uint16_t appendRows(RegisterSettingList& list, uint16_t index, const SensorRegisterMap& map,
                           const RowValues& values) {
    constexpr size_t kCount = sizeof(kRows) / sizeof(kRows[0]);
    return appendRowsOf<kRows>(list, index, &map, values, std::make_index_sequence<kCount>{});
}

// The same for a table that names no register of the map.
template <const auto& kRows>
inline uint16_t appendRows(RegisterSettingList& list, uint16_t index, const RowValues& values) {
    static_assert(!usesMap<kRows>(), "a table with map registers needs the map");
    constexpr size_t kCount = sizeof(kRows) / sizeof(kRows[0]);
    return appendRowsOf<kRows>(list, index, nullptr, values, std::make_index_sequence<kCount>{});
}

// A pre-setting keeps its auxWord; a post-setting does not carry it over.
inline void copyPreSetting(RegisterSetting& entry, const RegisterSetting& setting) {
    entry.registerAddr = setting.registerAddr;
    entry.addrSize = setting.addrSize;
    entry.dataSize = setting.dataSize;
    entry.auxWord = setting.auxWord;
    entry.registerData = setting.registerData;
}

inline void copyPostSetting(RegisterSetting& entry, const RegisterSetting& setting) {
    entry.registerAddr = setting.registerAddr;
    entry.addrSize = setting.addrSize;
    entry.dataSize = setting.dataSize;
    entry.registerData = setting.registerData;
}

// A map's counts lie outside the format above ten; no list ever reads past the ten slots.
inline uint32_t clampedSettingCount(uint32_t count) {
    return count > kRegisterMapSlots ? kRegisterMapSlots : count;
}

// Copies count settings (at most ten) with copy into the list from index on; returns the next
// index.
template <typename Copy>
inline uint16_t appendSettings(RegisterSettingList& list, uint16_t index,
                               const RegisterSetting (&settings)[kRegisterMapSlots], uint32_t count,
                               Copy copy) {
    const uint32_t clamped = clampedSettingCount(count);
    for (uint32_t i = 0; i < clamped; ++i) {
        copy(list.entries[index++], settings[i]);
    }
    return index;
}

inline uint16_t appendPreSettings(RegisterSettingList& list, uint16_t index,
                                  const SensorRegisterMap& map) {
    return appendSettings(list, index, map.preSettings, map.preSettingCount, copyPreSetting);
}

inline uint16_t appendPostSettings(RegisterSettingList& list, uint16_t index,
                                   const SensorRegisterMap& map) {
    return appendSettings(list, index, map.postSettings, map.postSettingCount, copyPostSetting);
}

}  // namespace quorlen
