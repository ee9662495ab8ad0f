// SPDX-License-Identifier: Apache-2.0
// teloma's FillAutoWhiteBalanceSettings: three 16-bit writes, codes never mode-scaled.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>

#include "list_records.h"
#include "test_plugins.h"

namespace quorlen::test {
namespace {

// Checks how teloma turns three white balance gains into three register writes. fill() calls the
// loaded plug-in's table directly; the table-driven test runs each row of kCases on a fresh
// marker-filled list, then compares the return value, the count, the writes and the entry behind
// them. A null list has to give 0, where a filled list gives 1.
class TelomaWhiteBalance : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(plugin_.ok()); }
    int fill(RegisterSettingList* list, float gain0, float gain1, float gain2) {
        return plugin_.table().fillAutoWhiteBalanceSettings(list, gain0, gain1, gain2);
    }
    LoadedPlugin plugin_{"teloma"};
};

struct WhiteBalanceCase {
    const char* name;
    float gains[3];
    uint32_t codes[3];
};

// A code is the gain times 256, cut toward zero and kept within 32 bits: 0.3515625 * 256 = 90,
// while 0.003 * 256 = 0.768 gives 0. A gain of 256.0 gives 65536, which needs 17 bits and is still
// expected whole.
const WhiteBalanceCase kCases[] = {
        {"unity", {1.0f, 1.0f, 1.0f}, {0x0100, 0x0100, 0x0100}},
        {"1.5, 2.0, 0.5", {1.5f, 2.0f, 0.5f}, {384, 512, 128}},
        {"0.3515625 is not scaled", {1.0f, 1.0f, 0.3515625f}, {256, 256, 90}},
        {"negative and below 1/256 give 0", {-1.0f, 0.003f, -0.0f}, {0, 0, 0}},
        {"256.0 is not clamped to 16 bits", {256.0f, 1.0f, 256.0f}, {65536, 256, 65536}},
        {"NaN gives 0, 2^32 saturates",
         {std::numeric_limits<float>::quiet_NaN(), 4294967296.0f,
          std::numeric_limits<float>::infinity()},
         {0, 0xFFFFFFFF, 0xFFFFFFFF}},
};

TEST_F(TelomaWhiteBalance, WritesTheThreeCodes) {
    for (const WhiteBalanceCase& c : kCases) {
        SCOPED_TRACE(c.name);
        auto list = std::make_unique<RegisterSettingList>();
        fillMarker(*list);
        ASSERT_EQ(fill(list.get(), c.gains[0], c.gains[1], c.gains[2]), 1);
        EXPECT_EQ(list->count, 3u);
        const ExpectedWrite writes[] = {
                {0x0D82, c.codes[0]}, {0x0D84, c.codes[1]}, {0x0D86, c.codes[2]}};
        expectGeneratedWrites(*list, 0, writes, 2);
        // The fourth entry has to keep its marker words, so an extra write shows even when count
        // says 3.
        const RegisterSetting& next = list->entries[3];
        EXPECT_TRUE(isMarkerWord(&next.registerAddr));
        EXPECT_TRUE(isMarkerWord(&next.registerData));
    }
}

TEST_F(TelomaWhiteBalance, NullListReturnsZero) {
    EXPECT_EQ(fill(nullptr, 1.0f, 1.0f, 1.0f), 0);
}

}  // namespace
}  // namespace quorlen::test
