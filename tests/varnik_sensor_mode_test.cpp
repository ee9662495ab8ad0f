// SPDX-License-Identifier: Apache-2.0
// varnik's ModeSwitchingSettings and the mode byte as the white balance and tone curve see it.
#include <gtest/gtest.h>

#include "list_records.h"
#include "test_plugins.h"

namespace quorlen::test {
namespace {

constexpr uint32_t kNoSwitch = 0;  // expected 0x0B30 value when no list is produced

class VarnikSensorMode : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(plugin_.ok()); }

    static ModeSwitchRequest request(uint8_t mode) {
        auto r = markerFilled<ModeSwitchRequest>();
        r.requestedSensorMode = mode;
        return r;
    }
    int switchTo(RegisterSettingList* list, uint8_t mode) {
        const ModeSwitchRequest r = request(mode);
        return plugin_.table().modeSwitchingSettings(list, &r);
    }
    // The mode as white balance sees it: 0 leaves code0 of gain 1.0 at 256, others give 179.
    bool whiteBalanceScales() {
        auto list = markerFilled<RegisterSettingList>();
        EXPECT_EQ(plugin_.table().fillAutoWhiteBalanceSettings(&list, 1.0f, 1.0f, 1.0f), 1);
        return list.entries[0].registerData != 256;
    }
    int toneCurveResult() {
        auto list = markerFilled<RegisterSettingList>();
        auto r = markerFilled<TcRatioRequest>();
        r.tcRatio = 10000;
        r.tcLevel = 0;
        return plugin_.table().fillTcRatioSettings(&list, &r);
    }
    // count 2, page 0x4000 first, then 0x0B30; reserved words and entry 2 left as they were.
    static void expectSwitchList(const RegisterSettingList& list, uint32_t modeValue) {
        ASSERT_EQ(list.count, 2u);
        const ExpectedWrite writes[] = {{0xFCFC, 0x4000}, {0x0B30, modeValue}};
        expectGeneratedWrites(list, 0, writes, 2);
        EXPECT_TRUE(isMarkerWord(&list.entries[2].registerAddr));
    }
    static void expectUntouched(const RegisterSettingList& list) {
        const auto fresh = markerFilled<RegisterSettingList>();
        EXPECT_EQ(std::memcmp(&list, &fresh, sizeof(list)), 0);
    }

    LoadedPlugin plugin_{"varnik"};
};

TEST_F(VarnikSensorMode, SequenceFromAFreshLoad) {
    struct Step {
        uint8_t mode;
        int result;
        uint32_t modeValue;  // 0x0B30 data, or kNoSwitch
        bool whiteBalanceScales;
        int toneCurve;
    } steps[] = {
            {0, 0, kNoSwitch, false, 1},  // already 0 at load: nothing to write
            {2, 1, 0x0101, true, 1},      // into 3HDR
            {2, 0, kNoSwitch, true, 1},   // no change
            {1, 1, 0x0100, true, 0},      // the tone curve is not programmed in mode 1
            {0, 1, 0x0100, false, 1},     // same writes as for 1; only the mode byte differs
            {7, 1, 0x0100, true, 1},      // any byte is taken as the mode
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "mode " << int{s.mode});
        auto list = markerFilled<RegisterSettingList>();
        EXPECT_EQ(switchTo(&list, s.mode), s.result);
        if (s.modeValue == kNoSwitch) {
            expectUntouched(list);
        } else {
            expectSwitchList(list, s.modeValue);
        }
        EXPECT_EQ(whiteBalanceScales(), s.whiteBalanceScales);
        EXPECT_EQ(toneCurveResult(), s.toneCurve);
    }
}

TEST_F(VarnikSensorMode, NullListChangesNothingAndALaterCallSwitches) {
    EXPECT_EQ(switchTo(nullptr, 2), 0);
    EXPECT_FALSE(whiteBalanceScales());
    auto list = markerFilled<RegisterSettingList>();
    EXPECT_EQ(switchTo(&list, 2), 1);
    expectSwitchList(list, 0x0101);
    EXPECT_TRUE(whiteBalanceScales());
}

TEST_F(VarnikSensorMode, NullRequestChangesNothing) {
    auto list = markerFilled<RegisterSettingList>();
    EXPECT_EQ(plugin_.table().modeSwitchingSettings(&list, nullptr), 0);
    expectUntouched(list);
    EXPECT_FALSE(whiteBalanceScales());
    EXPECT_EQ(switchTo(&list, 1), 1);
    EXPECT_EQ(plugin_.table().modeSwitchingSettings(&list, nullptr), 0);
    EXPECT_EQ(toneCurveResult(), 0);  // still mode 1
}

TEST_F(VarnikSensorMode, ReloadingStartsAgainInModeZero) {
    auto list = markerFilled<RegisterSettingList>();
    ASSERT_EQ(switchTo(&list, 2), 1);
    ASSERT_TRUE(whiteBalanceScales());

    plugin_.library().close();
    ASSERT_TRUE(plugin_.library().open(pluginFileName("varnik"), QUORLEN_PLUGIN_DIR))
            << plugin_.library().error();
    EXPECT_FALSE(whiteBalanceScales());
    auto again = markerFilled<RegisterSettingList>();
    EXPECT_EQ(switchTo(&again, 0), 0);
    expectUntouched(again);
    EXPECT_EQ(switchTo(&again, 2), 1);
    expectSwitchList(again, 0x0101);
}

}  // namespace
}  // namespace quorlen::test
