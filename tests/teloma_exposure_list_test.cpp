// SPDX-License-Identifier: Apache-2.0
// teloma's FillExposureSettings: shift paths, snap, write-backs, byte writes, pre/post settings.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>

#include "test_plugins.h"

namespace quorlen::test {
namespace {

// Drives the fillExposureSettings slot of the loaded teloma plug-in and checks both the register
// list it produces and the request it writes back. The fixture resets three heap records to a
// plain request, a test overrides a few fields and calls fill(), and the expect helpers then
// compare list entries by index. A filled list is laid out as the map's pre-settings, fifteen
// one-byte generated writes, then its post-settings. A word that still holds the marker shows the
// call did not write it, so a loop must reset the records before each further call.
constexpr uint32_t kIntegrationTimeAddr = 0x0202;  // exposure C's line count
// The map hands this address and kIntegrationTimeAddr to the plug-in, which puts the high byte at
// the address and the low byte at address + 1. The other generated addresses the tests expect are
// literals and do not come from the map.
constexpr uint32_t kGlobalGainAddr = 0x0204;
// The three codes share no byte value (01 23, 04 56, 07 89), so a swapped byte or a mixed-up code
// shows in the comparison.
constexpr uint32_t kAnalogCode = 0x0123;
constexpr uint32_t kDigitalCode = 0x0456;
constexpr uint32_t kDigitalCodeC = 0x0789;
// Three shift bytes plus two bytes for each of six values: frame length, C's line count, A's line
// count, analog code, C's code and digital code, so 3 + 6 x 2 = 15.
constexpr uint32_t kExposureWrites = 15;

// Records on the heap at their exact size, so that any read or write past them trips ASan.
class TelomaExposureList : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test calls through the
        // table of a plug-in that did not load.
        ASSERT_TRUE(plugin_.ok());
        reset();
    }
    // Marker-filled records with a plain single-exposure request; each table row starts here.
    void reset() {
        fillMarker(*map_);
        // Both counts must be zeroed after the marker fill: a count of 0x5C5C5C5C would be clamped
        // to ten, and the generated writes would no longer start at entry 0.
        map_->preSettingCount = 0;
        map_->postSettingCount = 0;
        map_->coarseIntegrationTimeAddr = kIntegrationTimeAddr;
        map_->globalGainAddr = kGlobalGainAddr;
        fillMarker(*list_);
        fillMarker(*request_);
        // The marker fill has just overwritten the pointer, so it is set again on each reset. The
        // request only borrows the map; map_ owns it.
        request_->registerMap = map_.get();
        request_->analogGainCode = kAnalogCode;
        request_->digitalGainCode = kDigitalCode;
        request_->gainCodeC = kDigitalCodeC;
        request_->lineCount = 1000;
        request_->lineCountC = 300;
        request_->frameLengthLines = 5000;
        // Zero targets switch the snap off, so the line counts stay as given unless a test sets
        // both targets.
        request_->snapLineCount = 0;
        request_->snapLineCountC = 0;
        request_->requestedFrameLengthLines = 0;
        request_->frameLengthMode = 0;
        // A value of 1 keeps C's own line count and gain code; 0 would replace both with A's.
        request_->hdrEnabled = 1;
    }
    // Returns the slot's answer, 1 for a filled list. The null-argument tests call the slot
    // directly, because they have to replace one of these two pointers.
    int fill() { return plugin_.table().fillExposureSettings(list_.get(), request_.get()); }

    // The words teloma never reads or writes in the request keep the host's marker.
    void expectUntouchedRequestWords() const {
        const ExposureSettingsRequest& r = *request_;
        // Pointers to const void let fields and array elements share one list. The two arrays are
        // sampled at two elements each, not compared whole.
        for (const void* word : std::initializer_list<const void*>{
                     &r.digitalGainCodeC, &r.notUsed28, &r.digitalGainCodeB, &r.lineCountB,
                     &r.notUsed52[0], &r.notUsed52[2], &r.notUsed72[0], &r.notUsed72[24],
                     &r.hdrExposureMode}) {
            EXPECT_TRUE(isMarkerWord(word));
        }
        // The two codes are inputs set by reset(), so they are compared by value instead of with
        // the marker. gainCodeC is left to the callers, since a call with hdrEnabled 0 rewrites
        // it.
        EXPECT_EQ(r.analogGainCode, kAnalogCode);
        EXPECT_EQ(r.digitalGainCode, kDigitalCode);
    }

    // GoogleTest builds a fresh fixture for each test, so no test sees the records another one
    // changed.
    LoadedPlugin plugin_{"teloma"};
    std::unique_ptr<SensorRegisterMap> map_ = std::make_unique<SensorRegisterMap>();
    std::unique_ptr<RegisterSettingList> list_ = std::make_unique<RegisterSettingList>();
    std::unique_ptr<ExposureSettingsRequest> request_ = std::make_unique<ExposureSettingsRequest>();
};

// The part of a generated entry that differs from write to write; the widths and auxWord are the
// same for all fifteen and are checked in expectGeneratedWrite.
struct Write {
    uint32_t address;
    uint32_t data;
};

// The entry held the marker before the call, so auxWord 0 proves a write, while the two reserved
// words must still hold the marker.
void expectGeneratedWrite(const RegisterSetting& entry, const Write& write) {
    EXPECT_EQ(entry.registerAddr, write.address);
    EXPECT_EQ(entry.addrSize, 2u);
    EXPECT_EQ(entry.dataSize, 1u);
    EXPECT_EQ(entry.auxWord, 0u);
    EXPECT_EQ(entry.registerData, write.data);
    EXPECT_TRUE(isMarkerWord(&entry.reserved0));
    EXPECT_TRUE(isMarkerWord(&entry.reserved1));
}

// Taking the table by reference to an array keeps its length in the type, so a table of another
// size does not compile. `first` is the number of pre-settings in front of the generated writes.
void expectExposureWrites(const RegisterSettingList& list, uint32_t first,
                          const Write (&writes)[kExposureWrites]) {
    for (uint32_t i = 0; i < kExposureWrites; ++i) {
        // std::hex comes after the index, so the entry number prints in decimal and the address in
        // hex.
        SCOPED_TRACE(testing::Message()
                     << "entry " << first + i << std::hex << " register 0x" << writes[i].address);
        expectGeneratedWrite(list.entries[first + i], writes[i]);
    }
}

// Uses byte-distinct values that need no adjustment, so that order and addresses are tested alone:
// 0x5E6F must appear as 0x5E at 0x0340 and 0x6F at 0x0341. C's line count goes out before A's.
TEST_F(TelomaExposureList, FifteenByteWritesHighByteFirst) {
    request_->lineCount = 0x1A2B;
    request_->lineCountC = 0x3C4D;
    request_->frameLengthLines = 0x5E6F;
    ASSERT_EQ(fill(), 1);
    EXPECT_EQ(list_->count, 15u);
    const Write expected[kExposureWrites] = {
            {0x0702, 0},    {0x0704, 0},    {0x0705, 0},    {0x0340, 0x5E}, {0x0341, 0x6F},
            {0x0202, 0x3C}, {0x0203, 0x4D}, {0x0226, 0x1A}, {0x0227, 0x2B}, {0x0204, 0x01},
            {0x0205, 0x23}, {0x020E, 0x07}, {0x020F, 0x89}, {0x0230, 0x04}, {0x0231, 0x56},
    };
    expectExposureWrites(*list_, 0, expected);
    // Nothing past the fifteenth entry is touched.
    EXPECT_TRUE(isMarkerWord(&list_->entries[15].registerAddr));
    EXPECT_TRUE(isMarkerWord(&list_->entries[15].registerData));
    // The request comes back unchanged because 0x1A2B is 6699, above the minimum of 4 and too
    // small to shift, the snap is off and hdrEnabled is 1.
    EXPECT_EQ(request_->lineCount, 0x1A2Bu);
    EXPECT_EQ(request_->lineCountC, 0x3C4Du);
    EXPECT_EQ(request_->frameLengthLines, 0x5E6Fu);
    EXPECT_EQ(request_->gainCodeC, kDigitalCodeC);
    expectUntouchedRequestWords();
}

// Inputs and the request as the host sees it after the call; the list must carry exactly those
// values (low 16 bits, high byte first) and the two shifts.
struct AdjustCase {
    const char* name;
    uint32_t lineCount;
    uint32_t lineCountC;
    // Mode 10 together with a positive requestedFrameLengthLines selects the host's frame length.
    // Mode 10 without one takes no shift at all, and the rows with 0 and 9 take the automatic
    // path.
    uint32_t frameLengthMode;
    int32_t requestedFrameLengthLines;
    // A lineCount less than 20 away from this target is replaced by it, and lineCountC by
    // snapLineCountC: for 1000, both 981 and 1019 snap, while 980 and 1020 stay. The distance is
    // taken after the minimum, so 2 becomes 4 and then snaps to 10. A zero in either target, or a
    // negative one here, prevents the snap.
    int32_t snapLineCount;
    int32_t snapLineCountC;
    uint32_t hdrEnabled;
    // request after the call (frameLengthLines starts at 5000, gainCodeC at kDigitalCodeC)
    uint32_t outLineCount;
    uint32_t outLineCountC;
    uint32_t outFrameLength;
    uint32_t outGainCodeC;
    // Kept apart from lineShift because a host frame length is halved on its own: 200000 becomes
    // 50000 after two halvings, while lineCount 70000 becomes 35000 after one.
    uint32_t frameShift;
    uint32_t lineShift;
};

// Short names for the outGainCodeC column: kC where C keeps its own code, kA where hdrEnabled 0
// gives it A's.
constexpr uint32_t kC = kDigitalCodeC;
constexpr uint32_t kA = kDigitalCode;

// On the automatic path a lineCount above 65531 is halved until lineCount + 4 is below 65535, at
// most eleven times, and the frame length becomes the result + 4. So 131061 stops at 65530, but
// 131062 gives 65531, whose sum is 65535, and is halved again to 32765. lineCountC shifts by the
// same amount, 1001 to 500. On the host path the frame length starts as the larger of the
// requested one and lineCount + 4, and C repeats A's line count.
const AdjustCase kAdjustCases[] = {
        // minimum line count
        {"lineCount 0 raised to 4", 0, 300, 0, 0, 0, 0, 1, 4, 300, 5000, kC, 0, 0},
        {"lineCount 2 raised to 4", 2, 300, 0, 0, 0, 0, 1, 4, 300, 5000, kC, 0, 0},
        {"lineCount 3 raised to 4", 3, 300, 0, 0, 0, 0, 1, 4, 300, 5000, kC, 0, 0},
        {"lineCount 4 kept", 4, 300, 0, 0, 0, 0, 1, 4, 300, 5000, kC, 0, 0},
        // automatic shift
        {"65531 takes no shift", 65531, 300, 0, 0, 0, 0, 1, 65531, 300, 5000, kC, 0, 0},
        {"65532 halves once", 65532, 1001, 0, 0, 0, 0, 1, 32766, 500, 32770, kC, 1, 1},
        {"200000 halves twice", 200000, 100000, 0, 0, 0, 0, 1, 50000, 25000, 50004, kC, 2, 2},
        {"131061 halves once", 131061, 300, 0, 0, 0, 0, 1, 65530, 150, 65534, kC, 1, 1},
        {"131062 halves twice", 131062, 300, 0, 0, 0, 0, 1, 32765, 75, 32769, kC, 2, 2},
        {"67103743 halves ten times", 67103743, 0xFFFFFFFF, 0, 0, 0, 0, 1, 65530, 4194303, 65534,
         kC, 10, 10},
        {"67103744 halves eleven times", 67103744, 300, 0, 0, 0, 0, 1, 32765, 0, 32769, kC, 11, 11},
        {"beyond 11 halvings the low 16 bits reach the sensor", 0xFFFFFFFF, 300, 0, 0, 0, 0, 1,
         2097151, 0, 2097155, kC, 11, 11},
        {"frameLengthMode 9 shifts too", 65532, 300, 9, 5000, 0, 0, 1, 32766, 150, 32770, kC, 1, 1},
        {"no snap on the automatic path", 65540, 300, 0, 0, 32770, 7, 1, 32770, 150, 32774, kC, 1,
         1},
        // host frame length
        {"host frame length longer than the exposure", 1000, 300, 10, 5000, 0, 0, 1, 1000, 1000,
         5000, kC, 0, 0},
        {"host frame length raised to lineCount + 4", 1000, 300, 10, 500, 0, 0, 1, 1000, 1000, 1004,
         kC, 0, 0},
        {"host frame length and line count both shifted", 70000, 300, 10, 200000, 0, 0, 1, 35000,
         35000, 50000, kC, 2, 1},
        {"65531 + 4 is 65535, so the frame length halves", 65531, 300, 10, 5000, 0, 0, 1, 32765,
         32765, 32767, kC, 1, 1},
        {"host frame length after the minimum", 2, 300, 10, 7, 0, 0, 1, 4, 4, 8, kC, 0, 0},
        // lineCount + 4 saturates instead of wrapping to a frame of 2 lines
        {"host frame length for lineCount 0xFFFFFFFE", 0xFFFFFFFE, 300, 10, 1, 0, 0, 1, 0x1FFFFF,
         0x1FFFFF, 0x1FFFFF, kC, 11, 11},
        {"host frame length for lineCount 0xFFFFFFFB", 0xFFFFFFFB, 300, 10, 1, 0, 0, 1, 0x1FFFFF,
         0x1FFFFF, 0x1FFFFF, kC, 11, 11},
        {"no snap on the host-frame-length path", 1010, 300, 10, 5000, 1000, 250, 1, 1010, 1010,
         5000, kC, 0, 0},
        // no shift
        {"requestedFrameLengthLines 0 takes no shift", 70000, 300, 10, 0, 0, 0, 1, 70000, 300, 5000,
         kC, 0, 0},
        {"negative requestedFrameLengthLines takes no shift", 70000, 300, 10, -5, 0, 0, 1, 70000,
         300, 5000, kC, 0, 0},
        {"snap from 1010", 1010, 300, 0, 0, 1000, 250, 1, 1000, 250, 5000, kC, 0, 0},
        {"snap from 981", 981, 300, 0, 0, 1000, 250, 1, 1000, 250, 5000, kC, 0, 0},
        {"snap from 1019", 1019, 300, 0, 0, 1000, 250, 1, 1000, 250, 5000, kC, 0, 0},
        {"no snap from 1020", 1020, 300, 0, 0, 1000, 250, 1, 1020, 300, 5000, kC, 0, 0},
        {"no snap from 980", 980, 300, 0, 0, 1000, 250, 1, 980, 300, 5000, kC, 0, 0},
        {"no snap with snapLineCountC 0", 1010, 300, 0, 0, 1000, 0, 1, 1010, 300, 5000, kC, 0, 0},
        {"no snap with snapLineCount 0", 5, 300, 0, 0, 0, 250, 1, 5, 300, 5000, kC, 0, 0},
        {"no snap with negative snapLineCount", 4, 300, 0, 0, -1, 250, 1, 4, 300, 5000, kC, 0, 0},
        {"snap after the minimum", 2, 300, 0, 0, 10, 3, 1, 10, 3, 5000, kC, 0, 0},
        {"the snap difference is taken modulo 2^32", 0xFFFFFFFF, 300, 10, 0, 10, 3, 1, 10, 3, 5000,
         kC, 0, 0},
        {"snap with frameLengthMode 10 and no host frame length", 1010, 300, 10, 0, 1000, 250, 1,
         1000, 250, 5000, kC, 0, 0},
        // single exposure: C repeats A
        {"hdrEnabled 0 copies A to C", 1000, 300, 0, 0, 0, 0, 0, 1000, 1000, 5000, kA, 0, 0},
        {"hdrEnabled 0 after the shift", 200000, 100000, 0, 0, 0, 0, 0, 50000, 50000, 50004, kA, 2,
         2},
        {"hdrEnabled 0 after the snap", 1010, 300, 0, 0, 1000, 250, 0, 1000, 1000, 5000, kA, 0, 0},
        {"hdrEnabled 2 keeps two exposures", 1000, 300, 0, 0, 0, 0, 2, 1000, 300, 5000, kC, 0, 0},
};

TEST_F(TelomaExposureList, AdjustsTheRequestAndWritesWhatItAdjusted) {
    for (const AdjustCase& c : kAdjustCases) {
        SCOPED_TRACE(c.name);
        // The previous row's call wrote into both the request and the list, so each row needs
        // fresh records before its inputs go in.
        reset();
        request_->lineCount = c.lineCount;
        request_->lineCountC = c.lineCountC;
        request_->frameLengthMode = c.frameLengthMode;
        request_->requestedFrameLengthLines = c.requestedFrameLengthLines;
        request_->snapLineCount = c.snapLineCount;
        request_->snapLineCountC = c.snapLineCountC;
        request_->hdrEnabled = c.hdrEnabled;
        ASSERT_EQ(fill(), 1);

        EXPECT_EQ(request_->lineCount, c.outLineCount);
        EXPECT_EQ(request_->lineCountC, c.outLineCountC);
        EXPECT_EQ(request_->frameLengthLines, c.outFrameLength);
        EXPECT_EQ(request_->gainCodeC, c.outGainCodeC);
        // These four steer the adjustment and must come back as the host set them, even when the
        // line counts and frame length were rewritten.
        EXPECT_EQ(request_->frameLengthMode, c.frameLengthMode);
        EXPECT_EQ(request_->requestedFrameLengthLines, c.requestedFrameLengthLines);
        EXPECT_EQ(request_->snapLineCount, c.snapLineCount);
        EXPECT_EQ(request_->snapLineCountC, c.snapLineCountC);
        EXPECT_EQ(request_->hdrEnabled, c.hdrEnabled);
        expectUntouchedRequestWords();

        ASSERT_EQ(list_->count, 15u);
        // The masks drop whatever lies above 16 bits: 2097151 is 0x1FFFFF and is sent as 0xFF,
        // 0xFF.
        auto hi = [](uint32_t v) { return (v >> 8) & 0xFF; };
        auto lo = [](uint32_t v) { return v & 0xFF; };
        // Built from the out columns, so the list has to agree with the request as written back.
        // The frame shift goes to one register, the line shift to two.
        const Write expected[kExposureWrites] = {
                {0x0702, c.frameShift},
                {0x0704, c.lineShift},
                {0x0705, c.lineShift},
                {0x0340, hi(c.outFrameLength)},
                {0x0341, lo(c.outFrameLength)},
                {kIntegrationTimeAddr, hi(c.outLineCountC)},
                {kIntegrationTimeAddr + 1, lo(c.outLineCountC)},
                {0x0226, hi(c.outLineCount)},
                {0x0227, lo(c.outLineCount)},
                {kGlobalGainAddr, hi(kAnalogCode)},
                {kGlobalGainAddr + 1, lo(kAnalogCode)},
                {0x020E, hi(c.outGainCodeC)},
                {0x020F, lo(c.outGainCodeC)},
                {0x0230, hi(kDigitalCode)},
                {0x0231, lo(kDigitalCode)},
        };
        expectExposureWrites(*list_, 0, expected);
    }
}

// A few of the cases above with their bytes written out, so that the byte split itself is pinned.
TEST_F(TelomaExposureList, LineCountBytesAsTheSensorReceivesThem) {
    struct ByteCase {
        const char* name;
        uint32_t lineCount;
        // The row with mode 10 relies on reset() leaving requestedFrameLengthLines at 0, which
        // suppresses the shift. 70000 is 0x11170, so the bytes are 0x11 and 0x70.
        uint32_t frameLengthMode;
        uint32_t hi;
        uint32_t lo;
    } cases[] = {
            {"2 raised to 4", 2, 0, 0x00, 0x04},
            {"65531 unshifted", 65531, 0, 0xFF, 0xFB},
            {"70000 unshifted, only the low 16 bits", 70000, 10, 0x11, 0x70},
            {"65532 shifted to 32766", 65532, 0, 0x7F, 0xFE},
    };
    for (const ByteCase& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        request_->lineCount = c.lineCount;
        request_->frameLengthMode = c.frameLengthMode;
        ASSERT_EQ(fill(), 1);
        // With no pre-settings, A's line count sits at entries 7 and 8, after three shift bytes,
        // two frame length bytes and two bytes of C's line count.
        expectGeneratedWrite(list_->entries[7], {0x0226, c.hi});
        expectGeneratedWrite(list_->entries[8], {0x0227, c.lo});
    }
}

RegisterSetting setting(uint32_t address, uint32_t addrSize, uint32_t dataSize, uint32_t aux,
                        uint32_t data) {
    RegisterSetting s;
    s.registerAddr = address;
    s.addrSize = addrSize;
    s.dataSize = dataSize;
    // The reserved words get values unlike the marker, for example 0xDEAD0104 for address 0x0104,
    // so a call that copied them into the list would fail the marker checks.
    s.reserved0 = 0xDEAD0000 | address;
    s.auxWord = aux;
    s.registerData = data;
    s.reserved1 = 0xBEEF0000 | address;
    return s;
}

// The list holds 3 + 15 + 2 = 20 entries: pre-settings at 0 to 2, generated writes at 3 to 17,
// post-settings at 18 and 19. A pre-setting's auxWord is copied, a post-setting's is not.
TEST_F(TelomaExposureList, PreSettingsKeepAuxWordPostSettingsKeepTheList) {
    map_->preSettingCount = 3;
    map_->preSettings[0] = setting(0x0104, 2, 1, 7, 0x01);
    map_->preSettings[1] = setting(0x3000, 2, 2, 0, 0xABCD);
    // Widths 1 and 4 differ from those of the generated writes, so a fixed width applied to the
    // copies would show.
    map_->preSettings[2] = setting(0x0105, 1, 4, 0x12345678, 0xFFFFFFFF);
    map_->postSettingCount = 2;
    map_->postSettings[0] = setting(0x0104, 2, 1, 9, 0x00);
    map_->postSettings[1] = setting(0x4000, 4, 2, 11, 0x55AA);
    // The list's own auxWord at the post-settings' positions must survive.
    list_->entries[18].auxWord = 0x18181818;
    ASSERT_EQ(fill(), 1);
    ASSERT_EQ(list_->count, 20u);

    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(testing::Message() << "pre-setting " << i);
        const RegisterSetting& entry = list_->entries[i];
        const RegisterSetting& from = map_->preSettings[i];
        EXPECT_EQ(entry.registerAddr, from.registerAddr);
        EXPECT_EQ(entry.addrSize, from.addrSize);
        EXPECT_EQ(entry.dataSize, from.dataSize);
        EXPECT_EQ(entry.auxWord, from.auxWord);
        EXPECT_EQ(entry.registerData, from.registerData);
        EXPECT_TRUE(isMarkerWord(&entry.reserved0));
        EXPECT_TRUE(isMarkerWord(&entry.reserved1));
    }
    // The width fill covers the fifteen exposure writes only.
    expectGeneratedWrite(list_->entries[3], {0x0702, 0});
    expectGeneratedWrite(list_->entries[17], {0x0231, 0x56});
    for (uint32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(testing::Message() << "post-setting " << i);
        const RegisterSetting& entry = list_->entries[18 + i];
        const RegisterSetting& from = map_->postSettings[i];
        EXPECT_EQ(entry.registerAddr, from.registerAddr);
        EXPECT_EQ(entry.addrSize, from.addrSize);
        EXPECT_EQ(entry.dataSize, from.dataSize);
        EXPECT_EQ(entry.registerData, from.registerData);
        EXPECT_TRUE(isMarkerWord(&entry.reserved0));
        EXPECT_TRUE(isMarkerWord(&entry.reserved1));
    }
    // The map's values 9 and 11 must not arrive: entry 18 keeps the word planted before the call
    // and entry 19 keeps the marker.
    EXPECT_EQ(list_->entries[18].auxWord, 0x18181818u);
    EXPECT_TRUE(isMarkerWord(&list_->entries[19].auxWord));
    EXPECT_TRUE(isMarkerWord(&list_->entries[20].registerAddr));
}

// Counts above ten lie outside the map's format: only its ten slots are ever read.
TEST_F(TelomaExposureList, OversizedSettingCountsAreClampedToTen) {
    struct CountCase {
        uint32_t preCount;
        uint32_t postCount;
        // Each count is clamped to ten before adding the fifteen generated writes: 0xFFFFFFFF and
        // 3 give 10 + 15 + 3 = 28.
        uint32_t listCount;
    } cases[] = {
            {10, 10, 35},
            {11, 0, 25},
            {0, 11, 25},
            {1000, 1000, 35},
            {0xFFFFFFFF, 3, 28},
            {2, 0xFFFFFFFF, 27},
            {0xFFFFFFFF, 0xFFFFFFFF, 35},
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "pre " << c.preCount << ", post " << c.postCount);
        reset();
        // The slots are filled after reset(), which would wipe them. Each has its own address, so
        // a skipped or repeated slot is noticed.
        for (uint32_t i = 0; i < kRegisterMapSlots; ++i) {
            map_->preSettings[i] = setting(0x1000 + i, 2, 2, i, 0x100 + i);
            map_->postSettings[i] = setting(0x2000 + i, 2, 2, i, 0x200 + i);
        }
        map_->preSettingCount = c.preCount;
        map_->postSettingCount = c.postCount;
        ASSERT_EQ(fill(), 1);
        ASSERT_EQ(list_->count, c.listCount);
        const uint32_t pre = c.preCount > 10 ? 10 : c.preCount;
        // Derived from the expected total instead of clamping again: 28 - 10 - 15 = 3.
        const uint32_t post = c.listCount - pre - kExposureWrites;
        for (uint32_t i = 0; i < pre; ++i) {
            EXPECT_EQ(list_->entries[i].registerAddr, 0x1000 + i);
        }
        expectGeneratedWrite(list_->entries[pre], {0x0702, 0});
        for (uint32_t i = 0; i < post; ++i) {
            EXPECT_EQ(list_->entries[pre + kExposureWrites + i].registerAddr, 0x2000 + i);
        }
        EXPECT_TRUE(isMarkerWord(&list_->entries[c.listCount].registerAddr));
        // The clamp applies to what is copied; the counts in the host's map stay as given.
        EXPECT_EQ(map_->preSettingCount, c.preCount);
        EXPECT_EQ(map_->postSettingCount, c.postCount);
    }
}

TEST_F(TelomaExposureList, NullPointersWriteNothing) {
    // A call that went ahead would raise 2 to 4 in the request, so the byte comparison below would
    // notice it.
    request_->lineCount = 2;
    const auto requestBefore = *request_;
    const auto listBefore = *list_;
    EXPECT_EQ(plugin_.table().fillExposureSettings(nullptr, request_.get()), 0);
    EXPECT_EQ(plugin_.table().fillExposureSettings(list_.get(), nullptr), 0);
    EXPECT_EQ(std::memcmp(request_.get(), &requestBefore, sizeof(requestBefore)), 0);
    EXPECT_EQ(std::memcmp(list_.get(), &listBefore, sizeof(listBefore)), 0);
}

// A request without a register map is answered like varnik's: 0, and neither the request's
// line count nor the list is touched.
TEST_F(TelomaExposureList, NullRegisterMapWritesNothing) {
    request_->lineCount = 2;
    request_->registerMap = nullptr;
    // Taken after the pointer is cleared, so the comparison also covers registerMap staying null.
    const auto requestBefore = *request_;
    const auto listBefore = *list_;
    EXPECT_EQ(plugin_.table().fillExposureSettings(list_.get(), request_.get()), 0);
    EXPECT_EQ(std::memcmp(request_.get(), &requestBefore, sizeof(requestBefore)), 0);
    EXPECT_EQ(std::memcmp(list_.get(), &listBefore, sizeof(listBefore)), 0);
}

}  // namespace
}  // namespace quorlen::test
