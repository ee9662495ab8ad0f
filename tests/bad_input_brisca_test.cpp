// SPDX-License-Identifier: Apache-2.0
// brisca's table functions at extreme inputs: exact results, untouched words, no crash or UB.
#include <gtest/gtest.h>

#include <initializer_list>

#include "extreme_values.h"
#include "list_records.h"

namespace quorlen::test {
namespace {

// 8191 / 512 = 15.998046875: the digital code counts steps of 1/512.
constexpr float kLargestDigitalGain = 15.998046875f;  // code 0x1FFF

// A digital code 0 (gains below 1/512, zero, negative, NaN) leaves the ISP at unity; a gain of
// 16.0 or more over the analog gain is coded 0x1FFF.
struct GainRow {
    const char* name;
    float gain;
    uint32_t analogCode;
    float analogReal;
    // Code 0 goes with a digitalReal of 0.0, not 1.0, so the product of the reported gains is 0 in
    // those rows.
    uint32_t digitalCode;
    float digitalReal;
    // What is left of the gain after the analog and digital parts: for 1e30 that is 1e30 /
    // 255.96875, and infinity stays infinity. Rows with digital code 0 expect 1.0 instead of a
    // quotient with a zero divisor.
    float isp;
};

// clang-format off
const GainRow kGains[] = {
        {"NaN",      kNaN,       0,   1.0f,  0,      0.0f,                1.0f},
        {"+inf",     kInf,       240, 16.0f, 0x1FFF, kLargestDigitalGain, kInf},
        {"-inf",     -kInf,      0,   1.0f,  0,      0.0f,                1.0f},
        {"+0",       0.0f,       0,   1.0f,  0,      0.0f,                1.0f},
        {"-0",       -0.0f,      0,   1.0f,  0,      0.0f,                1.0f},
        {"denormal", kDenormMin, 0,   1.0f,  0,      0.0f,                1.0f},
        {"-1",       -1.0f,      0,   1.0f,  0,      0.0f,                1.0f},
        {"1e30",     1e30f,      240, 16.0f, 0x1FFF, kLargestDigitalGain,
         1e30f / (kLargestDigitalGain * 16.0f)},
};
// clang-format on

class BadInputBrisca : public ::testing::Test {
  protected:
    // A fatal failure here makes the framework skip the test body, so the tests can use the table
    // without checking it again.
    void SetUp() override { ASSERT_TRUE(plugin_.ok()); }
    LoadedPlugin plugin_{"brisca"};
};

// Runs each gain against each line count, since neither may influence the other's results. Request
// and result start as marker records, which lets the test tell a field that was written from one
// that was left alone.
TEST_F(BadInputBrisca, CalculateExposureAtExtremeGainsAndLineCounts) {
    const CalculateExposureFn calculate = plugin_.table().calculateExposure;
    int cases = 0;
    for (const GainRow& g : kGains) {
        for (const WordInput& lineCount : extremeWords()) {
            SCOPED_TRACE(testing::Message()
                         << "gain " << g.name << ", lineCount " << lineCount.name);
            auto request = markerRecord<ExposureCalcRequest>();
            request->realGain = g.gain;
            request->lineCount = lineCount.value;
            // Taken after both inputs are set, so the comparison after the call shows that the
            // function only reads its request.
            const ExposureCalcRequest requestBefore = *request;
            auto result = markerRecord<ExposureCalcResult>();
            ASSERT_EQ(calculate(result.get(), request.get()), 1);
            ++cases;
            EXPECT_EQ(std::memcmp(request.get(), &requestBefore, sizeof(requestBefore)), 0);
            EXPECT_EQ(result->analogGainCode, g.analogCode);
            EXPECT_TRUE(sameFloat(result->analogRealGain, g.analogReal));
            EXPECT_EQ(result->digitalGainCode, g.digitalCode);
            EXPECT_TRUE(sameFloat(result->digitalRealGain, g.digitalReal));
            EXPECT_TRUE(sameFloat(result->ispDigitalGain, g.isp)) << result->ispDigitalGain;
            // Also rejects NaN, because a comparison with NaN is false: a NaN gain must come out
            // as a usable number.
            EXPECT_GE(result->ispDigitalGain, 1.0f) << "the ISP never gets less than unity";
            // Passed through as it is, even 0. The minimum of 4 lines is applied later, by
            // fillExposureSettings.
            EXPECT_EQ(result->lineCount, lineCount.value);
            // The element type is spelt out because the addresses point to different field types,
            // from which a braced list could not deduce one.
            for (const void* untouched : std::initializer_list<const void*>{
                         &result->analogRealGainC, &result->gainCodeC, &result->digitalRealGainC,
                         &result->digitalGainCodeC, &result->analogRealGainB,
                         &result->analogGainCodeB, &result->digitalRealGainB,
                         &result->digitalGainCodeB, &result->lineCountC, &result->lineCountB}) {
                EXPECT_TRUE(isMarkerWord(untouched));
            }
        }
    }
    RecordProperty("cases", cases);
}

constexpr uint32_t kFrameLengthAddr = 0x0340;
constexpr uint32_t kLineCountAddr = 0x0202;
constexpr uint32_t kGlobalGainAddr = 0x0204;
// Two bytes each for frame length, line count and global gain, then four digital gain pairs: 6 + 8
// = 14.
constexpr uint32_t kWrites = 14;

// One extreme word in one field of the request or the map; the fourteen writes must be the bytes
// of the request as it stands after the call, whatever else the records hold.
struct ListInput {
    std::string name;
    // Exactly one of the two member pointers is set in each input. The test looks at this one
    // first and uses mapField only when this is null.
    uint32_t ExposureSettingsRequest::*requestField;
    uint32_t SensorRegisterMap::*mapField;
    uint32_t value;
};

std::vector<ListInput> listInputs() {
    std::vector<ListInput> inputs;
    const struct {
        const char* name;
        uint32_t ExposureSettingsRequest::*field;
        // Extra values to probe around, chosen where the expected bytes change: 4 is the line
        // count minimum, 0x100 carries into the high byte, 0x10000 no longer fits two bytes, and
        // 0x2000 is the first digital code that the 5-bit high part cuts to 0.
        std::initializer_list<uint32_t> thresholds;
    } requestFields[] = {
            {"lineCount", &ExposureSettingsRequest::lineCount, {4, 0x100, 0x10000}},
            {"analogGainCode", &ExposureSettingsRequest::analogGainCode, {240, 0x100}},
            {"digitalGainCode", &ExposureSettingsRequest::digitalGainCode, {0x1FFF, 0x2000}},
            {"frameLengthLines", &ExposureSettingsRequest::frameLengthLines, {0x10000}},
            // brisca reads none of these; they must not change anything.
            {"gainCodeC", &ExposureSettingsRequest::gainCodeC, {}},
            {"hdrEnabled", &ExposureSettingsRequest::hdrEnabled, {}},
            {"frameLengthMode", &ExposureSettingsRequest::frameLengthMode, {10}},
    };
    for (const auto& f : requestFields) {
        for (const WordInput& word : extremeWords(f.thresholds)) {
            inputs.push_back({std::string(f.name) + " " + word.name, f.field, nullptr, word.value});
        }
    }
    const struct {
        const char* name;
        uint32_t SensorRegisterMap::*field;
    } mapFields[] = {
            {"frameLengthLinesAddr", &SensorRegisterMap::frameLengthLinesAddr},
            {"coarseIntegrationTimeAddr", &SensorRegisterMap::coarseIntegrationTimeAddr},
            {"globalGainAddr", &SensorRegisterMap::globalGainAddr},
            {"preSettingCount", &SensorRegisterMap::preSettingCount},
            {"postSettingCount", &SensorRegisterMap::postSettingCount},
    };
    for (const auto& f : mapFields) {
        for (const WordInput& word : extremeWords({0x10000})) {
            inputs.push_back({std::string(f.name) + " " + word.name, nullptr, f.field, word.value});
        }
        // The oversized counts go into the address fields too. In the two count fields they must
        // have no effect: the expected writes do not depend on either count.
        for (uint32_t count : kOversizedCounts) {
            inputs.push_back(
                    {std::string(f.name) + " " + std::to_string(count), nullptr, f.field, count});
        }
    }
    return inputs;
}

TEST_F(BadInputBrisca, FillExposureSettingsAtExtremeWords) {
    const FillExposureSettingsFn fill = plugin_.table().fillExposureSettings;
    int cases = 0;
    for (const ListInput& input : listInputs()) {
        SCOPED_TRACE(input.name);
        auto map = markerRecord<SensorRegisterMap>();
        // Non-zero counts in the baseline, yet the writes are expected from entry 0 on.
        map->preSettingCount = 2;
        map->postSettingCount = 2;
        map->frameLengthLinesAddr = kFrameLengthAddr;
        map->coarseIntegrationTimeAddr = kLineCountAddr;
        map->globalGainAddr = kGlobalGainAddr;
        auto request = markerRecord<ExposureSettingsRequest>();
        request->registerMap = map.get();
        // With these values the baseline bytes are easy to follow: 16 gives 0x00, 0x10; 512 gives
        // 0x02, 0x00; 1000 gives 0x03, 0xE8; 1200 gives 0x04, 0xB0.
        request->analogGainCode = 16;
        request->digitalGainCode = 512;
        request->lineCount = 1000;
        request->frameLengthLines = 1200;
        // Must come after the baseline, which would otherwise overwrite the extreme word, and
        // before the snapshots, which have to contain it.
        if (input.requestField != nullptr) {
            (*request).*input.requestField = input.value;
        } else {
            (*map).*input.mapField = input.value;
        }
        const uint32_t lineCountBefore = request->lineCount;
        ExposureSettingsRequest requestBefore = *request;
        const SensorRegisterMap mapBefore = *map;
        auto list = markerRecord<RegisterSettingList>();

        ASSERT_EQ(fill(list.get(), request.get()), 1);
        ++cases;
        EXPECT_EQ(std::memcmp(map.get(), &mapBefore, sizeof(mapBefore)), 0) << "map written";
        // Only lineCount may change, and only upward to 4.
        const uint32_t lines = request->lineCount;
        // So 0 and 3 become 4, while 4 and larger values stay, including those too large for the
        // two register bytes.
        EXPECT_EQ(lines, lineCountBefore < 4 ? 4u : lineCountBefore);
        // Puts the one permitted change into the snapshot, so that the comparison of the whole
        // record catches a write to another field.
        requestBefore.lineCount = lines;
        EXPECT_EQ(std::memcmp(request.get(), &requestBefore, sizeof(requestBefore)), 0);

        // Fatal, because comparing entries makes no sense if the list has a different length.
        ASSERT_EQ(list->count, kWrites);
        EXPECT_TRUE(entriesUntouchedFrom(*list, kWrites));
        const uint32_t digital = request->digitalGainCode;
        // The order is part of the expectation. High bytes come first, and bits beyond the masks
        // are dropped, not clamped: a frame length of 0x10000 gives 0, 0, and an analog code of
        // 0x100 also gives 0, 0. The second address is computed in 32 bits, so 0xFFFFFFFF + 1 is
        // 0. The digital gain goes to four fixed pairs that do not come from the map.
        const ExpectedWrite writes[kWrites] = {
                {map->frameLengthLinesAddr, (request->frameLengthLines >> 8) & 0xFF},
                {map->frameLengthLinesAddr + 1, request->frameLengthLines & 0xFF},
                {map->coarseIntegrationTimeAddr, (lines >> 8) & 0xFF},
                {map->coarseIntegrationTimeAddr + 1, lines & 0xFF},
                {map->globalGainAddr, 0},
                {map->globalGainAddr + 1, request->analogGainCode & 0xFF},
                {0x0214, (digital >> 8) & 0x1F},
                {0x0215, digital & 0xFF},
                {0x0216, (digital >> 8) & 0x1F},
                {0x0217, digital & 0xFF},
                {0x0218, (digital >> 8) & 0x1F},
                {0x0219, digital & 0xFF},
                {0x021A, (digital >> 8) & 0x1F},
                {0x021B, digital & 0xFF},
        };
        expectGeneratedWrites(*list, 0, writes, 1);
    }
    RecordProperty("cases", cases);
}

}  // namespace
}  // namespace quorlen::test
