// SPDX-License-Identifier: Apache-2.0
// GetSensitivity through every plug-in's table: the ISO ladder, truncation and fixed overrides.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "built_plugins.h"
#include "test_plugins.h"

namespace quorlen::test {
namespace {

// Calls getSensitivity through the function table of each built plug-in and compares the answers
// with fixed tables. The context's isoOverride chooses the path: -1 snaps the value to the ISO
// ladder, -2 truncates it to an integer, and any other number is returned as it is. One test walks
// named cases on all three paths, one probes both sides of each ladder bound, and one passes no
// context at all. The fixture loads the plug-in anew for each test and checks that the context is
// only read.
constexpr int32_t kTruncate = -2;
constexpr int32_t kSnap = -1;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Gives the adjacent float, the closest value that can still fall on the other side of a bound:
// for 89.09f that is 89.0899887f.
float nextBelow(float value) {
    return std::nextafter(value, -kInf);
}
float nextAbove(float value) {
    return std::nextafter(value, kInf);
}

struct SensitivityCase {
    const char* name;
    int32_t isoOverride;
    float sensitivity;
    int32_t expected;
};

// Neighbouring floats are written out with enough digits to name one exact value. Near 17820
// floats lie about 0.002 apart, so 17819.998f is the last one on the ladder.
const SensitivityCase kSensitivityCases[] = {
        // Snapped to the ladder.
        {"100 on its rung", kSnap, 100.0f, 100},
        {"11.22 begins rung 12", kSnap, 11.22f, 12},
        {"89.09f begins rung 100", kSnap, 89.09f, 100},
        {"the float below 89.09f", kSnap, 89.0899887f, 80},
        {"44.89 below rung 50", kSnap, 44.89f, 40},
        {"44.9 begins rung 50", kSnap, 44.9f, 50},
        {"8.9f is 8.89999962 and begins rung 10", kSnap, 8.89999962f, 10},
        {"17819 on the last rung", kSnap, 17819.0f, 16000},
        {"the float below 17820", kSnap, 17819.998f, 16000},
        {"17820 ends the ladder", kSnap, 17820.0f, 0},
        {"far above the ladder", kSnap, 3.0e9f, 0},
        {"+inf", kSnap, kInf, 0},
        {"NaN", kSnap, kNaN, 0},
        // Below the first rung there is no ISO value either.
        {"the float below 8.9f", kSnap, 8.89999866f, 0},
        {"1.0 below the ladder", kSnap, 1.0f, 0},
        {"zero", kSnap, 0.0f, 0},
        {"negative", kSnap, -100.0f, 0},
        {"-inf", kSnap, -kInf, 0},
        // Truncated toward zero, saturating.
        {"truncate 123.9", kTruncate, 123.9f, 123},
        {"truncate -5.5", kTruncate, -5.5f, -5},
        {"truncate 3.0e9 saturates", kTruncate, 3.0e9f, INT32_MAX},
        {"truncate -3.0e9 saturates", kTruncate, -3.0e9f, INT32_MIN},
        {"truncate +inf", kTruncate, kInf, INT32_MAX},
        {"truncate NaN", kTruncate, kNaN, 0},
        // Any other override is the answer itself.
        {"override 400", 400, 123.9f, 400},
        {"override 400 with NaN", 400, kNaN, 400},
        {"override 0", 0, 100.0f, 0},
        {"override -3", -3, 100.0f, -3},
        {"override INT32_MIN", INT32_MIN, 100.0f, INT32_MIN},
};

// Each rung as the ladder is published: the bound that begins it (as a float) and its result.
struct Rung {
    // Inclusive: the rung runs from this value up to, but not including, the next entry's bound.
    float bound;
    int32_t iso;
};

// Must stay in rising order, as the test takes the entry before as the answer just under a bound.
// The closing entry has ISO 0 because 17820 and above have no rung.
const Rung kLadder[] = {
        {8.9f, 10},       {11.22f, 12},      {14.14f, 16},      {17.82f, 20},    {22.45f, 25},
        {28.28f, 32},     {35.64f, 40},      {44.9f, 50},       {56.57f, 64},    {71.27f, 80},
        {89.09f, 100},    {112.2f, 125},     {141.4f, 160},     {178.2f, 200},   {224.5f, 250},
        {282.8f, 320},    {356.4f, 400},     {449.0f, 500},     {565.7f, 640},   {712.7f, 800},
        {890.9f, 1000},   {1122.0f, 1250},   {1414.0f, 1600},   {1782.0f, 2000}, {2245.0f, 2500},
        {2828.0f, 3200},  {3564.0f, 4000},   {4490.0f, 5000},   {5657.0f, 6400}, {7127.0f, 8000},
        {8909.0f, 10000}, {11220.0f, 12500}, {14140.0f, 16000}, {17820.0f, 0},
};

class Sensitivity : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        // A failed ASSERT in SetUp keeps the test body from running, so no test calls through a
        // table that did not load or a slot that is empty.
        ASSERT_TRUE(plugin_.ok());
        ASSERT_TRUE(PluginLibrary::slotFilled(plugin_.table().getSensitivity));
    }
    int32_t sensitivity(float value, int32_t isoOverride) {
        auto context = markerFilled<SensitivityContext>();
        context.isoOverride = isoOverride;
        // The copy is taken after the override is set, so the comparison shows any byte the
        // plug-in changed, including fields it has no use for.
        const auto before = context;
        const int32_t answer = plugin_.table().getSensitivity(value, &context);
        EXPECT_EQ(std::memcmp(&context, &before, sizeof(context)), 0) << "context written";
        return answer;
    }
    // GetParam() works in a member initializer because GoogleTest sets the parameter before it
    // constructs the fixture.
    LoadedPlugin plugin_{GetParam()};
};

TEST_P(Sensitivity, AnswersEveryOverride) {
    for (const SensitivityCase& c : kSensitivityCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sensitivity(c.sensitivity, c.isoOverride), c.expected);
    }
}

// Each bound begins its rung, as does the float just above it; the float just below it still
// belongs to the rung before.
TEST_P(Sensitivity, EveryBoundBeginsItsRung) {
    // Under the first bound, 8.9, the answer is 0. After that it trails one entry behind: at bound
    // 11.22 the float below must still give 10, and at 17820 it must give 16000.
    int32_t below = 0;
    for (const Rung& rung : kLadder) {
        SCOPED_TRACE(testing::Message() << "bound " << rung.bound);
        EXPECT_EQ(sensitivity(rung.bound, kSnap), rung.iso);
        EXPECT_EQ(sensitivity(nextAbove(rung.bound), kSnap), rung.iso);
        EXPECT_EQ(sensitivity(nextBelow(rung.bound), kSnap), below);
        below = rung.iso;
    }
}

// Outside the host contract: a null context snaps, as isoOverride -1 does.
TEST_P(Sensitivity, NullContextSnaps) {
    // Called directly, because the fixture's helper always passes a context.
    const GetSensitivityFn getSensitivity = plugin_.table().getSensitivity;
    EXPECT_EQ(getSensitivity(100.0f, nullptr), 100);
    EXPECT_EQ(getSensitivity(89.0899887f, nullptr), 80);
    // Tells snapping from truncation: 123.9 lies between the bounds 112.2 and 141.4 and gives 125,
    // where truncating would give 123.
    EXPECT_EQ(getSensitivity(123.9f, nullptr), 125);
    EXPECT_EQ(getSensitivity(17820.0f, nullptr), 0);
    EXPECT_EQ(getSensitivity(kNaN, nullptr), 0);
    EXPECT_EQ(getSensitivity(5.0f, nullptr), 0);
}

// The plug-in's name becomes part of the test's name, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(AllPlugins, Sensitivity, ::testing::ValuesIn(builtPlugins()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace quorlen::test
