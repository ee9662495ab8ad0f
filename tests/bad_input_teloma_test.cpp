// SPDX-License-Identifier: Apache-2.0
// teloma's table functions at extreme inputs: exact results, untouched words, no crash or UB.
#include <gtest/gtest.h>

#include <initializer_list>

#include "extreme_values.h"
#include "list_records.h"

namespace quorlen::test {
namespace {

constexpr float kLargestDigitalGain = 15.99609375f;  // code 0xFFF

// Every gain below unity, NaN included, is floored to 1.0 before the split; a gain far above the
// cap saturates the digital code at 0xFFF. Columns: cap 16 (modes 0, 6, 7) and cap 32.
struct GainRow {
    const char* name;
    float gain;
    uint32_t analog16, digital16;
    float isp16;
    uint32_t analog32, digital32;
    float isp32;
};

// clang-format off
const GainRow kGains[] = {
        {"NaN",      kNaN,       32,  256,  1.0f, 32,   256,  1.0f},
        {"+inf",     kInf,       512, 4095, kInf, 1024, 4095, kInf},
        {"-inf",     -kInf,      32,  256,  1.0f, 32,   256,  1.0f},
        {"+0",       0.0f,       32,  256,  1.0f, 32,   256,  1.0f},
        {"-0",       -0.0f,      32,  256,  1.0f, 32,   256,  1.0f},
        {"denormal", kDenormMin, 32,  256,  1.0f, 32,   256,  1.0f},
        {"-1",       -1.0f,      32,  256,  1.0f, 32,   256,  1.0f},
        {"1e30",     1e30f,      512, 4095, 1e30f / (kLargestDigitalGain * 16.0f),
                                 1024, 4095, 1e30f / (kLargestDigitalGain * 32.0f)},
        {"1.0",      1.0f,       32,  256,  1.0f, 32,   256,  1.0f},
};
// clang-format on

bool lowCapMode(uint32_t mode) {
    return mode == 0 || mode == 6 || mode == 7;
}

class BadInputTeloma : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(plugin_.ok()); }
    LoadedPlugin plugin_{"teloma"};
};

// Every pair of extreme gains A and C in every kind of mode word: codes within their ranges, real
// gains exactly the codes' gains, a residual of at least 1.0 and never NaN, C's gain written back
// only when it was zero, and the exact table whenever C takes A's gain.
TEST_F(BadInputTeloma, CalculateExposureAtExtremeGainsAndModes) {
    const CalculateExposureFn calculate = plugin_.table().calculateExposure;
    const std::vector<WordInput> words = extremeWords();
    int cases = 0;
    for (const WordInput& mode : extremeWords({6, 7, 8, 31, 32, 33})) {
        const bool lowCap = lowCapMode(mode.value);
        const uint32_t analogCodeMax = lowCap ? 0x200 : 0x400;
        for (const GainRow& a : kGains) {
            for (const GainRow& c : kGains) {
                const uint32_t lineCount = words[cases % words.size()].value;
                const uint32_t lineCountC = words[(cases / 2) % words.size()].value;
                ++cases;
                SCOPED_TRACE(testing::Message()
                             << "mode " << mode.name << ", gains " << a.name << ", " << c.name);
                auto request = markerRecord<ExposureCalcRequest>();
                request->realGain = a.gain;
                request->realGainC = c.gain;
                request->sensorModeIndex = mode.value;
                request->lineCount = lineCount;
                request->lineCountC = lineCountC;
                ExposureCalcRequest requestAfter = *request;
                const bool cTakesA = c.gain == 0.0f;
                if (cTakesA) {
                    requestAfter.realGainC = a.gain;
                }
                auto result = markerRecord<ExposureCalcResult>();
                ASSERT_EQ(calculate(result.get(), request.get()), 1);
                EXPECT_EQ(std::memcmp(request.get(), &requestAfter, sizeof(requestAfter)), 0)
                        << "only a zero realGainC is written back";

                EXPECT_GE(result->analogGainCode, 32u);
                EXPECT_LE(result->analogGainCode, analogCodeMax);
                EXPECT_EQ(bitsOf(result->analogRealGain),
                          bitsOf(static_cast<float>(result->analogGainCode) / 32.0f));
                for (uint32_t code : {result->digitalGainCode, result->gainCodeC}) {
                    EXPECT_GE(code, 256u);
                    EXPECT_LE(code, 0xFFFu);
                }
                EXPECT_EQ(bitsOf(result->digitalRealGain),
                          bitsOf(static_cast<float>(result->digitalGainCode) / 256.0f));
                EXPECT_GE(result->ispDigitalGain, 1.0f) << result->ispDigitalGain;
                EXPECT_EQ(result->lineCount, lineCount);
                EXPECT_EQ(result->lineCountC, lineCountC);
                for (const void* untouched : std::initializer_list<const void*>{
                             &result->analogRealGainC, &result->digitalRealGainC,
                             &result->digitalGainCodeC, &result->analogRealGainB,
                             &result->analogGainCodeB, &result->digitalRealGainB,
                             &result->digitalGainCodeB, &result->lineCountB}) {
                    EXPECT_TRUE(isMarkerWord(untouched));
                }
                if (cTakesA) {
                    EXPECT_EQ(result->analogGainCode, lowCap ? a.analog16 : a.analog32);
                    EXPECT_EQ(result->digitalGainCode, lowCap ? a.digital16 : a.digital32);
                    EXPECT_EQ(result->gainCodeC, result->digitalGainCode);
                    EXPECT_TRUE(sameFloat(result->ispDigitalGain, lowCap ? a.isp16 : a.isp32))
                            << result->ispDigitalGain;
                }
            }
        }
    }
    RecordProperty("cases", cases);
}

// Every extreme gain in every channel: NaN, negative, zero and denormal give 0, infinities and
// 1e30 saturate at 0xFFFFFFFF; three entries, nothing past them.
TEST_F(BadInputTeloma, WhiteBalanceAtExtremeGains) {
    const FillAutoWhiteBalanceSettingsFn fill = plugin_.table().fillAutoWhiteBalanceSettings;
    auto codeOf = [](float gain) -> uint32_t {
        if (gain == 1.0f) {
            return 0x100;
        }
        return gain == kInf || gain == 1e30f ? 0xFFFFFFFF : 0;
    };
    int cases = 0;
    for (const GainRow& g0 : kGains) {
        for (const GainRow& g1 : kGains) {
            for (const GainRow& g2 : kGains) {
                SCOPED_TRACE(testing::Message()
                             << "gains " << g0.name << ", " << g1.name << ", " << g2.name);
                auto list = markerRecord<RegisterSettingList>();
                ASSERT_EQ(fill(list.get(), g0.gain, g1.gain, g2.gain), 1);
                ++cases;
                ASSERT_EQ(list->count, 3u);
                const ExpectedWrite writes[] = {{0x0D82, codeOf(g0.gain)},
                                                {0x0D84, codeOf(g1.gain)},
                                                {0x0D86, codeOf(g2.gain)}};
                expectGeneratedWrites(*list, 0, writes, 2);
                EXPECT_TRUE(entriesUntouchedFrom(*list, 3));
            }
        }
    }
    RecordProperty("cases", cases);
}

constexpr uint32_t kExposureWrites = 15;
constexpr uint32_t kLineCountLimit = 65531;
constexpr uint32_t kFrameLengthLimit = 65535;
constexpr uint32_t kHostFrameLengthMode = 10;

// Records for one FillExposureSettings call: one pre- and one post-setting, two exposures, codes
// and line counts of more than one byte.
struct TelomaListRecords : ListRecords {
    TelomaListRecords() : ListRecords(1, 2) {
        map->preSettingCount = 1;
        map->postSettingCount = 1;
        map->coarseIntegrationTimeAddr = 0x0202;
        map->globalGainAddr = 0x0204;
        request->analogGainCode = 0x0123;
        request->digitalGainCode = 0x0456;
        request->gainCodeC = 0x0789;
        request->lineCount = 1000;
        request->lineCountC = 300;
        request->frameLengthLines = 5000;
        request->snapLineCount = 0;
        request->snapLineCountC = 0;
        request->requestedFrameLengthLines = 0;
        request->frameLengthMode = 0;
        request->hdrEnabled = 1;
    }
};

// Halvings of value while it is at or above limit form a minimal count: after them the value is
// below the limit (or eleven were taken), and one fewer would not have been enough.
void expectHalvings(uint32_t value, uint32_t shift, uint32_t limit, const char* what) {
    SCOPED_TRACE(what);
    EXPECT_LE(shift, 11u);
    if (shift < 11) {
        EXPECT_LT(value >> shift, limit);
    }
    if (shift > 0) {
        EXPECT_GE(value >> (shift - 1), limit);
    }
}

// Calls FillExposureSettings and checks everything the list and the request must satisfy for
// the inputs `records` held before the call: the path's adjustments, the fifteen byte writes of
// the adjusted request, the clamped settings copies, the count and the untouched rest.
void fillAndCheck(FillExposureSettingsFn fill, TelomaListRecords& records) {
    ExposureSettingsRequest& request = *records.request;
    const ExposureSettingsRequest before = request;
    const SensorRegisterMap mapBefore = *records.map;
    const RegisterSettingList& list = *records.list;
    ASSERT_EQ(fill(records.list.get(), &request), 1);
    EXPECT_EQ(std::memcmp(records.map.get(), &mapBefore, sizeof(mapBefore)), 0) << "map written";

    const uint32_t pre = expectSettingsFrame(list, mapBefore, kExposureWrites);

    // The request: only the four adjusted fields may change.
    ExposureSettingsRequest expectedRest = request;
    expectedRest.lineCount = before.lineCount;
    expectedRest.frameLengthLines = before.frameLengthLines;
    expectedRest.gainCodeC = before.gainCodeC;
    expectedRest.lineCountC = before.lineCountC;
    EXPECT_EQ(std::memcmp(&expectedRest, &before, sizeof(before)), 0) << "other request words";

    const RegisterSetting* writes = &list.entries[pre];
    const uint32_t frameShift = writes[0].registerData;
    const uint32_t lineShift = writes[1].registerData;
    EXPECT_EQ(writes[2].registerData, lineShift);
    const uint32_t lines = before.lineCount < 4 ? 4 : before.lineCount;
    const bool hostFrameLength = before.frameLengthMode == kHostFrameLengthMode;
    uint32_t expectedC = before.lineCountC;
    if (lines > kLineCountLimit && !hostFrameLength) {
        SCOPED_TRACE("automatic shift");
        EXPECT_EQ(frameShift, lineShift);
        EXPECT_GE(lineShift, 1u);
        expectHalvings(lines, lineShift, kLineCountLimit, "line count");
        EXPECT_EQ(request.lineCount, lines >> lineShift);
        EXPECT_EQ(request.frameLengthLines, (lines >> lineShift) + 4);
        expectedC = before.lineCountC >> lineShift;
    } else if (hostFrameLength && before.requestedFrameLengthLines >= 1) {
        SCOPED_TRACE("host frame length");
        const uint32_t requested = static_cast<uint32_t>(before.requestedFrameLengthLines);
        const uint32_t minimum = lines > UINT32_MAX - 4 ? UINT32_MAX : lines + 4;
        const uint32_t frameLength = requested > minimum ? requested : minimum;
        expectHalvings(lines, lineShift, kLineCountLimit, "line count");
        expectHalvings(frameLength, frameShift, kFrameLengthLimit, "frame length");
        EXPECT_EQ(request.lineCount, lines >> lineShift);
        EXPECT_EQ(request.frameLengthLines, frameLength >> frameShift);
        expectedC = lines >> lineShift;
    } else {
        SCOPED_TRACE("no shift");
        EXPECT_EQ(frameShift, 0u);
        EXPECT_EQ(lineShift, 0u);
        EXPECT_EQ(request.frameLengthLines, before.frameLengthLines);
        const int32_t difference =
                static_cast<int32_t>(lines - static_cast<uint32_t>(before.snapLineCount));
        const bool snaps = before.snapLineCount >= 1 && before.snapLineCountC >= 1 &&
                           difference >= -19 && difference <= 19;
        EXPECT_EQ(request.lineCount, snaps ? static_cast<uint32_t>(before.snapLineCount) : lines);
        if (snaps) {
            expectedC = static_cast<uint32_t>(before.snapLineCountC);
        }
    }
    if (before.hdrEnabled == 0) {
        EXPECT_EQ(request.lineCountC, request.lineCount);
        EXPECT_EQ(request.gainCodeC, request.digitalGainCode);
    } else {
        EXPECT_EQ(request.lineCountC, expectedC);
        EXPECT_EQ(request.gainCodeC, before.gainCodeC);
    }

    // The fifteen writes carry the request as the host now sees it.
    auto hi = [](uint32_t value) { return (value >> 8) & 0xFF; };
    auto lo = [](uint32_t value) { return value & 0xFF; };
    const uint32_t coarse = mapBefore.coarseIntegrationTimeAddr;
    const uint32_t global = mapBefore.globalGainAddr;
    const ExpectedWrite expected[kExposureWrites] = {
            {0x0702, frameShift},
            {0x0704, lineShift},
            {0x0705, lineShift},
            {0x0340, hi(request.frameLengthLines)},
            {0x0341, lo(request.frameLengthLines)},
            {coarse, hi(request.lineCountC)},
            {coarse + 1, lo(request.lineCountC)},
            {0x0226, hi(request.lineCount)},
            {0x0227, lo(request.lineCount)},
            {global, hi(request.analogGainCode)},
            {global + 1, lo(request.analogGainCode)},
            {0x020E, hi(request.gainCodeC)},
            {0x020F, lo(request.gainCodeC)},
            {0x0230, hi(request.digitalGainCode)},
            {0x0231, lo(request.digitalGainCode)},
    };
    expectGeneratedWrites(list, pre, expected, 1);
}

const std::vector<WordInput>& lineCounts() {
    // The minimum, the shift limit, the automatic shift's steps and the end of eleven halvings.
    static const std::vector<WordInput> values =
            extremeWords({4, 65531, 65532, 131062, 67103744, 134207488, 0xFFFFFFFC});
    return values;
}

// Line counts, frame-length modes and host frame lengths at their extremes and thresholds, in
// single and two-exposure mode, with extreme codes and C line counts riding along.
TEST_F(BadInputTeloma, FillExposureSettingsShiftPathsAtExtremeWords) {
    const FillExposureSettingsFn fill = plugin_.table().fillExposureSettings;
    const std::vector<WordInput> words = extremeWords({0x100, 0x10000});
    const std::vector<WordInput> modes = extremeWords({kHostFrameLengthMode});
    const std::vector<WordInput> requested =
            extremeWords({kFrameLengthLimit, kFrameLengthLimit * 2048u});
    int cases = 0;
    for (const WordInput& lineCount : lineCounts()) {
        for (const WordInput& mode : modes) {
            for (const WordInput& frameLength : requested) {
                for (uint32_t hdrEnabled : {0u, 1u, 0xFFFFFFFFu}) {
                    SCOPED_TRACE(testing::Message()
                                 << "lineCount " << lineCount.name << ", frameLengthMode "
                                 << mode.name << ", requestedFrameLengthLines " << frameLength.name
                                 << ", hdrEnabled " << hdrEnabled);
                    TelomaListRecords records;
                    ExposureSettingsRequest& r = *records.request;
                    r.lineCount = lineCount.value;
                    r.frameLengthMode = mode.value;
                    r.requestedFrameLengthLines = static_cast<int32_t>(frameLength.value);
                    r.hdrEnabled = hdrEnabled;
                    r.lineCountC = words[cases % words.size()].value;
                    r.frameLengthLines = words[(cases / 2) % words.size()].value;
                    r.analogGainCode = words[(cases / 3) % words.size()].value;
                    r.digitalGainCode = words[(cases / 5) % words.size()].value;
                    r.gainCodeC = words[(cases / 7) % words.size()].value;
                    ++cases;
                    fillAndCheck(fill, records);
                    if (HasFatalFailure()) {
                        return;
                    }
                }
            }
        }
    }
    RecordProperty("cases", cases);
}

// The snap pair at the signed limits, just inside and outside the 19-line window, and with line
// counts whose difference to the snap value wraps around 2^32.
TEST_F(BadInputTeloma, FillExposureSettingsSnapAtExtremeWords) {
    const FillExposureSettingsFn fill = plugin_.table().fillExposureSettings;
    const std::vector<WordInput> snapCs = extremeWords({1});
    int cases = 0;
    for (const WordInput& lineCount : lineCounts()) {
        const uint32_t lines = lineCount.value < 4 ? 4 : lineCount.value;
        std::vector<WordInput> snaps = extremeWords({1, 0x80000000});
        for (int32_t offset : {-20, -19, 19, 20}) {
            snaps.push_back({"lineCount + " + std::to_string(offset),
                             lines + static_cast<uint32_t>(offset)});
        }
        for (const WordInput& snap : snaps) {
            for (const WordInput& snapC : snapCs) {
                for (uint32_t mode : {0u, kHostFrameLengthMode}) {
                    SCOPED_TRACE(testing::Message()
                                 << "lineCount " << lineCount.name << ", snapLineCount "
                                 << snap.name << ", snapLineCountC " << snapC.name
                                 << ", frameLengthMode " << mode);
                    TelomaListRecords records;
                    ExposureSettingsRequest& r = *records.request;
                    r.lineCount = lineCount.value;
                    r.snapLineCount = static_cast<int32_t>(snap.value);
                    r.snapLineCountC = static_cast<int32_t>(snapC.value);
                    r.frameLengthMode = mode;
                    r.hdrEnabled = cases % 2;
                    ++cases;
                    fillAndCheck(fill, records);
                    if (HasFatalFailure()) {
                        return;
                    }
                }
            }
        }
    }
    RecordProperty("cases", cases);
}

// Settings counts past the map's ten slots are clamped to ten; register addresses at the top of
// the word wrap to 0 for their low byte instead of failing.
TEST_F(BadInputTeloma, FillExposureSettingsAtExtremeMapWords) {
    const FillExposureSettingsFn fill = plugin_.table().fillExposureSettings;
    const std::vector<WordInput> counts = settingCounts();
    int cases = 0;
    for (const WordInput& pre : counts) {
        for (const WordInput& post : counts) {
            for (uint32_t address : {0u, 0xFFFFu, 0xFFFFFFFFu}) {
                SCOPED_TRACE(testing::Message()
                             << "preSettingCount " << pre.name << ", postSettingCount " << post.name
                             << ", addresses 0x" << std::hex << address);
                TelomaListRecords records;
                records.map->preSettingCount = pre.value;
                records.map->postSettingCount = post.value;
                records.map->coarseIntegrationTimeAddr = address;
                records.map->globalGainAddr = address;
                ++cases;
                fillAndCheck(fill, records);
                if (HasFatalFailure()) {
                    return;
                }
            }
        }
    }
    RecordProperty("cases", cases);
}

}  // namespace
}  // namespace quorlen::test
