// SPDX-License-Identifier: Apache-2.0
// varnik's CalculateExposure through the plug-in's table: one and three exposures, edge gains.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "test_plugins.h"

namespace quorlen::test {
namespace {

// Checks how varnik splits a requested gain into an analog code, a digital code and a remaining
// ISP gain. Each test fills a request with markers, sets the fields that matter, calls calculate()
// and compares the result, where surviving markers prove that a field was not written. The
// request's realGainB and lineCountB decide between one exposure and three, so a test has to set
// realGainB to choose its path. The rounding and clamping rules come first, then the path choice,
// and then gains for which the arithmetic yields zero codes, infinities or NaN.
class VarnikExposure : public ExposureTest {
  protected:
    VarnikExposure() : ExposureTest("varnik") {}
};

// Real gains are compared bit for bit: the literals are the single-precision results.
struct SingleCase {
    float gain;
    uint32_t analogCode;
    float analogReal;
    uint32_t digitalCode;
    float digitalReal;
    float isp;
};

// The analog code is the gain times 32, cut down and held between 32 and 512. For 3.3 that is
// 105.6, so 105 and a real gain of 3.28125. The rest, 3.3 / 3.28125 = 1.0057, times 256 is cut to
// 257, or 1.00390625, and what remains goes to the ISP. The digital code stops at 4096: 300 / 16 =
// 18.75 becomes 16, leaving 18.75 / 16 = 1.171875. It has no floor at 1.0, as gain 0.5 gives 128.
const SingleCase kSingleCases[] = {
        {0.5f, 32, 1.0f, 128, 0.5f, 1.0f},
        {1.0f, 32, 1.0f, 256, 1.0f, 1.0f},
        {1.02f, 32, 1.0f, 261, 1.01953125f, 1.00045979f},
        {3.3f, 105, 3.28125f, 257, 1.00390625f, 1.00180101f},
        {16.0f, 512, 16.0f, 256, 1.0f, 1.0f},
        {20.0f, 512, 16.0f, 320, 1.25f, 1.0f},
        {256.0f, 512, 16.0f, 4096, 16.0f, 1.0f},
        {300.0f, 512, 16.0f, 4096, 16.0f, 1.171875f},
};

TEST_F(VarnikExposure, SingleExposureSplitsGainIntoCodesAndResidual) {
    for (const SingleCase& c : kSingleCases) {
        SCOPED_TRACE(testing::Message() << "realGain " << c.gain);
        auto request = markerFilled<ExposureCalcRequest>();
        request.realGain = c.gain;
        request.lineCount = 1234;
        // A zero realGainB selects the single-exposure path whatever marker value lineCountB
        // holds.
        request.realGainB = 0.0f;
        auto result = markerFilled<ExposureCalcResult>();
        ASSERT_EQ(calculate(&result, &request), 1);
        EXPECT_EQ(result.analogGainCode, c.analogCode);
        EXPECT_EQ(bitsOf(result.analogRealGain), bitsOf(c.analogReal));
        EXPECT_EQ(result.digitalGainCode, c.digitalCode);
        EXPECT_EQ(bitsOf(result.digitalRealGain), bitsOf(c.digitalReal));
        EXPECT_EQ(bitsOf(result.ispDigitalGain), bitsOf(c.isp));
        EXPECT_EQ(result.lineCount, 1234u);
        // The single-exposure path writes +0 to +12, +48 and +52 only.
        for (const void* untouched : std::initializer_list<const void*>{
                     &result.analogRealGainC, &result.gainCodeC, &result.digitalRealGainC,
                     &result.digitalGainCodeC, &result.analogRealGainB, &result.analogGainCodeB,
                     &result.digitalRealGainB, &result.digitalGainCodeB, &result.lineCountC,
                     &result.lineCountB}) {
            EXPECT_TRUE(isMarkerWord(untouched));
        }
    }
}

struct TripleCase {
    float gainA, gainB, gainC;
    uint32_t analogCode;
    float analogReal;
    uint32_t codeA;
    float realA;
    uint32_t codeB;
    float realB;
    uint32_t codeC;
    float realC;
};

// Gain C alone sets the analog part, and each exposure's digital gain is its own gain divided by
// that. In the first row C is 1.5, code 48, so A gets 8 / 1.5 = 5.333, cut to 1365 / 256 =
// 5.33203125, and C itself gets 1.0. In the second row C is capped at 16, so B falls to 2 / 16 =
// 0.125. In the last row A would need 300 / 4 = 75 and stops at 16.
const TripleCase kTripleCases[] = {
        {8.0f, 2.0f, 1.5f, 48, 1.5f, 1365, 5.33203125f, 341, 1.33203125f, 256, 1.0f},
        {8.0f, 2.0f, 20.0f, 512, 16.0f, 128, 0.5f, 32, 0.125f, 320, 1.25f},
        {300.0f, 40.0f, 4.0f, 128, 4.0f, 4096, 16.0f, 2560, 10.0f, 256, 1.0f},
};

TEST_F(VarnikExposure, ThreeExposuresShareTheAnalogGainOfC) {
    for (const TripleCase& c : kTripleCases) {
        SCOPED_TRACE(testing::Message() << c.gainA << ", " << c.gainB << ", " << c.gainC);
        auto request = markerFilled<ExposureCalcRequest>();
        request.realGain = c.gainA;
        request.realGainB = c.gainB;
        request.realGainC = c.gainC;
        request.lineCount = 100;
        request.lineCountB = 200;
        request.lineCountC = 300;
        auto result = markerFilled<ExposureCalcResult>();
        ASSERT_EQ(calculate(&result, &request), 1);
        for (uint32_t code : {result.analogGainCode, result.gainCodeC, result.analogGainCodeB}) {
            EXPECT_EQ(code, c.analogCode);
        }
        for (float real : {result.analogRealGain, result.analogRealGainC, result.analogRealGainB}) {
            EXPECT_EQ(bitsOf(real), bitsOf(c.analogReal));
        }
        EXPECT_EQ(result.digitalGainCode, c.codeA);
        EXPECT_EQ(bitsOf(result.digitalRealGain), bitsOf(c.realA));
        EXPECT_EQ(result.digitalGainCodeB, c.codeB);
        EXPECT_EQ(bitsOf(result.digitalRealGainB), bitsOf(c.realB));
        EXPECT_EQ(result.digitalGainCodeC, c.codeC);
        EXPECT_EQ(bitsOf(result.digitalRealGainC), bitsOf(c.realC));
        // With three exposures the ISP gain stays exactly 1.0, even where cutting or clamping a
        // code lost part of the gain. The single-exposure path would pass such a remainder on.
        EXPECT_EQ(bitsOf(result.ispDigitalGain), bitsOf(1.0f));
        // Three different line counts, so a value copied to the wrong exposure is noticed.
        EXPECT_EQ(result.lineCount, 100u);
        EXPECT_EQ(result.lineCountB, 200u);
        EXPECT_EQ(result.lineCountC, 300u);
    }
}

// Three exposures need both a realGainB that differs from zero and a lineCountB that is not 0.
// Negative zero compares equal to zero, whereas NaN compares unequal to everything and so takes
// the three-exposure path.
TEST_F(VarnikExposure, PathSelection) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct PathCase {
        const char* name;
        float gainB;
        uint32_t lineCountB;
        bool threeExposures;
    } cases[] = {
            {"gainB 2 with lineCountB 0", 2.0f, 0, false},
            {"gainB -0.0 counts as zero", -0.0f, 50, false},
            {"gainB +0.0", 0.0f, 50, false},
            {"gainB NaN counts as non-zero", nan, 50, true},
            {"gainB 2 with lineCountB 1", 2.0f, 1, true},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = markerFilled<ExposureCalcRequest>();
        request.realGain = 8.0f;
        request.realGainB = c.gainB;
        request.lineCountB = c.lineCountB;
        request.realGainC = 2.0f;
        auto result = markerFilled<ExposureCalcResult>();
        ASSERT_EQ(calculate(&result, &request), 1);
        // gainCodeC and lineCountB are written by the three-exposure path only, so a lost marker
        // tells which path ran.
        EXPECT_EQ(!isMarkerWord(&result.gainCodeC), c.threeExposures);
        EXPECT_EQ(!isMarkerWord(&result.lineCountB), c.threeExposures);
        if (c.threeExposures) {
            // 2.0 * 32 = 64 from gain C, against 8.0 * 32 = 256 below; the analog code confirms
            // which gain was used.
            EXPECT_EQ(result.analogGainCode, 64u);  // from realGainC 2.0
        } else {
            EXPECT_EQ(result.analogGainCode, 256u);  // from realGain 8.0
            EXPECT_TRUE(isMarkerWord(&result.digitalGainCodeB));
        }
    }
}

// A digital code of 0 makes the digital real gain 0, and the ISP gain is then a division by zero
// under floating-point rules: 0 / 0 is NaN, 0.003 / 0 is +inf and -2 / 0 is -inf. Zero, tiny and
// negative gains still get the lowest analog code, 32. NaN gets through the clamp and ends as
// analog code 0.
TEST_F(VarnikExposure, DegenerateGainsFollowTheArithmetic) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct DegenerateCase {
        const char* name;
        float gain;
        uint32_t analogCode;
        float analogReal;
        uint32_t digitalCode;
        float isp;  // NaN means "not a number"
    } cases[] = {
            {"zero gives 0/0", 0.0f, 32, 1.0f, 0, nan},
            {"below 1/256 gives +inf", 0.003f, 32, 1.0f, 0, inf},
            {"negative gives -inf", -2.0f, 32, 1.0f, 0, -inf},
            {"NaN passes the clamp", nan, 0, 0.0f, 0, nan},
    };
    for (const DegenerateCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = markerFilled<ExposureCalcRequest>();
        request.realGain = c.gain;
        request.realGainB = 0.0f;
        auto result = markerFilled<ExposureCalcResult>();
        ASSERT_EQ(calculate(&result, &request), 1);
        EXPECT_EQ(result.analogGainCode, c.analogCode);
        EXPECT_EQ(bitsOf(result.analogRealGain), bitsOf(c.analogReal));
        EXPECT_EQ(result.digitalGainCode, c.digitalCode);
        EXPECT_EQ(bitsOf(result.digitalRealGain), bitsOf(0.0f));
        // NaN is unequal even to itself, so it needs isnan(); the infinities compare normally.
        if (std::isnan(c.isp)) {
            EXPECT_TRUE(std::isnan(result.ispDigitalGain)) << result.ispDigitalGain;
        } else {
            EXPECT_EQ(result.ispDigitalGain, c.isp);
        }
    }
}

// Unlike the exposure list, this call applies no lower limit: 0 stays 0, and 0xFFFFFFFF passes
// through whole. The second call reuses the result, so it also has to overwrite the earlier value.
TEST_F(VarnikExposure, LineCountsAreCopiedUnchanged) {
    auto request = markerFilled<ExposureCalcRequest>();
    request.realGain = 2.0f;
    request.realGainB = 0.0f;
    request.lineCount = 0;
    auto result = markerFilled<ExposureCalcResult>();
    ASSERT_EQ(calculate(&result, &request), 1);
    EXPECT_EQ(result.lineCount, 0u);
    request.lineCount = 0xFFFFFFFFu;
    ASSERT_EQ(calculate(&result, &request), 1);
    EXPECT_EQ(result.lineCount, 0xFFFFFFFFu);
}

TEST_F(VarnikExposure, NullPointersWriteNothing) {
    auto request = markerFilled<ExposureCalcRequest>();
    request.realGain = 2.0f;
    expectNullPointersWriteNothing(request);
}

}  // namespace
}  // namespace quorlen::test
