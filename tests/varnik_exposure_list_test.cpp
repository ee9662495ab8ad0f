// SPDX-License-Identifier: Apache-2.0
// varnik's FillExposureSettings through the table: both layouts, the line floor, map copies.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "test_plugins.h"

namespace quorlen::test {
namespace {

// Checks the register list varnik builds from an exposure request and the register map it points
// to. makeMap() and makeRequest() produce the input, and the Row helpers state the output expected
// for it: the map's pre-settings, then a normal or 3HDR section, then the map's post-settings.
// expectList() compares a filled list with those rows and looks for marker words wherever nothing
// may be written. Lists, maps and requests therefore start out marker-filled, and the map has to
// stay alive for as long as a request refers to it.
constexpr uint32_t kFrameLengthAddr = 0x0340;
constexpr uint32_t kCoarseAddr = 0x0202;
constexpr uint32_t kGlobalGainAddr = 0x0204;
constexpr uint32_t kDigitalGainCAddr = 0x0238;

// One expected list entry; aux kMarkerWord means "the host's word, not written".
struct Row {
    uint32_t addr;
    uint32_t data;
    uint32_t dataSize;
    // Generated rows expect 0 here, pre rows the word from the map and post rows the marker.
    uint32_t aux;
};

// Pre-settings carry auxWord 7 + i and post-settings auxWord 7: only the former is copied.
RegisterSetting preSetting(uint32_t i) {
    auto s = markerFilled<RegisterSetting>();
    s.registerAddr = 0x3000 + i;
    s.addrSize = 2;
    s.dataSize = 1;
    s.auxWord = 7 + i;
    s.registerData = 0x10 + i;
    return s;
}

RegisterSetting postSetting(uint32_t j) {
    auto s = markerFilled<RegisterSetting>();
    s.registerAddr = 0x4000 + j;
    s.addrSize = 2;
    s.dataSize = 2;
    s.auxWord = 7;
    s.registerData = 0x20 + j;
    return s;
}

Row preRow(uint32_t i) {
    return {0x3000 + i, 0x10 + i, 1, 7 + i};
}
// The map holds auxWord 7 for a post-setting, but the row expects the marker, so a plug-in that
// copied the word would fail the comparison.
Row postRow(uint32_t j) {
    return {0x4000 + j, 0x20 + j, 2, kMarkerWord};
}

// Every slot of the map is filled, whatever its count says, so a read past the count shows.
std::unique_ptr<SensorRegisterMap> makeMap(uint32_t preCount, uint32_t postCount) {
    auto map = std::make_unique<SensorRegisterMap>();
    // Fields not assigned below keep marker bytes, so an address taken from the wrong field does
    // not match an expected row.
    fillMarker(*map);
    map->preSettingCount = preCount;
    map->postSettingCount = postCount;
    for (uint32_t i = 0; i < kRegisterMapSlots; ++i) {
        map->preSettings[i] = preSetting(i);
        map->postSettings[i] = postSetting(i);
    }
    map->frameLengthLinesAddr = kFrameLengthAddr;
    map->coarseIntegrationTimeAddr = kCoarseAddr;
    map->globalGainAddr = kGlobalGainAddr;
    map->digitalGainAddr = kDigitalGainCAddr;
    return map;
}

// The request stores a bare pointer, so the caller keeps ownership of the map and must not release
// it before the last fill(). The gain codes and line counts all differ, so two fields swapped by
// the plug-in give a wrong row instead of passing unnoticed.
ExposureSettingsRequest makeRequest(SensorRegisterMap* map, uint32_t hdrEnabled,
                                    uint32_t hdrExposureMode) {
    auto r = markerFilled<ExposureSettingsRequest>();
    r.registerMap = map;
    r.analogGainCode = 0x80;
    r.digitalGainCode = 0x101;
    r.lineCount = 1000;
    r.frameLengthLines = 2000;
    r.gainCodeC = 0x60;
    r.digitalGainCodeC = 0x110;
    r.digitalGainCodeB = 0x120;
    r.lineCountC = 300;
    r.lineCountB = 200;
    r.hdrEnabled = hdrEnabled;
    r.hdrExposureMode = hdrExposureMode;
    return r;
}

// The first three addresses come from the map. 0x020E is in no field makeMap() assigns, so the
// plug-in has to supply it. The line count is entry 1 and the digital gain entry 3; other tests
// rely on these positions.
const std::vector<Row> kNormalSection = {
        {kFrameLengthAddr, 2000, 2, 0},
        {kCoarseAddr, 1000, 2, 0},
        {kGlobalGainAddr, 0x80, 2, 0},
        {0x020E, 0x101, 2, 0},
};

// Exposure C takes over the registers of the normal layout: coarse time gets lineCountC 300 and
// global gain gets gainCodeC 0x60. B follows at 0x022C and 0x0240, and the plain lineCount and
// digitalGainCode move to entries 6 and 7. analogGainCode 0x80 appears in no row.
const std::vector<Row> k3HdrSection = {
        {kFrameLengthAddr, 2000, 2, 0},
        {kCoarseAddr, 300, 2, 0},
        {kGlobalGainAddr, 0x60, 2, 0},
        {kDigitalGainCAddr, 0x110, 2, 0},
        {0x022C, 200, 2, 0},
        {0x0240, 0x120, 2, 0},
        {0x0226, 1000, 2, 0},
        {0x0230, 0x101, 2, 0},
};

std::vector<Row> concat(std::initializer_list<std::vector<Row>> parts) {
    std::vector<Row> rows;
    for (const auto& part : parts) {
        rows.insert(rows.end(), part.begin(), part.end());
    }
    return rows;
}

// The rows in order, addrSize 2 everywhere, reserved words kept, nothing after the last row.
void expectList(const RegisterSettingList& list, const std::vector<Row>& rows,
                uint32_t capacity = kRegisterListCapacity) {
    // A wrong count ends this helper, since the entries could not be paired with rows any more.
    // Only the helper returns; the calling test goes on.
    ASSERT_EQ(list.count, rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "entry " << i);
        const RegisterSetting& e = list.entries[i];
        EXPECT_EQ(e.registerAddr, rows[i].addr);
        EXPECT_EQ(e.addrSize, 2u);
        EXPECT_EQ(e.dataSize, rows[i].dataSize);
        EXPECT_EQ(e.auxWord, rows[i].aux);
        EXPECT_EQ(e.registerData, rows[i].data);
        EXPECT_TRUE(isMarkerWord(&e.reserved0));
        EXPECT_TRUE(isMarkerWord(&e.reserved1));
    }
    // capacity is the number of entries the caller's storage really has. When it equals
    // rows.size() this loop does not run, which a list allocated without spare entries needs.
    for (size_t i = rows.size(); i < capacity; ++i) {
        SCOPED_TRACE(testing::Message() << "entry " << i << " beyond the list");
        // Reading the entry as plain words covers the reserved ones too, without naming each
        // field.
        const auto* words = reinterpret_cast<const uint32_t*>(&list.entries[i]);
        for (size_t w = 0; w < sizeof(RegisterSetting) / 4; ++w) {
            EXPECT_EQ(words[w], kMarkerWord);
        }
    }
}

class VarnikExposureList : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(plugin_.ok()); }
    int fill(RegisterSettingList* list, ExposureSettingsRequest* request) {
        return plugin_.table().fillExposureSettings(list, request);
    }
    LoadedPlugin plugin_{"varnik"};
};

// The 3HDR section needs hdrEnabled and hdrExposureMode to be 1 together. hdrEnabled 2 with mode 1
// still gives the normal section, so the plug-in may not treat every non-zero value as enabled.
// The cases with 2 pre and 1 post also prove that the settings surround the section in both
// layouts.
TEST_F(VarnikExposureList, LayoutsInOrder) {
    struct LayoutCase {
        const char* name;
        uint32_t preCount, postCount;
        uint32_t hdrEnabled, hdrExposureMode;
        std::vector<Row> rows;
    } cases[] = {
            {"normal, bare map", 0, 0, 0, 0, kNormalSection},
            {"normal, 2 pre and 1 post", 2, 1, 0, 0,
             concat({{preRow(0), preRow(1)}, kNormalSection, {postRow(0)}})},
            {"3HDR, bare map", 0, 0, 1, 1, k3HdrSection},
            {"3HDR, 2 pre and 1 post", 2, 1, 1, 1,
             concat({{preRow(0), preRow(1)}, k3HdrSection, {postRow(0)}})},
            {"hdrEnabled 1 with mode 0 is normal", 0, 0, 1, 0, kNormalSection},
            {"hdrEnabled 2 with mode 1 is normal", 2, 1, 2, 1,
             concat({{preRow(0), preRow(1)}, kNormalSection, {postRow(0)}})},
            {"hdrEnabled 0 with mode 1 is normal", 0, 0, 0, 1, kNormalSection},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto map = makeMap(c.preCount, c.postCount);
        auto request = makeRequest(map.get(), c.hdrEnabled, c.hdrExposureMode);
        auto list = markerFilled<RegisterSettingList>();
        EXPECT_EQ(fill(&list, &request), 1);
        expectList(list, c.rows);
    }
}

// A lineCount below 10 is raised to 10, both in the host's request and in the list: 9 becomes 10,
// and 10 stays. The two places are checked separately because either could be right without the
// other.
TEST_F(VarnikExposureList, LineCountFloorIsWrittenBackAndListed) {
    struct FloorCase {
        const char* name;
        uint32_t hdrEnabled, hdrExposureMode;
        uint32_t lineCount, expected;
        // Position of lineCount in a list without pre-settings: 1 in the normal section, 6 in the
        // 3HDR section.
        size_t lineCountEntry;
    } cases[] = {
            {"normal 0", 0, 0, 0, 10, 1},   {"normal 9", 0, 0, 9, 10, 1},
            {"normal 10", 0, 0, 10, 10, 1}, {"3HDR 0", 1, 1, 0, 10, 6},
            {"3HDR 9", 1, 1, 9, 10, 6},     {"3HDR 10", 1, 1, 10, 10, 6},
    };
    for (const FloorCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto map = makeMap(0, 0);
        auto request = makeRequest(map.get(), c.hdrEnabled, c.hdrExposureMode);
        request.lineCount = c.lineCount;
        auto list = markerFilled<RegisterSettingList>();
        ASSERT_EQ(fill(&list, &request), 1);
        EXPECT_EQ(request.lineCount, c.expected);
        EXPECT_EQ(list.entries[c.lineCountEntry].registerData, c.expected);
    }
}

TEST_F(VarnikExposureList, ThreeHdrLeavesLineCountsOfBAndCUnraised) {
    auto map = makeMap(0, 0);
    auto request = makeRequest(map.get(), 1, 1);
    request.lineCountC = 3;
    request.lineCountB = 0;
    // Copied after the edits above, so the comparison at the end sees only what the plug-in
    // changed.
    const auto before = request;
    auto list = markerFilled<RegisterSettingList>();
    ASSERT_EQ(fill(&list, &request), 1);
    EXPECT_EQ(list.entries[1].registerAddr, kCoarseAddr);
    EXPECT_EQ(list.entries[1].registerData, 3u);
    EXPECT_EQ(list.entries[4].registerAddr, 0x022Cu);
    EXPECT_EQ(list.entries[4].registerData, 0u);
    // Nothing of the request but lineCount may change; here lineCount was already above 10.
    EXPECT_EQ(std::memcmp(&request, &before, sizeof(request)), 0);
}

// dataSize 2 describes the register access and does not shorten registerData. A frame length of
// 0xFFFFFFFF and a digital gain of 0x12345 both arrive with the bits above the low 16 intact.
TEST_F(VarnikExposureList, DataIsTheWholeWordUnmasked) {
    for (uint32_t hdr : {0u, 1u}) {
        SCOPED_TRACE(hdr ? "3HDR" : "normal");
        auto map = makeMap(0, 0);
        auto request = makeRequest(map.get(), hdr, hdr);
        request.frameLengthLines = 0xFFFFFFFFu;
        request.digitalGainCode = 0x12345;
        auto list = markerFilled<RegisterSettingList>();
        ASSERT_EQ(fill(&list, &request), 1);
        EXPECT_EQ(list.entries[0].registerData, 0xFFFFFFFFu);
        // digitalGainCode is the last generated entry in both layouts: index 7 of eight, or index
        // 3 of four.
        const RegisterSetting& digital = list.entries[hdr ? 7 : 3];
        EXPECT_EQ(digital.registerData, 0x12345u);
        EXPECT_EQ(digital.dataSize, 2u);
    }
}

// A map claiming more than ten settings is clamped to ten of each: the largest list is 28
// entries. Map and list are allocated to their exact extents, so host-asan catches any access
// past the map's last slot or the list's 28th entry.
TEST_F(VarnikExposureList, OversizedCountsAreClampedToTheTenSlots) {
    // Ten pre-settings, the eight entries of the 3HDR section and ten post-settings. The normal
    // section has four, so its list ends at 24.
    constexpr uint32_t kLargestList = 28;
    constexpr size_t kListWords = (sizeof(uint32_t) + kLargestList * sizeof(RegisterSetting)) / 4;
    static_assert(sizeof(RegisterSetting) % 4 == 0, "list of words");
    // 11 is the first count beyond the slots. 0xFFFFFFFF would wrap around in a 32-bit sum and
    // turn negative if read as signed, so the clamp has to come before any such arithmetic.
    for (uint32_t oversized : {11u, 1000u, 0xFFFFFFFFu}) {
        for (uint32_t hdr : {0u, 1u}) {
            SCOPED_TRACE(testing::Message() << "count " << oversized << (hdr ? " 3HDR" : ""));
            auto map = makeMap(oversized, oversized);
            auto request = makeRequest(map.get(), hdr, hdr);
            auto storage = std::make_unique<uint32_t[]>(kListWords);
            std::memset(storage.get(), kMarkerByte, kListWords * 4);
            auto* list = reinterpret_cast<RegisterSettingList*>(storage.get());
            EXPECT_EQ(fill(list, &request), 1);
            std::vector<Row> rows;
            for (uint32_t i = 0; i < kRegisterMapSlots; ++i) {
                rows.push_back(preRow(i));
            }
            const auto& section = hdr ? k3HdrSection : kNormalSection;
            rows.insert(rows.end(), section.begin(), section.end());
            for (uint32_t j = 0; j < kRegisterMapSlots; ++j) {
                rows.push_back(postRow(j));
            }
            // Passing the row count as capacity keeps expectList() within the allocated 28
            // entries.
            expectList(*list, rows, static_cast<uint32_t>(rows.size()));
            EXPECT_EQ(map->preSettingCount, oversized);  // the host's map is left alone
        }
    }
}

// Each missing pointer has to be noticed before the first write, as the call returns 0 and leaves
// list and request byte for byte as they were.
TEST_F(VarnikExposureList, MissingArgumentsWriteNothing) {
    auto map = makeMap(2, 1);
    auto request = makeRequest(map.get(), 0, 0);
    // Below the floor of 10 on purpose: if the plug-in raised the line count before checking its
    // arguments, the request would differ from its copy.
    request.lineCount = 0;
    auto list = markerFilled<RegisterSettingList>();
    const auto listBefore = list;
    const auto requestBefore = request;
    EXPECT_EQ(fill(nullptr, &request), 0);
    EXPECT_EQ(fill(&list, nullptr), 0);
    auto noMap = request;
    noMap.registerMap = nullptr;
    const auto noMapBefore = noMap;
    EXPECT_EQ(fill(&list, &noMap), 0);
    EXPECT_EQ(std::memcmp(&list, &listBefore, sizeof(list)), 0);
    EXPECT_EQ(std::memcmp(&request, &requestBefore, sizeof(request)), 0);
    EXPECT_EQ(std::memcmp(&noMap, &noMapBefore, sizeof(noMap)), 0);
}

}  // namespace
}  // namespace quorlen::test
