// SPDX-License-Identifier: Apache-2.0
// varnik's FillTcRatioSettings: the tone-curve registers, on the tone-curve and ratio pages.
#include "plugin_abi.h"
#include "register_list.h"
#include "registers.h"
#include "saturating.h"
#include "sensor_mode.h"

namespace varnik {
namespace {

constexpr uint8_t kSensorModeWithoutToneCurve = 1;  // these registers are not programmed there
constexpr float kRatioUnitsPerOne = 10000.0f;       // tcRatio in 1/10000
constexpr float kLevelUnitsPerOne = 10.0f;          // tcLevel in 1/10

// Ratio points of the anchors. 1.1 and 0.9 are the single-precision values nearest to them, and
// tcRatio 11000 lands exactly on 1.1f, so it still takes the first anchor.
constexpr float kRatioPoint0 = 1.1f;
constexpr float kRatioPoint1 = 2.0f;
constexpr float kRatioPoint2 = 4.0f;
constexpr float kRatioPoint3 = 8.0f;
constexpr float kSegment0Width = 0.9f;
constexpr float kSegment1Scale = 0.5f;
constexpr float kSegment2Scale = 0.25f;

// One anchor as a function of the level b: flat for b >= 0, one line on [-1, 0), another below.
struct Anchor {
    float flat;       // b >= 0
    float nearSlope;  // -1 <= b < 0: flat + nearSlope * b
    float farBase;    // b < -1: farBase + farSlope * (b + 1)
    float farSlope;
};

constexpr int kAnchorCount = 4;  // at c <= 1.1, c = 2, c = 4, c >= 8

// Below b = -1 the first two anchors share one line; the first value's c >= 8 slope is 721.
constexpr Anchor kRatio0Anchors[kAnchorCount] = {
        {1024.0f, 170.0f, 854.0f, 249.0f},
        {1227.0f, 373.0f, 854.0f, 249.0f},
        {1420.0f, 454.0f, 966.0f, 454.0f},
        {1805.0f, 722.0f, 1083.0f, 721.0f},
};
constexpr Anchor kRatio1Anchors[kAnchorCount] = {
        {1024.0f, 89.0f, 935.0f, 148.0f},
        {1120.0f, 185.0f, 935.0f, 148.0f},
        {1206.0f, 212.0f, 994.0f, 270.0f},
        {1359.0f, 306.0f, 1053.0f, 445.0f},
};

constexpr bool linesMeetAtMinusOne(const Anchor (&anchors)[kAnchorCount]) {
    for (const Anchor& a : anchors) {
        if (a.flat - a.nearSlope != a.farBase) {
            return false;
        }
    }
    return true;
}
static_assert(linesMeetAtMinusOne(kRatio0Anchors), "kRegTcRatio0's anchor lines meet at b = -1");
static_assert(linesMeetAtMinusOne(kRatio1Anchors), "kRegTcRatio1's anchor lines meet at b = -1");

// Each product and sum is its own single-precision step. The far lines drop below zero for
// levels under -2.5; such an anchor saturates at 0, so a register near zero never wraps to
// a value near 65535.
uint32_t anchorAt(const Anchor& a, float b) {
    if (b >= 0.0f) {
        return quorlen::truncToU32(a.flat);
    }
    if (b >= -1.0f) {
        const float product = a.nearSlope * b;
        const float line = a.flat + product;
        return quorlen::truncToU32(line);
    }
    const float t = b + 1.0f;
    const float product = a.farSlope * t;
    const float line = a.farBase + product;
    return quorlen::truncToU32(line);
}

// A falling segment holds its start up to and including its upper bound: a staircase.
uint32_t segmentValue(uint32_t start, uint32_t end, float w) {
    if (end < start) {
        return start;
    }
    const float span = static_cast<float>(end - start);
    const float step = w * span;
    const float value = static_cast<float>(start) + step;
    return quorlen::truncToU32(value);
}

uint16_t derivedValue(const Anchor (&anchors)[kAnchorCount], float b, float c) {
    uint32_t at[kAnchorCount];
    for (int i = 0; i < kAnchorCount; ++i) {
        at[i] = anchorAt(anchors[i], b);
    }
    uint32_t value;
    if (c <= kRatioPoint0) {
        value = at[0];
    } else if (c <= kRatioPoint1) {
        const float offset = c - kRatioPoint0;
        value = segmentValue(at[0], at[1], offset / kSegment0Width);
    } else if (c <= kRatioPoint2) {
        const float offset = c - kRatioPoint1;
        value = segmentValue(at[1], at[2], offset * kSegment1Scale);
    } else if (c <= kRatioPoint3) {
        const float offset = c - kRatioPoint2;
        value = segmentValue(at[2], at[3], offset * kSegment2Scale);
    } else {
        value = at[3];
    }
    return static_cast<uint16_t>(value);  // at most 1805: every anchor is in [0, 1805]
}

}  // namespace
}  // namespace varnik

int FillTcRatioSettings(RegisterSettingList* list, const TcRatioRequest* request) {
    using namespace varnik;
    if (list == nullptr || request == nullptr ||
        currentSensorMode() == kSensorModeWithoutToneCurve) {
        return 0;
    }
    const float b = static_cast<float>(request->tcLevel) / kLevelUnitsPerOne;
    const float c = static_cast<float>(request->tcRatio) / kRatioUnitsPerOne;

    const quorlen::RegisterWrite writes[] = {
            // tone-curve page: fixed ratio registers, then the host's three parameters unchanged
            {kRegPage, kPageToneCurve},
            {kRegTc8332, kTc8332Value},
            {kRegTc8330, kTc8330Value},
            {kRegTcParam0, request->tcParam0},
            {kRegTcParam1, request->tcParam1},
            {kRegTcParam2, request->tcParam2},
            // ratio page: the two values derived from ratio and level
            {kRegPage, kPageToneCurveRatio},
            {kRegTcRatio0, derivedValue(kRatio0Anchors, b, c)},
            {kRegTcRatio1, derivedValue(kRatio1Anchors, b, c)},
            // back to the sensor-control page
            {kRegPage, kPageSensorControl},
    };
    list->count = quorlen::appendWrites(*list, 0, writes, quorlen::kDataSize16);
    return 1;
}
