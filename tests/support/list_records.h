// SPDX-License-Identifier: Apache-2.0
// The host records of one FillExposureSettings call, and the checks every generated list shares.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "extreme_values.h"

namespace quorlen::test {

// Marker-filled records on the heap, the map's settings distinct from the marker and from each
// other in every word, so that each copied word can be told from its neighbours.
struct ListRecords {
    std::unique_ptr<SensorRegisterMap> map = markerRecord<SensorRegisterMap>();
    std::unique_ptr<ExposureSettingsRequest> request = markerRecord<ExposureSettingsRequest>();
    std::unique_ptr<RegisterSettingList> list = markerRecord<RegisterSettingList>();

    ListRecords(uint32_t preDataSize, uint32_t postDataSize) {
        for (uint32_t i = 0; i < kRegisterMapSlots; ++i) {
            RegisterSetting& pre = map->preSettings[i];
            pre.registerAddr = 0x3000 + i;
            pre.addrSize = 2;
            pre.dataSize = preDataSize;
            pre.auxWord = 0x70 + i;
            pre.registerData = 0x10 + i;
            RegisterSetting& post = map->postSettings[i];
            post.registerAddr = 0x4000 + i;
            post.addrSize = 2;
            post.dataSize = postDataSize;
            post.auxWord = 0x80 + i;
            post.registerData = 0x20 + i;
        }
        request->registerMap = map.get();
    }
};

// One generated write as a list must hold it.
struct ExpectedWrite {
    uint32_t address;
    uint32_t data;
};

// Entries [first, first + count) are generated writes: the expected address and data, a 16-bit
// address, dataSize bytes of data, auxWord 0, and the reserved words left as the host had them.
inline void expectGeneratedWrites(const RegisterSettingList& list, uint32_t first,
                                  const ExpectedWrite* expected, uint32_t count,
                                  uint32_t dataSize) {
    for (uint32_t i = 0; i < count; ++i) {
        SCOPED_TRACE(testing::Message() << "generated write " << i);
        const RegisterSetting& entry = list.entries[first + i];
        EXPECT_EQ(entry.registerAddr, expected[i].address);
        EXPECT_EQ(entry.registerData, expected[i].data);
        EXPECT_EQ(entry.addrSize, 2u);
        EXPECT_EQ(entry.dataSize, dataSize);
        EXPECT_EQ(entry.auxWord, 0u);
        EXPECT_TRUE(isMarkerWord(&entry.reserved0));
        EXPECT_TRUE(isMarkerWord(&entry.reserved1));
    }
}

template <size_t N>
void expectGeneratedWrites(const RegisterSettingList& list, uint32_t first,
                           const ExpectedWrite (&expected)[N], uint32_t dataSize) {
    expectGeneratedWrites(list, first, expected, N, dataSize);
}

// The frame of an exposure list around its `writes` generated entries: the map's clamped
// pre-settings, then the writes, then its clamped post-settings, the count, and nothing after.
// Returns the index of the first generated write.
inline uint32_t expectSettingsFrame(const RegisterSettingList& list, const SensorRegisterMap& map,
                                    uint32_t writes) {
    const uint32_t pre = clampedCount(map.preSettingCount);
    const uint32_t post = clampedCount(map.postSettingCount);
    EXPECT_EQ(list.count, pre + writes + post);
    EXPECT_TRUE(entriesUntouchedFrom(list, pre + writes + post));
    expectSettingsCopies(list, map, pre, pre + writes, post);
    return pre;
}

}  // namespace quorlen::test
