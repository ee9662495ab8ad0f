// SPDX-License-Identifier: Apache-2.0
// brisca's CalculateExposure through the plug-in's table: codes, real gains, residual, edge gains.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <limits>

#include "test_plugins.h"

namespace quorlen::test {
namespace {

// Checks how brisca splits one requested gain into an analog code, a digital code and a residual
// for the ISP. The tests fill the structures with markers, set the fields that matter and go
// through calculate, so a field left alone can be told from one that was written. A table pins
// exact outputs, a second test feeds the resulting gains back in, and the last two cover which
// inputs count and what null pointers do.
class BriscaExposure : public ExposureTest {
  protected:
    BriscaExposure() : ExposureTest("brisca") {}
};

// Real gains are compared bit for bit: the literals are the single-precision results.
struct ExposureCase {
    const char* name;
    float gain;
    // Sixteenths above 1.0, cut down to a whole step and held between 0 and 240: 15.9 gives (15.9
    // - 1) * 16 = 238.4, so code 238 and a real gain of 1 + 238 / 16 = 15.875.
    uint32_t analogCode;
    float analogReal;
    // Steps of 1/512 of what the analog gain leaves: 17.0 / 16.0 = 1.0625 gives code 544. The top
    // code 0x1FFF stands for 8191 / 512 = 15.998046875.
    uint32_t digitalCode;
    float digitalReal;
    // The request divided by both real gains: 1000 / (16 * 15.998046875) is about 3.9067.
    float isp;
};

// Serves as input and as expected residual, since infinity divided by the capped, finite gains is
// still infinity.
const float kInf = std::numeric_limits<float>::infinity();

const ExposureCase kExposureCases[] = {
        {"unity", 1.0f, 0, 1.0f, 512, 1.0f, 1.0f},
        {"1.03: analog 0.48 truncated", 1.03f, 0, 1.0f, 527, 1.029296875f, 1.00068307f},
        {"2.5: analog only", 2.5f, 24, 2.5f, 512, 1.0f, 1.0f},
        {"15.9: 238.4 and 512.8 truncated", 15.9f, 238, 15.875f, 512, 1.0f, 1.00157475f},
        {"16: analog ceiling", 16.0f, 240, 16.0f, 512, 1.0f, 1.0f},
        {"17: digital takes the rest", 17.0f, 240, 16.0f, 544, 1.0625f, 1.0f},
        {"100: integer 6, fraction 128", 100.0f, 240, 16.0f, 3200, 6.25f, 1.0f},
        {"255.99: largest code", 255.99f, 240, 16.0f, 0x1FFF, 15.998046875f, 1.00008309f},
        {"0.5: digital below unity", 0.5f, 0, 1.0f, 256, 0.5f, 1.0f},
        {"0.002: smallest code 1", 0.002f, 0, 1.0f, 1, 0.001953125f, 1.02400005f},
        // A digital gain of 16.0 does not fit 13 bits: it is sent as 0x1FFF.
        {"256: digital 16.0 coded 0x1FFF", 256.0f, 240, 16.0f, 0x1FFF, 15.998046875f, 1.00012207f},
        {"1000: rest to the ISP", 1000.0f, 240, 16.0f, 0x1FFF, 15.998046875f, 3.90672684f},
        {"+inf: the residual stays the arithmetic's", kInf, 240, 16.0f, 0x1FFF, 15.998046875f,
         kInf},
        // Digital code 0 would divide by zero: the ISP gets unity.
        {"0: digital code 0", 0.0f, 0, 1.0f, 0, 0.0f, 1.0f},
        {"1e-4: below 1/512", 1e-4f, 0, 1.0f, 0, 0.0f, 1.0f},
        {"-1: negative", -1.0f, 0, 1.0f, 0, 0.0f, 1.0f},
        {"NaN: codes 0", std::numeric_limits<float>::quiet_NaN(), 0, 1.0f, 0, 0.0f, 1.0f},
};

TEST_F(BriscaExposure, SplitsGainIntoCodesAndResidual) {
    for (const ExposureCase& c : kExposureCases) {
        SCOPED_TRACE(c.name);
        auto request = markerFilled<ExposureCalcRequest>();
        request.realGain = c.gain;
        request.lineCount = 1234;
        auto result = markerFilled<ExposureCalcResult>();
        // Fatal, because the fields below mean nothing after a failed call; it ends the test, so
        // later cases do not run.
        ASSERT_EQ(calculate(&result, &request), 1);
        EXPECT_EQ(result.analogGainCode, c.analogCode);
        EXPECT_EQ(bitsOf(result.analogRealGain), bitsOf(c.analogReal));
        EXPECT_EQ(result.digitalGainCode, c.digitalCode);
        EXPECT_EQ(bitsOf(result.digitalRealGain), bitsOf(c.digitalReal));
        // The float is streamed too, since a mismatch would otherwise show only bit patterns.
        EXPECT_EQ(bitsOf(result.ispDigitalGain), bitsOf(c.isp)) << result.ispDigitalGain;
        EXPECT_EQ(result.lineCount, 1234u);
        // Only +0 to +12, +48 and +52 are brisca's.
        for (const void* untouched : std::initializer_list<const void*>{
                     &result.analogRealGainC, &result.gainCodeC, &result.digitalRealGainC,
                     &result.digitalGainCodeC, &result.analogRealGainB, &result.analogGainCodeB,
                     &result.digitalRealGainB, &result.digitalGainCodeB, &result.lineCountC,
                     &result.lineCountB}) {
            EXPECT_TRUE(isMarkerWord(untouched));
        }
    }
}

// Every code fits the 13 register bits, and converting its gain again gives the same code.
TEST_F(BriscaExposure, DigitalCodeRoundTripsAndFitsThirteenBits) {
    for (float gain : {0.75f, 1.5f, 3.3f, 7.77f, 18.5f, 99.9f, 200.0f, 255.0f, 256.0f, 4096.0f}) {
        SCOPED_TRACE(testing::Message() << "realGain " << gain);
        auto request = markerFilled<ExposureCalcRequest>();
        request.realGain = gain;
        auto result = markerFilled<ExposureCalcResult>();
        ASSERT_EQ(calculate(&result, &request), 1);
        EXPECT_LE(result.digitalGainCode, 0x1FFFu);
        // Both codes are cut downwards, so the product of their gains cannot exceed the request.
        EXPECT_LE(result.analogRealGain * result.digitalRealGain, gain);
        // Positive floats sort in the same order as their bit patterns, so this asks for a
        // residual of at least 1.0.
        EXPECT_GE(bitsOf(result.ispDigitalGain), bitsOf(1.0f));

        auto again = markerFilled<ExposureCalcRequest>();
        // For 3.3 the codes are 36 and 519, so 3.25 * 1.013671875 = 3.294433594 goes back in. The
        // product needs at most 22 significant bits and is exact in a float, so dividing by 3.25
        // returns precisely 519 steps and truncation loses none.
        again.realGain = result.analogRealGain * result.digitalRealGain;
        auto second = markerFilled<ExposureCalcResult>();
        ASSERT_EQ(calculate(&second, &again), 1);
        EXPECT_EQ(second.analogGainCode, result.analogGainCode);
        EXPECT_EQ(second.digitalGainCode, result.digitalGainCode);
    }
}

TEST_F(BriscaExposure, ReadsOnlyGainAndLineCount) {
    auto request = markerFilled<ExposureCalcRequest>();
    request.realGain = 2.0f;
    request.lineCount = 0xFFFFFFFFu;
    const auto requestBefore = request;
    auto result = markerFilled<ExposureCalcResult>();
    ASSERT_EQ(calculate(&result, &request), 1);
    EXPECT_EQ(result.lineCount, 0xFFFFFFFFu);
    EXPECT_EQ(result.analogGainCode, 16u);
    EXPECT_EQ(std::memcmp(&request, &requestBefore, sizeof(request)), 0);

    // Other exposures' fields of the request change nothing.
    request.realGainB = 8.0f;
    request.lineCountB = 100;
    request.realGainC = 4.0f;
    request.sensorModeIndex = 2;
    auto other = markerFilled<ExposureCalcResult>();
    ASSERT_EQ(calculate(&other, &request), 1);
    // Both results started from the same markers, so comparing all the bytes also covers the
    // fields the call leaves alone.
    EXPECT_EQ(std::memcmp(&other, &result, sizeof(result)), 0);
}

TEST_F(BriscaExposure, NullPointersWriteNothing) {
    auto request = markerFilled<ExposureCalcRequest>();
    request.realGain = 2.0f;
    expectNullPointersWriteNothing(request);
}

}  // namespace
}  // namespace quorlen::test
