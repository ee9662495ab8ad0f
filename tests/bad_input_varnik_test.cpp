// SPDX-License-Identifier: Apache-2.0
// varnik's table functions at extreme inputs: exact results, untouched words, no crash or UB.
#include <gtest/gtest.h>

#include <initializer_list>

#include "extreme_values.h"
#include "list_records.h"
#include "saturating.h"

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
    // Switches through the table, as a host does; returns what the switch answered.
    int switchMode(uint8_t mode) {
        auto list = markerRecord<RegisterSettingList>();
        auto request = markerRecord<ModeSwitchRequest>();
        request->requestedSensorMode = mode;
        return plugin_.table().modeSwitchingSettings(list.get(), request.get());
    }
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

// Records for one FillExposureSettings call: two pre-settings and one post-setting, a normal mode.
struct VarnikListRecords : ListRecords {
    VarnikListRecords() : ListRecords(2, 1) {
        map->preSettingCount = 2;
        map->postSettingCount = 1;
        map->frameLengthLinesAddr = 0x0340;
        map->coarseIntegrationTimeAddr = 0x0202;
        map->globalGainAddr = 0x0204;
        map->digitalGainAddr = 0x0210;
        request->hdrEnabled = 0;
        request->hdrExposureMode = 0;
    }
};

// Calls FillExposureSettings and checks the list against the request as the host sees it after
// the call: clamped settings copies, the layout's writes with unmasked data, the count, the
// result, and that nothing else in the three records changed.
void fillAndCheck(FillExposureSettingsFn fill, VarnikListRecords& records) {
    const ExposureSettingsRequest before = *records.request;
    const SensorRegisterMap map = *records.map;
    const int answer = fill(records.list.get(), records.request.get());
    const ExposureSettingsRequest& after = *records.request;
    const RegisterSettingList& list = *records.list;
    EXPECT_EQ(std::memcmp(records.map.get(), &map, sizeof(map)), 0) << "map written";
    EXPECT_EQ(after.lineCount, before.lineCount < 10 ? 10u : before.lineCount);
    ExposureSettingsRequest rest = after;
    rest.lineCount = before.lineCount;
    EXPECT_EQ(std::memcmp(&rest, &before, sizeof(before)), 0) << "only lineCount may change";

    const bool threeHdr = before.hdrEnabled == 1 && before.hdrExposureMode == 1;
    const uint32_t writes = threeHdr ? 8 : 4;
    const uint32_t pre = expectSettingsFrame(list, map, writes);
    EXPECT_EQ(answer, 1) << "at most 28 entries";
    const ExpectedWrite normal[] = {{map.frameLengthLinesAddr, after.frameLengthLines},
                                    {map.coarseIntegrationTimeAddr, after.lineCount},
                                    {map.globalGainAddr, after.analogGainCode},
                                    {0x020E, after.digitalGainCode}};
    const ExpectedWrite hdr[] = {{map.frameLengthLinesAddr, after.frameLengthLines},
                                 {map.coarseIntegrationTimeAddr, after.lineCountC},
                                 {map.globalGainAddr, after.gainCodeC},
                                 {map.digitalGainAddr, after.digitalGainCodeC},
                                 {0x022C, after.lineCountB},
                                 {0x0240, after.digitalGainCodeB},
                                 {0x0226, after.lineCount},
                                 {0x0230, after.digitalGainCode}};
    expectGeneratedWrites(list, pre, threeHdr ? hdr : normal, writes, 2);
}

// The layout selectors and the line-count floor at every kind of word, with extreme codes and
// line counts riding along unmasked.
TEST_F(BadInputVarnik, FillExposureSettingsAtExtremeWords) {
    const FillExposureSettingsFn fill = plugin_.table().fillExposureSettings;
    const std::vector<WordInput> words = extremeWords({0x10000});
    int cases = 0;
    for (const WordInput& lineCount : extremeWords({10})) {
        for (const WordInput& hdrEnabled : extremeWords({1, 2})) {
            for (const WordInput& hdrMode : extremeWords({1, 2})) {
                SCOPED_TRACE(testing::Message()
                             << "lineCount " << lineCount.name << ", hdrEnabled " << hdrEnabled.name
                             << ", hdrExposureMode " << hdrMode.name);
                VarnikListRecords records;
                ExposureSettingsRequest& r = *records.request;
                r.lineCount = lineCount.value;
                r.hdrEnabled = hdrEnabled.value;
                r.hdrExposureMode = hdrMode.value;
                r.frameLengthLines = words[cases % words.size()].value;
                r.analogGainCode = words[(cases / 2) % words.size()].value;
                r.digitalGainCode = words[(cases / 3) % words.size()].value;
                r.gainCodeC = words[(cases / 5) % words.size()].value;
                r.digitalGainCodeC = words[(cases / 7) % words.size()].value;
                r.digitalGainCodeB = words[(cases / 11) % words.size()].value;
                r.lineCountB = words[(cases / 13) % words.size()].value;
                r.lineCountC = words[(cases / 17) % words.size()].value;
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

// Settings counts past the ten slots are clamped in both layouts; addresses at the word's top are
// written as given.
TEST_F(BadInputVarnik, FillExposureSettingsAtExtremeMapWords) {
    const FillExposureSettingsFn fill = plugin_.table().fillExposureSettings;
    const std::vector<WordInput> counts = settingCounts();
    int cases = 0;
    for (const WordInput& pre : counts) {
        for (const WordInput& post : counts) {
            for (bool threeHdr : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << "preSettingCount " << pre.name << ", postSettingCount " << post.name
                             << (threeHdr ? ", 3HDR" : ", normal"));
                VarnikListRecords records;
                records.map->preSettingCount = pre.value;
                records.map->postSettingCount = post.value;
                const uint32_t address = (cases % 2) != 0 ? 0xFFFFFFFF : 0;
                records.map->frameLengthLinesAddr = address;
                records.map->coarseIntegrationTimeAddr = address;
                records.map->globalGainAddr = address;
                records.map->digitalGainAddr = address;
                records.request->hdrEnabled = threeHdr ? 1 : 0;
                records.request->hdrExposureMode = threeHdr ? 1 : 0;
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

// Every extreme gain in every channel, in mode 0 and in scaling modes: the unscaled code
// saturates (0 for NaN, negative, zero and denormal; 0xFFFFFFFF for infinity and 1e30), and the
// scaled codes are the single-precision products of those codes, saturating again.
TEST_F(BadInputVarnik, WhiteBalanceAtExtremeGainsInEveryKindOfMode) {
    const FillAutoWhiteBalanceSettingsFn fill = plugin_.table().fillAutoWhiteBalanceSettings;
    auto codeOf = [](float gain) -> uint32_t {
        if (gain == 1.0f) {
            return 0x100;
        }
        return gain == kInf || gain == 1e30f ? 0xFFFFFFFF : 0;
    };
    int cases = 0;
    for (uint8_t mode : {0, 1, 2, 255, 0}) {
        switchMode(mode);
        for (const GainRow& g0 : kGains) {
            for (const GainRow& g1 : kGains) {
                for (const GainRow& g2 : kGains) {
                    SCOPED_TRACE(testing::Message() << "mode " << int{mode} << ", gains " << g0.name
                                                    << ", " << g1.name << ", " << g2.name);
                    uint32_t codes[3] = {codeOf(g0.gain), codeOf(g1.gain), codeOf(g2.gain)};
                    if (mode != 0) {
                        codes[0] = truncToU32(static_cast<float>(codes[0]) * 0.7f);
                        codes[2] = truncToU32(static_cast<float>(codes[2]) * 1.3f);
                    }
                    auto list = markerRecord<RegisterSettingList>();
                    ASSERT_EQ(fill(list.get(), g0.gain, g1.gain, g2.gain), 1);
                    ++cases;
                    ASSERT_EQ(list->count, 3u);
                    const ExpectedWrite writes[] = {
                            {0x0D82, codes[0]}, {0x0D84, codes[1]}, {0x0D86, codes[2]}};
                    expectGeneratedWrites(*list, 0, writes, 2);
                    EXPECT_TRUE(entriesUntouchedFrom(*list, 3));
                }
            }
        }
    }
    // The largest code scaled: 2^32 x 0.7f rounds to 3006477056; x 1.3f saturates.
    switchMode(2);
    auto list = markerRecord<RegisterSettingList>();
    ASSERT_EQ(fill(list.get(), kInf, kInf, kInf), 1);
    EXPECT_EQ(list->entries[0].registerData, 3006477056u);
    EXPECT_EQ(list->entries[1].registerData, 0xFFFFFFFFu);
    EXPECT_EQ(list->entries[2].registerData, 0xFFFFFFFFu);
    RecordProperty("cases", cases);
}

// Ratio and level at the int limits and around every ratio point and the level where the far
// anchor lines cross zero: ten writes whose derived values stay inside their anchors' range
// (0 to 1805 and 0 to 1359), the parameters unchanged, nothing past the tenth entry; no list in
// mode 1.
TEST_F(BadInputVarnik, ToneCurveAtExtremeRatiosAndLevels) {
    const FillTcRatioSettingsFn fill = plugin_.table().fillTcRatioSettings;
    const std::vector<WordInput> ratios =
            extremeWords({11000, 20000, 40000, 80000, 0xFFFFFFFFu - 10000});
    const std::vector<WordInput> levels =
            extremeWords({0xFFFFFFF6u /* -10 */, 0xFFFFFFE7u /* -25 */, 0xFFFFFFE0u /* -32 */, 10});
    const uint16_t params[][3] = {{0, 0, 0}, {0xFFFF, 0x8000, 1}};
    constexpr uint32_t kAddresses[10] = {0xFCFC, 0x8332, 0x8330, 0x83DA, 0x83DC,
                                         0x83DE, 0xFCFC, 0xECE0, 0xECE2, 0xFCFC};
    int cases = 0;
    for (uint8_t mode : {0, 1, 2, 3}) {
        switchMode(mode);
        for (const WordInput& ratio : ratios) {
            for (const WordInput& level : levels) {
                SCOPED_TRACE(testing::Message() << "mode " << int{mode} << ", tcRatio "
                                                << ratio.name << ", tcLevel " << level.name);
                const uint16_t(&p)[3] = params[cases % 2];
                auto request = markerRecord<TcRatioRequest>();
                request->tcParam0 = p[0];
                request->tcParam1 = p[1];
                request->tcParam2 = p[2];
                request->tcRatio = static_cast<int32_t>(ratio.value);
                request->tcLevel = static_cast<int32_t>(level.value);
                const TcRatioRequest requestBefore = *request;
                auto list = markerRecord<RegisterSettingList>();
                const int answer = fill(list.get(), request.get());
                ++cases;
                EXPECT_EQ(std::memcmp(request.get(), &requestBefore, sizeof(requestBefore)), 0);
                if (mode == 1) {
                    EXPECT_EQ(answer, 0);
                    EXPECT_TRUE(isMarkerWord(&list->count));
                    EXPECT_TRUE(entriesUntouchedFrom(*list, 0));
                    continue;
                }
                ASSERT_EQ(answer, 1);
                ASSERT_EQ(list->count, 10u);
                EXPECT_TRUE(entriesUntouchedFrom(*list, 10));
                for (uint32_t i = 0; i < 10; ++i) {
                    const RegisterSetting& entry = list->entries[i];
                    EXPECT_EQ(entry.registerAddr, kAddresses[i]);
                    EXPECT_EQ(entry.addrSize, 2u);
                    EXPECT_EQ(entry.dataSize, 2u);
                    EXPECT_EQ(entry.auxWord, 0u);
                    EXPECT_TRUE(isMarkerWord(&entry.reserved0));
                    EXPECT_TRUE(isMarkerWord(&entry.reserved1));
                }
                EXPECT_EQ(list->entries[3].registerData, p[0]);
                EXPECT_EQ(list->entries[4].registerData, p[1]);
                EXPECT_EQ(list->entries[5].registerData, p[2]);
                EXPECT_LE(list->entries[7].registerData, 1805u);
                EXPECT_LE(list->entries[8].registerData, 1359u);
            }
        }
    }
    RecordProperty("cases", cases);
}

// The ends of the scheme exactly: a level at the int limits, the ratio at either end.
TEST_F(BadInputVarnik, ToneCurveAtTheScalesEnds) {
    const struct {
        const char* name;
        int32_t ratio, level;
        uint32_t first, second;
    } cases[] = {
            {"largest level, smallest ratio: the flat c <= 1.1 anchors", INT32_MIN, INT32_MAX, 1024,
             1024},
            {"largest level, largest ratio: the flat c >= 8 anchors", INT32_MAX, INT32_MAX, 1805,
             1359},
            {"smallest level: every anchor saturates at 0", INT32_MAX, INT32_MIN, 0, 0},
            {"smallest level, smallest ratio", INT32_MIN, INT32_MIN, 0, 0},
            {"level -26: the c >= 8 anchor of 0xECE0 stops at 0", 80001, -26, 0, 341},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = markerRecord<TcRatioRequest>();
        request->tcRatio = c.ratio;
        request->tcLevel = c.level;
        request->tcParam0 = request->tcParam1 = request->tcParam2 = 0;
        auto list = markerRecord<RegisterSettingList>();
        ASSERT_EQ(plugin_.table().fillTcRatioSettings(list.get(), request.get()), 1);
        EXPECT_EQ(list->entries[7].registerData, c.first);
        EXPECT_EQ(list->entries[8].registerData, c.second);
    }
}

// Every byte value as the requested mode, twice over: a list exactly when the mode changes,
// 0x0101 for mode 2 only, and the mode byte as the readers see it follows every request.
TEST_F(BadInputVarnik, ModeSwitchingThroughEveryByteValue) {
    const ModeSwitchingSettingsFn modeSwitch = plugin_.table().modeSwitchingSettings;
    uint8_t previous = 0;
    int cases = 0;
    for (int round = 0; round < 2; ++round) {
        for (int value = 0; value < 256; ++value) {
            // Each value once, then each value repeated.
            for (int repeat = 0; repeat <= round; ++repeat) {
                const uint8_t mode = static_cast<uint8_t>(value);
                SCOPED_TRACE(testing::Message() << "mode " << value << ", repeat " << repeat);
                auto list = markerRecord<RegisterSettingList>();
                auto request = markerRecord<ModeSwitchRequest>();
                request->requestedSensorMode = mode;
                const ModeSwitchRequest requestBefore = *request;
                const int answer = modeSwitch(list.get(), request.get());
                ++cases;
                EXPECT_EQ(std::memcmp(request.get(), &requestBefore, sizeof(requestBefore)), 0);
                if (mode == previous) {
                    EXPECT_EQ(answer, 0);
                    EXPECT_TRUE(isMarkerWord(&list->count));
                    EXPECT_TRUE(entriesUntouchedFrom(*list, 0));
                } else {
                    ASSERT_EQ(answer, 1);
                    ASSERT_EQ(list->count, 2u);
                    EXPECT_EQ(list->entries[0].registerAddr, 0xFCFCu);
                    EXPECT_EQ(list->entries[0].registerData, 0x4000u);
                    EXPECT_EQ(list->entries[1].registerAddr, 0x0B30u);
                    EXPECT_EQ(list->entries[1].registerData, mode == 2 ? 0x0101u : 0x0100u);
                    EXPECT_TRUE(entriesUntouchedFrom(*list, 2));
                }
                previous = mode;
                // The readers see it: the tone-curve list is refused in mode 1 only.
                auto tc = markerRecord<TcRatioRequest>();
                tc->tcRatio = 10000;
                tc->tcLevel = 0;
                auto tcList = markerRecord<RegisterSettingList>();
                EXPECT_EQ(plugin_.table().fillTcRatioSettings(tcList.get(), tc.get()),
                          mode == 1 ? 0 : 1);
            }
        }
    }
    // A null list or request changes nothing: mode 255 is still active afterwards.
    auto list = markerRecord<RegisterSettingList>();
    auto request = markerRecord<ModeSwitchRequest>();
    request->requestedSensorMode = 1;
    EXPECT_EQ(modeSwitch(nullptr, request.get()), 0);
    EXPECT_EQ(modeSwitch(list.get(), nullptr), 0);
    EXPECT_EQ(modeSwitch(nullptr, nullptr), 0);
    EXPECT_TRUE(entriesUntouchedFrom(*list, 0));
    EXPECT_EQ(switchMode(255), 0) << "the mode was still 255";
    RecordProperty("cases", cases);
}

}  // namespace
}  // namespace quorlen::test
