// SPDX-License-Identifier: Apache-2.0
// Test helpers for varnik's footer: a footer builder, host statistics buffers, the mode switch.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "quorlen/sensor/api_table.h"
#include "test_plugins.h"

namespace quorlen::test {

// Builds a footer byte by byte at the offsets the sensor uses (written out here on their own, so
// the tests check the parser's offsets rather than reuse them). Starts as a bare header with the
// tag 0xF00D and every section absent; data areas grow the buffer as they are placed.
class FooterBuilder {
  public:
    static constexpr size_t kHeaderBytes = 0x260;

    FooterBuilder() : bytes_(kHeaderBytes, 0) { be16(0x100, 0xF00D); }

    FooterBuilder& tagBytes(uint8_t first, uint8_t second) {
        return u8(0x100, first).u8(0x101, second);
    }
    FooterBuilder& frameNumber(uint16_t frame) { return be16(0x102, frame); }
    FooterBuilder& footerLength(uint32_t length) { return be32(0x108, length); }

    FooterBuilder& primary(uint32_t dataOffset, std::array<uint32_t, 3> descriptors,
                           uint8_t blockCount, uint32_t offset1, uint32_t offset2) {
        u8(0x180, 1).be32(0x184, dataOffset);
        for (size_t d = 0; d < 3; ++d) {
            be32(0x188 + 4 * d, descriptors[d]);
        }
        return u8(0x194, blockCount).be32(0x198, offset1).be32(0x19C, offset2);
    }
    FooterBuilder& secondary(uint32_t dataOffset, uint32_t descriptor, uint8_t blockCount) {
        return u8(0x1C0, 1).be32(0x1C4, dataOffset).be32(0x1C8, descriptor).u8(0x1CC, blockCount);
    }
    FooterBuilder& thumb(uint32_t dataOffset, uint16_t sampleCount,
                         std::array<uint16_t, 3> planeOffsets,
                         std::array<uint16_t, 4> params = {0, 0, 0, 0}) {
        u8(0x240, 1).be32(0x244, dataOffset);
        for (size_t i = 0; i < 4; ++i) {
            be16(0x24E + 2 * i, params[i]);
        }
        be16(0x256, sampleCount);
        for (size_t p = 0; p < 3; ++p) {
            be16(0x258 + 2 * p, planeOffsets[p]);
        }
        return *this;
    }

    FooterBuilder& place(size_t offset, const std::vector<uint8_t>& data) {
        grow(offset + data.size());
        std::memcpy(bytes_.data() + offset, data.data(), data.size());
        return *this;
    }
    // Little-endian 32-bit words, as thumbnail planes store them.
    FooterBuilder& placeWords(size_t offset, const std::vector<uint32_t>& words) {
        grow(offset + 4 * words.size());
        for (size_t k = 0; k < words.size(); ++k) {
            for (size_t b = 0; b < 4; ++b) {
                bytes_[offset + 4 * k + b] = static_cast<uint8_t>(words[k] >> (8 * b));
            }
        }
        return *this;
    }
    FooterBuilder& resize(size_t size) {
        bytes_.resize(size, 0);
        return *this;
    }

    FooterBuilder& u8(size_t offset, uint8_t value) {
        grow(offset + 1);
        bytes_[offset] = value;
        return *this;
    }
    FooterBuilder& be16(size_t offset, uint16_t value) {
        return u8(offset, static_cast<uint8_t>(value >> 8))
                .u8(offset + 1, static_cast<uint8_t>(value));
    }
    FooterBuilder& be32(size_t offset, uint32_t value) {
        return be16(offset, static_cast<uint16_t>(value >> 16))
                .be16(offset + 2, static_cast<uint16_t>(value));
    }

    const std::vector<uint8_t>& bytes() const { return bytes_; }

  private:
    void grow(size_t size) {
        if (bytes_.size() < size) {
            bytes_.resize(size, 0);
        }
    }
    std::vector<uint8_t> bytes_;
};

// Recognisable bytes for a data area: no two seeds give the same run.
inline std::vector<uint8_t> patternBytes(size_t length, uint8_t seed) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<uint8_t>(seed * 31 + i * 7 + (i >> 8));
    }
    return bytes;
}

// The host's side of StatsParse: the record and the buffers it points to, all marker-filled.
struct StatsHost {
    static constexpr size_t kBlockBufferBytes = 255 * 256;  // the largest block count

    StatsHost()
        : primary{std::vector<uint8_t>(kBlockBufferBytes, kMarkerByte),
                  std::vector<uint8_t>(kBlockBufferBytes, kMarkerByte),
                  std::vector<uint8_t>(kBlockBufferBytes, kMarkerByte)},
          secondary(kBlockBufferBytes, kMarkerByte),
          thumb(kThumbTableSamples, static_cast<uint16_t>(kMarkerByte * 0x101)) {
        fillMarker(result);
        for (size_t i = 0; i < 3; ++i) {
            result.primaryBuffers[i] = primary[i].data();
        }
        result.secondaryBuffer = secondary.data();
        result.thumbTable = thumb.data();
    }
    StatsHost(const StatsHost&) = delete;
    StatsHost& operator=(const StatsHost&) = delete;

    // Same record bytes (buffer addresses aside) and same buffer contents.
    bool sameAs(const StatsHost& other) const { return contents() == other.contents(); }
    // The record's bytes and the buffers' contents, without the buffer addresses.
    std::vector<uint8_t> contents() const {
        StatsParseResult copy = result;
        std::memset(static_cast<void*>(copy.primaryBuffers), 0, sizeof(copy.primaryBuffers));
        copy.secondaryBuffer = nullptr;
        copy.thumbTable = nullptr;
        std::vector<uint8_t> all(reinterpret_cast<const uint8_t*>(&copy),
                                 reinterpret_cast<const uint8_t*>(&copy) + sizeof(copy));
        for (const auto& buffer : primary) {
            all.insert(all.end(), buffer.begin(), buffer.end());
        }
        all.insert(all.end(), secondary.begin(), secondary.end());
        const auto* thumbBytes = reinterpret_cast<const uint8_t*>(thumb.data());
        all.insert(all.end(), thumbBytes, thumbBytes + thumb.size() * sizeof(uint16_t));
        return all;
    }

    StatsParseResult result;
    std::array<std::vector<uint8_t>, 3> primary;
    std::vector<uint8_t> secondary;
    std::vector<uint16_t> thumb;
};

// Switches varnik's mode through its table, as a host does. A switch to the mode already active
// produces no list; the mode is set either way. False when the slot is not filled.
inline bool switchSensorMode(LoadedPlugin& plugin, uint8_t mode) {
    if (!PluginLibrary::slotFilled(plugin.table().modeSwitchingSettings)) {
        return false;
    }
    auto list = markerFilled<RegisterSettingList>();
    auto request = markerFilled<ModeSwitchRequest>();
    request.requestedSensorMode = mode;
    plugin.table().modeSwitchingSettings(&list, &request);
    return true;
}

}  // namespace quorlen::test
