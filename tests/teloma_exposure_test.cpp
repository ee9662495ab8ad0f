// SPDX-License-Identifier: Apache-2.0
// teloma's CalculateExposure through the plug-in's table: cap by mode, sharing, compensation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "test_plugins.h"

namespace quorlen::test {
namespace {

class TelomaExposure : public ExposureTest {
  protected:
    TelomaExposure() : ExposureTest("teloma") {}
};

// The result words teloma never writes: exposure B, C's real gains and C's second code.
void expectUntouchedResultWords(const ExposureCalcResult& result) {
    for (const void* word : std::initializer_list<const void*>{
                 &result.analogRealGainC, &result.digitalRealGainC, &result.digitalGainCodeC,
                 &result.analogRealGainB, &result.analogGainCodeB, &result.digitalRealGainB,
                 &result.digitalGainCodeB, &result.lineCountB}) {
        EXPECT_TRUE(isMarkerWord(word));
    }
}

// Real gains are compared bit for bit: the literals are the single-precision results.
struct GainCase {
    const char* name;
    float gain;
    float gainC;  // 0.0: C as A
    uint32_t mode;
    uint32_t analogCode;
    float analogReal;
    uint32_t digitalCode;
    float digitalReal;
    uint32_t codeC;
    float isp;
};

const GainCase kGainCases[] = {
        {"unity", 1.0f, 0.0f, 1, 32, 1.0f, 256, 1.0f, 256, 1.0f},
        {"1.03 compensates the truncated analog fraction", 1.03f, 0.0f, 1, 32, 1.0f, 263,
         1.02734375f, 263, 1.00258553f},
        {"40 in mode 0 caps analog at 16", 40.0f, 0.0f, 0, 512, 16.0f, 640, 2.5f, 640, 1.0f},
        {"40 in mode 1 caps analog at 32", 40.0f, 0.0f, 1, 1024, 32.0f, 320, 1.25f, 320, 1.0f},
        {"mode 8 as mode 1", 40.0f, 0.0f, 8, 1024, 32.0f, 320, 1.25f, 320, 1.0f},
        {"mode 10 as mode 1", 40.0f, 0.0f, 10, 1024, 32.0f, 320, 1.25f, 320, 1.0f},
        {"A smaller: C moves its excess to digital", 8.0f, 40.0f, 0, 256, 8.0f, 256, 1.0f, 1280,
         1.0f},
        {"C smaller: A moves its excess to digital", 40.0f, 8.0f, 0, 256, 8.0f, 1280, 5.0f, 256,
         1.0f},
        {"1000 limits the digital code to 0xFFF", 1000.0f, 0.0f, 1, 1024, 32.0f, 4095, 15.99609375f,
         4095, 1.95360196f},
        {"0.5 floored at unity, residual raised to 1.0", 0.5f, 0.0f, 6, 32, 1.0f, 256, 1.0f, 256,
         1.0f},
        // The product a x raw rounded in single precision lands on the next whole code; formed
        // in double it would give 755 for A and 2975 for C.
        {"single-precision product, A", 5.54f, 1.89f, 1, 60, 1.875f, 756, 2.953125f, 258,
         1.00052202f},
        {"single-precision product, C", 3.1f, 35.97f, 1, 99, 3.09375f, 256, 1.0f, 2976,
         1.00202012f},
        // The ratio of the analog parts is rounded before it scales the digital part; scaling
        // first and dividing after gives 894 for C and 896 for A.
        {"ratio first, C", 6.4f, 22.3f, 0, 204, 6.375f, 257, 1.00390625f, 895, 1.00001526f},
        {"ratio first, A", 52.57f, 15.02f, 1, 480, 15.0f, 897, 3.50390625f, 256, 1.00021696f},
        {"both split, C smaller, mode 0", 38.21f, 12.61f, 0, 403, 12.59375f, 776, 3.03125f, 256,
         1.00092196f},
};

TEST_F(TelomaExposure, SplitsSharesAndCompensates) {
    for (const GainCase& c : kGainCases) {
        SCOPED_TRACE(c.name);
        auto request = markerFilled<ExposureCalcRequest>();
        request.realGain = c.gain;
        request.realGainC = c.gainC;
        request.sensorModeIndex = c.mode;
        request.lineCount = 1234;
        request.lineCountC = 567;
        auto result = markerFilled<ExposureCalcResult>();
        ASSERT_EQ(calculate(&result, &request), 1);
        EXPECT_EQ(result.analogGainCode, c.analogCode);
        EXPECT_EQ(bitsOf(result.analogRealGain), bitsOf(c.analogReal));
        EXPECT_EQ(result.digitalGainCode, c.digitalCode);
        EXPECT_EQ(bitsOf(result.digitalRealGain), bitsOf(c.digitalReal));
        EXPECT_EQ(result.gainCodeC, c.codeC);
        EXPECT_EQ(bitsOf(result.ispDigitalGain), bitsOf(c.isp));
        EXPECT_EQ(result.lineCount, 1234u);
        EXPECT_EQ(result.lineCountC, 567u);
        expectUntouchedResultWords(result);
        // realGainC 0 is replaced by realGain; a non-zero one is left as it was.
        EXPECT_EQ(bitsOf(request.realGainC), bitsOf(c.gainC == 0.0f ? c.gain : c.gainC));
        EXPECT_EQ(bitsOf(request.realGain), bitsOf(c.gain));
        EXPECT_TRUE(isMarkerWord(&request.realGainB));
        EXPECT_TRUE(isMarkerWord(&request.lineCountB));
    }
}

TEST_F(TelomaExposure, AnalogCapIsSixteenInModesZeroSixSevenOnly) {
    for (uint32_t mode : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 31u, 32u, 38u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        const bool lowCap = mode == 0 || mode == 6 || mode == 7;
        auto request = markerFilled<ExposureCalcRequest>();
        request.realGain = 64.0f;
        request.realGainC = 0.0f;
        request.sensorModeIndex = mode;
        auto result = markerFilled<ExposureCalcResult>();
        ASSERT_EQ(calculate(&result, &request), 1);
        EXPECT_EQ(result.analogGainCode, lowCap ? 0x200u : 0x400u);
        EXPECT_EQ(result.digitalGainCode, lowCap ? 1024u : 512u);
        EXPECT_EQ(request.sensorModeIndex, mode);
    }
}

TEST_F(TelomaExposure, ZeroGainCOfEitherSignTakesA) {
    for (float zero : {0.0f, -0.0f}) {
        SCOPED_TRACE(testing::Message() << "realGainC bits " << std::hex << bitsOf(zero));
        auto request = markerFilled<ExposureCalcRequest>();
        request.realGain = 3.0f;
        request.realGainC = zero;
        request.sensorModeIndex = 1;
        auto result = markerFilled<ExposureCalcResult>();
        ASSERT_EQ(calculate(&result, &request), 1);
        EXPECT_EQ(bitsOf(request.realGainC), bitsOf(3.0f));
        EXPECT_EQ(result.analogGainCode, 96u);
        EXPECT_EQ(result.gainCodeC, result.digitalGainCode);
    }
}

// Gains that are not real multipliers: the split floors them at unity and the residual is never
// below 1.0. A NaN floors to unity too, and a NaN residual is reported as 1.0.
TEST_F(TelomaExposure, DegenerateGainsFloorAtUnity) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct DegenerateCase {
        const char* name;
        float gain;
        uint32_t analogCode;
        uint32_t digitalCode;
        float isp;
    } cases[] = {
            {"zero", 0.0f, 32, 256, 1.0f},
            {"negative", -2.0f, 32, 256, 1.0f},
            {"NaN", nan, 32, 256, 1.0f},
            {"+inf saturates the digital code", inf, 1024, 4095, inf},
    };
    for (const DegenerateCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = markerFilled<ExposureCalcRequest>();
        request.realGain = c.gain;
        request.realGainC = 0.0f;
        request.sensorModeIndex = 1;
        auto result = markerFilled<ExposureCalcResult>();
        ASSERT_EQ(calculate(&result, &request), 1);
        EXPECT_EQ(result.analogGainCode, c.analogCode);
        EXPECT_EQ(result.digitalGainCode, c.digitalCode);
        EXPECT_EQ(result.gainCodeC, c.digitalCode);
        EXPECT_EQ(bitsOf(result.ispDigitalGain), bitsOf(c.isp));
        EXPECT_EQ(bitsOf(request.realGainC), bitsOf(c.gain));
    }
}

TEST_F(TelomaExposure, NullPointersWriteNothing) {
    auto request = markerFilled<ExposureCalcRequest>();
    request.realGain = 2.0f;
    request.realGainC = 0.0f;  // would be written back by a call that went ahead
    expectNullPointersWriteNothing(request);
}

}  // namespace
}  // namespace quorlen::test
