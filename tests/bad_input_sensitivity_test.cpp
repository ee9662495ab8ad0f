// SPDX-License-Identifier: Apache-2.0
// GetSensitivity of every plug-in at extreme sensitivities and every kind of override word.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "built_plugins.h"
#include "extreme_values.h"

namespace quorlen::test {
namespace {

constexpr uint32_t kTruncateWord = 0xFFFFFFFE;  // isoOverride -2
constexpr uint32_t kSnapWord = 0xFFFFFFFF;      // isoOverride -1

// What the override -2 gives: truncation toward zero, saturating at the int limits, NaN 0.
int32_t truncated(float sensitivity) {
    if (sensitivity != sensitivity) {
        return 0;
    }
    if (sensitivity >= 2147483648.0f) {
        return INT32_MAX;
    }
    if (sensitivity <= -2147483648.0f) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(sensitivity);
}

class BadInputSensitivity : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override { ASSERT_TRUE(plugin_.ok()); }
    LoadedPlugin plugin_{GetParam()};
};

// Every extreme sensitivity lies off the ladder (below 8.9, from 17820 on, or NaN), so snapping
// gives 0; -2 truncates; every other word, including the int limits, is reported as it is.
TEST_P(BadInputSensitivity, ExtremeSensitivitiesUnderEveryOverride) {
    const GetSensitivityFn getSensitivity = plugin_.table().getSensitivity;
    int cases = 0;
    for (const WordInput& word : extremeWords({kTruncateWord, kSnapWord - 1, 0x80000000u})) {
        auto context = markerRecord<SensitivityContext>();
        context->isoOverride = static_cast<int32_t>(word.value);
        const auto before = *context;
        for (const FloatInput& sensitivity : kExtremeFloats) {
            SCOPED_TRACE(testing::Message()
                         << "isoOverride " << word.name << ", sensitivity " << sensitivity.name);
            int32_t expected = static_cast<int32_t>(word.value);
            if (word.value == kTruncateWord) {
                expected = truncated(sensitivity.value);
            } else if (word.value == kSnapWord) {
                expected = 0;
            }
            EXPECT_EQ(getSensitivity(sensitivity.value, context.get()), expected);
            ++cases;
        }
        EXPECT_EQ(std::memcmp(context.get(), &before, sizeof(before)), 0) << "context written";
    }
    // The null context snaps.
    for (const FloatInput& sensitivity : kExtremeFloats) {
        SCOPED_TRACE(testing::Message() << "null context, sensitivity " << sensitivity.name);
        EXPECT_EQ(getSensitivity(sensitivity.value, nullptr), 0);
        ++cases;
    }
    RecordProperty("cases", cases);
}

// Just inside and outside the ladder's ends, and the largest finite floats either side.
TEST_P(BadInputSensitivity, LadderEndsAndFloatLimits) {
    const GetSensitivityFn getSensitivity = plugin_.table().getSensitivity;
    const float max = std::numeric_limits<float>::max();
    const float belowEnd = std::nextafter(17820.0f, 0.0f);
    const float belowFirst = std::nextafter(8.9f, 0.0f);
    const struct {
        const char* name;
        float sensitivity;
        uint32_t isoOverride;
        int32_t expected;
    } cases[] = {
            {"largest float snaps to 0", max, kSnapWord, 0},
            {"lowest float snaps to 0", -max, kSnapWord, 0},
            {"just below the ladder's end", belowEnd, kSnapWord, 16000},
            {"just below the first rung", belowFirst, kSnapWord, 0},
            {"largest float truncates to INT32_MAX", max, kTruncateWord, INT32_MAX},
            {"lowest float truncates to INT32_MIN", -max, kTruncateWord, INT32_MIN},
            {"-2^31 is exact", -2147483648.0f, kTruncateWord, INT32_MIN},
            {"largest float below 2^31", 2147483520.0f, kTruncateWord, 2147483520},
            {"-denormal truncates to 0", -kDenormMin, kTruncateWord, 0},
    };
    auto context = markerRecord<SensitivityContext>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        context->isoOverride = static_cast<int32_t>(c.isoOverride);
        EXPECT_EQ(getSensitivity(c.sensitivity, context.get()), c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(AllPlugins, BadInputSensitivity, ::testing::ValuesIn(builtPlugins()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace quorlen::test
