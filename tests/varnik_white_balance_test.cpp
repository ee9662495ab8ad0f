// SPDX-License-Identifier: Apache-2.0
// varnik's FillAutoWhiteBalanceSettings: codes in 1/256, the outer two scaled outside mode 0.
#include <gtest/gtest.h>

#include <limits>

#include "list_records.h"
#include "test_plugins.h"

namespace quorlen::test {
namespace {

// Loads the plug-in afresh for each test and calls its white balance entry through the function
// table, comparing the register writes it leaves in a marker-filled list with expected codes. The
// sensor mode is state inside the plug-in and not an argument of the call, so setMode has to come
// before the fill whose scaling it is to decide. One test walks gains through several modes, the
// other passes no list at all.
class VarnikWhiteBalance : public ::testing::Test {
  protected:
    // A fatal failure here keeps the test body from running, so no test calls through the table of
    // a plug-in that did not load.
    void SetUp() override { ASSERT_TRUE(plugin_.ok()); }
    void setMode(uint8_t mode) { switchSensorMode(plugin_.table(), mode); }
    int fill(RegisterSettingList* list, float g0, float g1, float g2) {
        return plugin_.table().fillAutoWhiteBalanceSettings(list, g0, g1, g2);
    }
    LoadedPlugin plugin_{"varnik"};
};

TEST_F(VarnikWhiteBalance, CodesPerMode) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct WbCase {
        const char* name;
        uint8_t mode;
        float gains[3];
        // Codes drop the fraction: gain 1.0 is 256, and outside mode 0 the outer two become 256 x
        // 0.7 = 179.2, so 179, and 256 x 1.3 = 332.8, so 332.
        uint32_t codes[3];
    } cases[] = {
            {"unity, mode 0", 0, {1.0f, 1.0f, 1.0f}, {0x0100, 0x0100, 0x0100}},
            {"unity, mode 2", 2, {1.0f, 1.0f, 1.0f}, {179, 256, 332}},
            {"unity, mode 1", 1, {1.0f, 1.0f, 1.0f}, {179, 256, 332}},
            {"unity, mode 7", 7, {1.0f, 1.0f, 1.0f}, {179, 256, 332}},
            {"1.5, mode 0", 0, {1.5f, 1.5f, 1.5f}, {384, 384, 384}},
            {"1.5, mode 2", 2, {1.5f, 1.5f, 1.5f}, {268, 384, 499}},
            // 90 x 1.3 in single precision is just below 117
            {"code 90 as third gain", 2, {1.0f, 1.0f, 0.3515625f}, {179, 256, 116}},
            {"code 90 unscaled", 0, {0.3515625f, 0.3515625f, 0.3515625f}, {90, 90, 90}},
            {"below 1/256 and negative", 0, {0.003f, -1.0f, -0.0f}, {0, 0, 0}},
            {"below 1/256 and negative, scaled", 2, {-1.0f, 0.003f, -2.0f}, {0, 0, 0}},
            {"256.0 is 0x10000, not clamped", 0, {256.0f, 256.0f, 256.0f}, {65536, 65536, 65536}},
            {"256.0, scaled", 2, {256.0f, 256.0f, 256.0f}, {45875, 65536, 85196}},
            {"NaN and beyond 2^32 saturate", 0, {nan, 1e30f, 1e30f}, {0, 0xFFFFFFFF, 0xFFFFFFFF}},
            // 0xFFFFFFFF becomes 2^32 in single precision: x 0.7 fits, x 1.3 saturates
            {"saturated codes, scaled", 2, {1e30f, nan, 1e30f}, {3006477056u, 0, 0xFFFFFFFF}},
    };
    for (const WbCase& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one loaded plug-in and the mode outlasts a case, so even the mode 0 rows
        // must set it.
        setMode(c.mode);
        auto list = markerFilled<RegisterSettingList>();
        ASSERT_EQ(fill(&list, c.gains[0], c.gains[1], c.gains[2]), 1);
        ASSERT_EQ(list.count, 3u);
        const ExpectedWrite writes[] = {
                {0x0D82, c.codes[0]}, {0x0D84, c.codes[1]}, {0x0D86, c.codes[2]}};
        expectGeneratedWrites(list, 0, writes, 2);
        // The entry after the third write still holds the marker, so nothing was written there.
        EXPECT_TRUE(isMarkerWord(&list.entries[3].registerAddr));
    }
}

TEST_F(VarnikWhiteBalance, NullListAnswersZeroInEveryMode) {
    // Mode 0 leaves the codes unscaled and mode 2 scales them; a null list must be refused on both
    // paths.
    for (uint8_t mode : {0, 2}) {
        SCOPED_TRACE(testing::Message() << "mode " << int{mode});
        setMode(mode);
        EXPECT_EQ(fill(nullptr, 1.0f, 1.0f, 1.0f), 0);
    }
}

}  // namespace
}  // namespace quorlen::test
