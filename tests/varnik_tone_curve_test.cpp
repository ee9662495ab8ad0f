// SPDX-License-Identifier: Apache-2.0
// varnik's FillTcRatioSettings: the ten writes, the ratio/level curve, mode 1 suppression.
#include <gtest/gtest.h>

#include <cstdint>

#include "list_records.h"
#include "test_plugins.h"

namespace quorlen::test {
namespace {

class VarnikToneCurve : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(plugin_.ok()); }
    void setMode(uint8_t mode) { switchSensorMode(plugin_.table(), mode); }
    static TcRatioRequest request(int32_t ratio, int32_t level) {
        auto r = markerFilled<TcRatioRequest>();
        r.tcParam0 = 0x0011;
        r.tcParam1 = 0x0022;
        r.tcParam2 = 0x0033;
        r.tcRatio = ratio;
        r.tcLevel = level;
        return r;
    }
    int fill(RegisterSettingList* list, const TcRatioRequest* r) {
        return plugin_.table().fillTcRatioSettings(list, r);
    }
    LoadedPlugin plugin_{"varnik"};
};

// The whole list: count 10, every entry 16-bit with auxWord 0, reserved words the host's.
void expectToneCurveList(const RegisterSettingList& list, uint32_t p0, uint32_t p1, uint32_t p2,
                         uint32_t ratio0, uint32_t ratio1) {
    const ExpectedWrite rows[] = {
            // page 0x2000: the fixed ratio registers, then the host's parameters
            {0xFCFC, 0x2000},
            {0x8332, 1024},
            {0x8330, 800},
            {0x83DA, p0},
            {0x83DC, p1},
            {0x83DE, p2},
            // page 0x2001: the derived values
            {0xFCFC, 0x2001},
            {0xECE0, ratio0},
            {0xECE2, ratio1},
            // back to the sensor-control page
            {0xFCFC, 0x4000},
    };
    ASSERT_EQ(list.count, 10u);
    expectGeneratedWrites(list, 0, rows, 2);
    EXPECT_TRUE(isMarkerWord(&list.entries[10].registerAddr));
}

struct CurveCase {
    int32_t level;
    int32_t ratio;
    uint32_t ratio0;  // 0xECE0
    uint32_t ratio1;  // 0xECE2
};

// From level -14 down an anchor falls along the ratio, and that value becomes a staircase.
const CurveCase kCurveCases[] = {
        // flat levels: the anchors themselves and straight interpolation between them
        {0, 10000, 1024, 1024},
        {0, 11000, 1024, 1024},  // 11000 / 10000 is exactly 1.1f, not beyond it
        {0, 15500, 1125, 1072},
        {0, 20000, 1227, 1120},
        {0, 26943, 1294, 1149},  // single precision; exact arithmetic gives 1293
        {0, 30000, 1323, 1163},
        {0, 40000, 1420, 1206},
        {0, 60000, 1612, 1282},
        {0, 80000, 1805, 1359},
        {0, 1000000, 1805, 1359},
        {0, -5000, 1024, 1024},
        {5, 30000, 1323, 1163},
        {-5, 10000, 939, 979},
        {-5, 80000, 1444, 1206},
        {-10, 10000, 854, 935},
        {-10, 20000, 854, 935},
        {-10, 30000, 910, 964},
        {-10, 60000, 1024, 1023},
        {-10, 80000, 1083, 1053},
        {-10, 100000, 1083, 1053},
        {-15, 10000, 729, 861},
        {-15, 20000, 729, 861},
        {-15, 40000, 739, 861},  // 0xECE2 holds 861 over its falling segment to 859
        {-15, 60000, 739, 859},
        {-15, 80000, 739, 859},
        {-15, 80001, 722, 830},
        {-20, 10000, 605, 787},
        {-20, 40000, 605, 787},
        {-20, 40001, 512, 724},
        {-20, 80000, 512, 724},
        {-20, 80001, 362, 608},
        {-24, 10000, 505, 727},
        {-24, 90000, 73, 429},  // single precision; exact arithmetic gives 430 for 0xECE2
        // Below level -25 the far anchor lines cross zero; an anchor stops at 0 there, so a
        // register never wraps to a value near 65535 (at -32 the 0xECE0 c = 4 line is -32.8).
        {-26, 10000, 455, 698},
        {-26, 40000, 455, 698},
        {-26, 60000, 239, 562},
        {-26, 80000, 239, 562},
        {-26, 80001, 0, 341},
        {-32, 10000, 306, 609},
        {-32, 20000, 306, 609},
        {-32, 30000, 306, 609},
        {-32, 40000, 306, 609},
        {-32, 40001, 0, 400},
        {-32, 80000, 0, 400},
        {-32, 90000, 0, 74},
        {-1000, 50000, 0, 0},
        {INT32_MIN, 50000, 0, 0},
};

TEST_F(VarnikToneCurve, RatioAndLevelGiveTheTwoValues) {
    for (const CurveCase& c : kCurveCases) {
        SCOPED_TRACE(testing::Message() << "tcLevel " << c.level << ", tcRatio " << c.ratio);
        auto list = markerFilled<RegisterSettingList>();
        const TcRatioRequest r = request(c.ratio, c.level);
        ASSERT_EQ(fill(&list, &r), 1);
        expectToneCurveList(list, 0x0011, 0x0022, 0x0033, c.ratio0, c.ratio1);
    }
}

TEST_F(VarnikToneCurve, ParametersPassThroughUnchanged) {
    auto list = markerFilled<RegisterSettingList>();
    TcRatioRequest r = request(20000, 0);
    r.tcParam0 = 0xFFFF;
    r.tcParam1 = 0;
    r.tcParam2 = 0x8000;
    ASSERT_EQ(fill(&list, &r), 1);
    // The host's halves at +110, +114, +118 keep the marker and must not reach the data.
    expectToneCurveList(list, 0xFFFF, 0, 0x8000, 1227, 1120);
}

TEST_F(VarnikToneCurve, ModeOneProducesNothing) {
    const TcRatioRequest r = request(30000, -10);
    for (uint8_t mode : {0, 2, 3, 1}) {
        SCOPED_TRACE(testing::Message() << "mode " << int{mode});
        setMode(mode);
        auto list = markerFilled<RegisterSettingList>();
        if (mode == 1) {
            EXPECT_EQ(fill(&list, &r), 0);
            const auto fresh = markerFilled<RegisterSettingList>();
            EXPECT_EQ(std::memcmp(&list, &fresh, sizeof(list)), 0);
        } else {
            EXPECT_EQ(fill(&list, &r), 1);
            expectToneCurveList(list, 0x0011, 0x0022, 0x0033, 910, 964);
        }
    }
}

TEST_F(VarnikToneCurve, MissingArgumentsWriteNothing) {
    const TcRatioRequest r = request(30000, 0);
    EXPECT_EQ(fill(nullptr, &r), 0);
    auto list = markerFilled<RegisterSettingList>();
    EXPECT_EQ(fill(&list, nullptr), 0);
    const auto fresh = markerFilled<RegisterSettingList>();
    EXPECT_EQ(std::memcmp(&list, &fresh, sizeof(list)), 0);
}

}  // namespace
}  // namespace quorlen::test
