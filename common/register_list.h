// SPDX-License-Identifier: Apache-2.0
// Writing register-list entries: tables of generated writes and copies of the map's settings.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quorlen/sensor/records.h"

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

// Sends each row's 16-bit value to a byte-wide register pair: the high byte to the row's address,
// the low byte to the next one. Returns the next index.
template <size_t N>
inline uint16_t appendBytePairWrites(RegisterSettingList& list, uint16_t index,
                                     const RegisterWrite (&rows)[N]) {
    for (const RegisterWrite& row : rows) {
        setGeneratedEntry(list.entries[index++], row.address, (row.data >> 8) & 0xFFu, kDataSize8);
        setGeneratedEntry(list.entries[index++], row.address + 1, row.data & 0xFFu, kDataSize8);
    }
    return index;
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
