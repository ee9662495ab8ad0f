// SPDX-License-Identifier: Apache-2.0
// varnik's table functions at extreme inputs: exact results, untouched words, no crash or UB.
#include <gtest/gtest.h>

#include <initializer_list>

#include "extreme_values.h"

namespace quorlen::test {
namespace {

// The extreme floats and unity. Each row: the analog step of the gain (code and real gain), and
// the digital code of the gain over the analog real gains 0 (a NaN gain C), 1 and 16.
struct GainRow {
    const char* name;
    float gain;
    uint32_t analogCode;
    float analogReal;
    uint32_t digitalOver0, digitalOver1, digitalOver16;
    float singleIsp;  // the single path's residual: gain / (analog x digital real gain)
};

// clang-format off
const GainRow kGains[] = {
        // A NaN passes the ordered clamp and ends as code 0; gain / 0 is infinite for a positive
        // gain (code 4096), NaN for 0 or NaN and -inf for a negative one (code 0).
        // The residual of a digital code 0 is the gain over 0: NaN, or an infinity of its sign.
        {"NaN",      kNaN,       0,   0.0f,  0,    0,    0,    kNaN},
        {"+inf",     kInf,       512, 16.0f, 4096, 4096, 4096, kInf},
        {"-inf",     -kInf,      32,  1.0f,  0,    0,    0,    -kInf},
        {"+0",       0.0f,       32,  1.0f,  0,    0,    0,    kNaN},
        {"-0",       -0.0f,      32,  1.0f,  0,    0,    0,    kNaN},
        {"denormal", kDenormMin, 32,  1.0f,  4096, 0,    0,    kInf},
        {"-1",       -1.0f,      32,  1.0f,  0,    0,    0,    -kInf},
        {"1e30",     1e30f,      512, 16.0f, 4096, 4096, 4096, 1e30f / 256.0f},  // exact
        {"1.0",      1.0f,       32,  1.0f,  4096, 256,  16,   1.0f},
};
// clang-format on

uint32_t digitalOver(const GainRow& row, float analogReal) {
    if (analogReal == 0.0f) {
        return row.digitalOver0;
    }
    return analogReal == 1.0f ? row.digitalOver1 : row.digitalOver16;
}

class BadInputVarnik : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(plugin_.ok()); }
    LoadedPlugin plugin_{"varnik"};
};

// Every combination of extreme gains A, B and C with extreme line counts: the path is chosen by
// realGainB and lineCountB alone, each code is the one its gain gives, the real gains are the
// codes' gains exactly, line counts are copied whatever their value, and the single path leaves
// +16 to +44, +56 and +60 as the host had them.
TEST_F(BadInputVarnik, CalculateExposureAtExtremeGainsAndLineCounts) {
    const CalculateExposureFn calculate = plugin_.table().calculateExposure;
    const std::vector<WordInput> words = extremeWords();
    size_t cases = 0;
    for (const GainRow& a : kGains) {
        for (const GainRow& b : kGains) {
            for (const GainRow& c : kGains) {
                for (const WordInput& lineCountB : words) {
                    const uint32_t lineCount = words[cases % words.size()].value;
                    const uint32_t lineCountC = words[(cases / 3) % words.size()].value;
                    ++cases;
                    SCOPED_TRACE(testing::Message()
                                 << "gains " << a.name << ", " << b.name << ", " << c.name
                                 << ", lineCountB " << lineCountB.name);
                    auto request = markerRecord<ExposureCalcRequest>();
                    request->realGain = a.gain;
                    request->realGainB = b.gain;
                    request->realGainC = c.gain;
                    request->lineCount = lineCount;
                    request->lineCountB = lineCountB.value;
                    request->lineCountC = lineCountC;
                    const ExposureCalcRequest requestBefore = *request;
                    auto result = markerRecord<ExposureCalcResult>();
                    ASSERT_EQ(calculate(result.get(), request.get()), 1);
                    EXPECT_EQ(std::memcmp(request.get(), &requestBefore, sizeof(requestBefore)), 0)
                            << "request written";
                    EXPECT_EQ(result->lineCount, lineCount);

                    // -0.0 counts as zero, NaN as non-zero.
                    const bool threeExposures = b.gain != 0.0f && lineCountB.value != 0;
                    if (!threeExposures) {
                        EXPECT_EQ(result->analogGainCode, a.analogCode);
                        EXPECT_TRUE(sameFloat(result->analogRealGain, a.analogReal));
                        const uint32_t digital = digitalOver(a, a.analogReal);
                        EXPECT_EQ(result->digitalGainCode, digital);
                        EXPECT_TRUE(sameFloat(result->digitalRealGain, digital / 256.0f));
                        EXPECT_TRUE(sameFloat(result->ispDigitalGain, a.singleIsp))
                                << result->ispDigitalGain;
                        for (const void* untouched : std::initializer_list<const void*>{
                                     &result->analogRealGainC, &result->gainCodeC,
                                     &result->digitalRealGainC, &result->digitalGainCodeC,
                                     &result->analogRealGainB, &result->analogGainCodeB,
                                     &result->digitalRealGainB, &result->digitalGainCodeB,
                                     &result->lineCountC, &result->lineCountB}) {
                            EXPECT_TRUE(isMarkerWord(untouched));
                        }
                        continue;
                    }
                    // Three exposures share C's analog gain; no residual.
                    for (uint32_t code :
                         {result->analogGainCode, result->gainCodeC, result->analogGainCodeB}) {
                        EXPECT_EQ(code, c.analogCode);
                    }
                    for (float real : {result->analogRealGain, result->analogRealGainC,
                                       result->analogRealGainB}) {
                        EXPECT_TRUE(sameFloat(real, c.analogReal));
                    }
                    const struct {
                        uint32_t code;
                        float real;
                        const GainRow& row;
                    } digitals[] = {
                            {result->digitalGainCode, result->digitalRealGain, a},
                            {result->digitalGainCodeB, result->digitalRealGainB, b},
                            {result->digitalGainCodeC, result->digitalRealGainC, c},
                    };
                    for (const auto& d : digitals) {
                        const uint32_t expected = digitalOver(d.row, c.analogReal);
                        EXPECT_EQ(d.code, expected) << d.row.name;
                        EXPECT_TRUE(sameFloat(d.real, expected / 256.0f)) << d.row.name;
                    }
                    EXPECT_EQ(bitsOf(result->ispDigitalGain), bitsOf(1.0f));
                    EXPECT_EQ(result->lineCountB, lineCountB.value);
                    EXPECT_EQ(result->lineCountC, lineCountC);
                }
            }
        }
    }
    RecordProperty("cases", static_cast<int>(cases));
}

}  // namespace
}  // namespace quorlen::test
