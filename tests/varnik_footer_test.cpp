// SPDX-License-Identifier: Apache-2.0
// varnik's StatsParse: gate, properties, the three sections, footer bounds, no heap on any frame.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "alloc_counter.h"
#include "footer.h"
#include "footer_builder.h"
#include "platform/properties.h"
#include "sensor_mode.h"
#include "test_plugins.h"

namespace quorlen::test {
namespace {

using varnik::footer::FooterArea;

// SetUp starts each test with a property reset. The cases below show that an unset or empty value
// of this property lets the parse run, as does a value that atoi reads as exactly 1.
constexpr char kEnable[] = "persist.vendor.camera.3HDR.enable";
constexpr char kDump[] = "persist.vendor.camera.3HDR.dump";
constexpr uint32_t kStatsCode = 5992704;

// Every field StatsParse writes; every other byte of the record is the host's.
struct Field {
    size_t offset;
    size_t size;
};
#define QUORLEN_FIELD(name)                                              \
    Field {                                                              \
        offsetof(StatsParseResult, name), sizeof(StatsParseResult::name) \
    }
// expectHostBytesKept treats every byte not covered here as the host's. A field that StatsParse
// writes must therefore be listed, or its changed bytes are reported as damage to host data.
const Field kWrittenFields[] = {
        QUORLEN_FIELD(primaryBufferKinds),  QUORLEN_FIELD(primaryBlockBytes),
        QUORLEN_FIELD(primaryStatsCode),    QUORLEN_FIELD(primaryPresent),
        QUORLEN_FIELD(primaryReserved),     QUORLEN_FIELD(primarySectionId),
        QUORLEN_FIELD(primaryBufferCount),  QUORLEN_FIELD(secondaryBufferKind),
        QUORLEN_FIELD(secondaryBlockBytes), QUORLEN_FIELD(secondaryStatsCode),
        QUORLEN_FIELD(secondaryPresent),    QUORLEN_FIELD(secondaryReserved),
        QUORLEN_FIELD(secondarySectionId),  QUORLEN_FIELD(secondaryBufferCount),
        QUORLEN_FIELD(thumbBufferKind),     QUORLEN_FIELD(thumbParam2),
        QUORLEN_FIELD(thumbParam3),         QUORLEN_FIELD(thumbSampleCount),
        QUORLEN_FIELD(thumbParam0),         QUORLEN_FIELD(thumbParam1),
        QUORLEN_FIELD(thumbSampleBits),     QUORLEN_FIELD(thumbFlags),
};

// Bytes of the record outside kWrittenFields are as they were before the call.
void expectHostBytesKept(const StatsParseResult& before, const StatsParseResult& after) {
    // One flag per byte of the record rather than per field, so gaps between fields are compared
    // too. A field of size 4 at offset 8, for instance, would mark bytes 8 to 11.
    std::vector<bool> written(sizeof(StatsParseResult), false);
    for (const Field& field : kWrittenFields) {
        for (size_t i = 0; i < field.size; ++i) {
            written[field.offset + i] = true;
        }
    }
    const auto* a = reinterpret_cast<const uint8_t*>(&before);
    const auto* b = reinterpret_cast<const uint8_t*>(&after);
    for (size_t i = 0; i < sizeof(StatsParseResult); ++i) {
        if (!written[i]) {
            EXPECT_EQ(a[i], b[i]) << "host byte +" << i;
        }
    }
}

// The buffer kinds, the reserved field and the section id are the same whether or not the section
// is present. Only the block size, stats code, present flag and buffer count drop to 0 when it is
// absent, so the call must write the record in both cases.
void expectPrimaryFields(const StatsParseResult& r, bool present) {
    for (uint32_t kind : r.primaryBufferKinds) {
        EXPECT_EQ(kind, 5u);
    }
    EXPECT_EQ(r.primaryBlockBytes, present ? 256u : 0u);
    EXPECT_EQ(r.primaryStatsCode, present ? kStatsCode : 0u);
    EXPECT_EQ(r.primaryPresent, present ? 1u : 0u);
    EXPECT_EQ(r.primaryReserved, 0u);
    EXPECT_EQ(r.primarySectionId, 2u);
    EXPECT_EQ(r.primaryBufferCount, present ? 3u : 0u);
}

// Same rule as for the primary section, with a single buffer and section id 3. The fields say
// nothing about the descriptor: a present section with an invalid descriptor still gets these
// values.
void expectSecondaryFields(const StatsParseResult& r, bool present) {
    EXPECT_EQ(r.secondaryBufferKind, 5u);
    EXPECT_EQ(r.secondaryBlockBytes, present ? 256u : 0u);
    EXPECT_EQ(r.secondaryStatsCode, present ? kStatsCode : 0u);
    EXPECT_EQ(r.secondaryPresent, present ? 1u : 0u);
    EXPECT_EQ(r.secondaryReserved, 0u);
    EXPECT_EQ(r.secondarySectionId, 3u);
    EXPECT_EQ(r.secondaryBufferCount, present ? 1u : 0u);
}

// The first n bytes hold expected (or zeros when expected is null), the rest keep the marker.
void expectBuffer(const std::vector<uint8_t>& buffer, const std::vector<uint8_t>* expected,
                  size_t n) {
    // An expected vector must hold at least min(n, buffer.size()) bytes, since it is indexed for
    // every i below n. With n = 0 the whole buffer must still be marker bytes, which is how a
    // block count of zero is checked. The loop stops at the first mismatch, so one wrong copy
    // gives one failure and not thousands.
    for (size_t i = 0; i < buffer.size(); ++i) {
        const uint8_t want = i >= n ? kMarkerByte : expected != nullptr ? (*expected)[i] : 0;
        if (buffer[i] != want) {
            ADD_FAILURE() << "byte " << i << " is " << int{buffer[i]} << ", expected " << int{want};
            return;
        }
    }
}

bool isMarkerBuffer(const std::vector<uint8_t>& buffer) {
    for (uint8_t b : buffer) {
        if (b != kMarkerByte) {
            return false;
        }
    }
    return true;
}

// The two ways a footer reaches the parser: the plug-in's StatsParse through its table (no
// length: the footer is trusted), and the parser core compiled into this test over the real size.
enum class Path { kPlugin, kBounded };

// These strings become part of the generated test names, so they must stay distinct and use only
// letters, digits and underscores, as GoogleTest requires.
std::string pathName(Path path) {
    return path == Path::kPlugin ? "plugin" : "bounded";
}

class FooterTest : public ::testing::Test {
  protected:
    // The seed file variable is removed before the reset, because the reset is what makes the
    // property store look at the environment again. A failed ASSERT here keeps the test body from
    // running without a loaded plug-in.
    void SetUp() override {
        ASSERT_TRUE(plugin_.ok());
        unsetenv(QUORLEN_PROPERTY_FILE_ENV);
        quorlen_properties_reset();
        varnik::activeSensorMode.store(0, std::memory_order_relaxed);
    }

    // The default type 2 and subType 15 are the pair that passes the gate, so only the gate test
    // needs to spell them out.
    void statsParse(const uint8_t* footer, StatsParseResult* result, int32_t type = 2,
                    int32_t subType = 15) {
        plugin_.table().statsParse(footer, result, type, subType);
    }

    // The footer in a heap block of exactly its size, so that ASan sees any read past its end.
    void parse(Path path, const std::vector<uint8_t>& footer, StatsHost& host) {
        // The copy lives until parse returns, which is long enough because both calls below are
        // synchronous and the tests look only at the host's own buffers afterwards.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[footer.size()]);
        std::memcpy(exact.get(), footer.data(), footer.size());
        if (path == Path::kPlugin) {
            statsParse(exact.get(), &host.result);
        } else {
            varnik::parseFooter(varnik::footer::FooterView(exact.get(), footer.size()),
                                &host.result, false);
        }
    }

    // The two paths keep the mode in different places: the bounded parser reads the atomic linked
    // into this test, while the plug-in has to be switched through switchSensorMode. That switch
    // can fail, so callers assert the result. Relaxed order is enough for the store, since the
    // parse follows on the same thread.
    bool setMode(Path path, uint8_t mode) {
        if (path == Path::kBounded) {
            varnik::activeSensorMode.store(mode, std::memory_order_relaxed);
            return true;
        }
        return switchSensorMode(plugin_, mode);
    }

    LoadedPlugin plugin_{"varnik"};
};

// ---- gate and properties -------------------------------------------------------------------

TEST_F(FooterTest, TurnedAwayCallsReadNoPropertyAndWriteNothing) {
    // This footer has a present primary section whose single 256-byte block ends exactly at 0x400,
    // the size of the footer. A call that got past the gate would therefore write to the host and
    // be noticed.
    const std::vector<uint8_t> footer =
            FooterBuilder().primary(0x300, {1, 0, 0}, 1, 0, 0).resize(0x400).bytes();
    struct Case {
        const char* name;
        bool nullFooter;
        bool nullResult;
        int32_t type;
        int32_t subType;
    };
    // Apart from the case with both numbers 0, each entry breaks a single condition of the
    // accepted call, so no check can hide behind another.
    const Case cases[] = {
            {"subType 14", false, false, 2, 14},      {"type 3", false, false, 3, 15},
            {"type 0 subType 0", false, false, 0, 0}, {"null footer", true, false, 2, 15},
            {"null result", false, true, 2, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatsHost host;
        StatsHost untouched;
        // The counter is sampled just before the call. An unchanged count shows that the gate is
        // decided before the properties are looked up, not merely before the record is written.
        const unsigned reads = quorlen_property_read_count();
        statsParse(c.nullFooter ? nullptr : footer.data(), c.nullResult ? nullptr : &host.result,
                   c.type, c.subType);
        EXPECT_EQ(quorlen_property_read_count(), reads);
        EXPECT_TRUE(host.sameAs(untouched));
    }
}

TEST_F(FooterTest, EnablePropertyIsReadWithAtoiOnEveryCall) {
    const std::vector<uint8_t> footer = FooterBuilder().bytes();
    struct Case {
        const char* name;
        const char* value;  // null: unset
        bool parsed;
    };
    // The string must outlive the table below, which keeps only its c_str() pointer. Cutting the
    // value does not alter the result, because atoi stops at the first x and still returns 1.
    const std::string longOne = "1" + std::string(200, 'x');
    // Only a result of exactly 1 enables parsing, not any nonzero number: 2 and -1 are refused.
    // \"enabled\" gives 0 because it has no leading digits, while \"1abc\" gives 1.
    const Case cases[] = {
            {"unset", nullptr, true},
            {"0", "0", false},
            {"2", "2", false},
            {"a word", "enabled", false},
            {"1 and letters", "1abc", true},
            {"-1", "-1", false},
            {"empty reads as unset", "", true},
            {"201 characters, cut to 91", longOne.c_str(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the value set by the previous case, so that each entry starts from an unset
        // property.
        quorlen_properties_reset();
        if (c.value != nullptr) {
            ASSERT_EQ(property_set(kEnable, c.value), 0);
        }
        StatsHost host;
        StatsHost untouched;
        const unsigned reads = quorlen_property_read_count();
        statsParse(footer.data(), &host.result);
        // Both properties are read on every call past the gate, whatever the enable value.
        EXPECT_EQ(quorlen_property_read_count(), reads + 2);
        // The footer has no sections, yet a parse still writes constants such as buffer kind 5 and
        // section id 2. A host that differs from a fresh one is thus enough to tell that parsing
        // took place.
        EXPECT_EQ(!host.sameAs(untouched), c.parsed);
        if (c.parsed) {
            expectPrimaryFields(host.result, false);
        }
    }
}

TEST_F(FooterTest, AChangedEnableValueTakesEffectFromTheNextFrame) {
    const std::vector<uint8_t> footer = FooterBuilder().bytes();
    // The property store is not reset between these calls and the same plug-in stays loaded. A
    // value remembered from the first call would fail on the second, where 0 turns into 1.
    const char* values[] = {"0", "1", "0", "1"};
    for (const char* value : values) {
        SCOPED_TRACE(value);
        ASSERT_EQ(property_set(kEnable, value), 0);
        StatsHost host;
        StatsHost untouched;
        statsParse(footer.data(), &host.result);
        EXPECT_EQ(host.sameAs(untouched), value[0] == '0');
    }
}

TEST_F(FooterTest, PropertiesComeFromTheSeedFileNamedByTheEnvironment) {
    // mkstemp overwrites the six X characters with the name it picks, so this has to be a writable
    // array and not a pointer to a literal.
    char path[] = "/tmp/quorlen-props-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The file says 0 because an unset property enables parsing. An untouched host can then only
    // mean that the file was really read.
    const char text[] = "persist.vendor.camera.3HDR.enable=0\n";
    ASSERT_EQ(write(fd, text, sizeof(text) - 1), static_cast<ssize_t>(sizeof(text) - 1));
    close(fd);
    // The variable must be set before the reset, which is the point where the store picks up the
    // file it names.
    setenv(QUORLEN_PROPERTY_FILE_ENV, path, 1);
    quorlen_properties_reset();
    const std::vector<uint8_t> footer = FooterBuilder().bytes();
    StatsHost host;
    StatsHost untouched;
    statsParse(footer.data(), &host.result);
    EXPECT_TRUE(host.sameAs(untouched));
    unsetenv(QUORLEN_PROPERTY_FILE_ENV);
    std::remove(path);
}

TEST_F(FooterTest, OnlyTheBigEndianTagF00DIsAccepted) {
    struct Case {
        const char* name;
        uint8_t first;
        uint8_t second;
        bool parsed;
    };
    // A reader that loaded the tag in little-endian order would accept 0D F0 and refuse F0 0D, so
    // the first two cases pin the byte order. F0 0C differs from the tag in a single bit.
    const Case cases[] = {
            {"F0 0D", 0xF0, 0x0D, true},
            {"0D F0", 0x0D, 0xF0, false},
            {"00 00", 0x00, 0x00, false},
            {"F0 0C", 0xF0, 0x0C, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> footer = FooterBuilder().tagBytes(c.first, c.second).bytes();
        StatsHost host;
        StatsHost untouched;
        statsParse(footer.data(), &host.result);
        EXPECT_EQ(!host.sameAs(untouched), c.parsed);
    }
}

// ---- sections, through the plug-in and through the bounded parser ----------------------------

class SectionTest : public FooterTest, public ::testing::WithParamInterface<Path> {};

// Slot data of descriptor d lies at 0x400 + 0x400 d; valid descriptors carry other bits too,
// invalid ones every bit but bit 0.
constexpr uint32_t kPrimaryBase = 0x400;
// Four blocks of 256 bytes make 0x400, the distance between two descriptors' data. The three areas
// touch without overlapping, so reading too far or from the wrong offset brings in another
// descriptor's pattern.
constexpr uint8_t kPrimaryBlocks = 4;
constexpr size_t kPrimaryBytes = kPrimaryBlocks * 256;
// Together the two values show that only bit 0 counts. A test for equality with 1 would refuse
// kValid, and a test for nonzero would accept kInvalid.
constexpr uint32_t kValid = 0x12345679;
constexpr uint32_t kInvalid = 0xFFFFFFFE;

// Bit d of validMask makes descriptor d valid. Data is placed for all three descriptors, each with
// its own pattern seed d + 1, so a copy made through an invalid descriptor or into the wrong
// buffer can be recognised. Descriptor 0 lies at the base itself; 0x400 and 0x800 are the offsets
// of the other two.
FooterBuilder primaryFooter(unsigned validMask) {
    FooterBuilder builder;
    builder.primary(kPrimaryBase,
                    {validMask & 1 ? kValid : kInvalid, validMask & 2 ? kValid : kInvalid,
                     validMask & 4 ? kValid : kInvalid},
                    kPrimaryBlocks, 0x400, 0x800);
    for (uint8_t d = 0; d < 3; ++d) {
        builder.place(kPrimaryBase + 0x400 * d, patternBytes(kPrimaryBytes, d + 1));
    }
    return builder;
}

// The parameter pairs a path with a sensor mode, so that each mask is tried under every
// combination of the two.
class PrimaryTest : public FooterTest,
                    public ::testing::WithParamInterface<std::tuple<Path, uint8_t>> {};

TEST_P(PrimaryTest, ValidDescriptorsFillSlotsInOrderAndOnly3HdrCarriesSlotsOneAndTwo) {
    const Path path = std::get<0>(GetParam());
    const uint8_t mode = std::get<1>(GetParam());
    ASSERT_TRUE(setMode(path, mode));
    struct Case {
        unsigned validMask;   // bit d: descriptor d valid
        int slots3Hdr[3];     // descriptor whose data each buffer receives; -1: zeros
        int slot0OtherModes;  // buffers 1 and 2 are always zeros outside 3HDR
    };
    // All eight masks are listed. Valid descriptors are packed towards buffer 0: with 0b101 in
    // mode 2, buffer 0 gets descriptor 0, buffer 1 gets descriptor 2 and buffer 2 gets zeros. In
    // the other modes only the first valid descriptor is used, so 0b110 puts descriptor 1 in
    // buffer 0 and zeros in the rest.
    const Case cases[] = {
            {0b000, {-1, -1, -1}, -1}, {0b001, {0, -1, -1}, 0}, {0b010, {1, -1, -1}, 1},
            {0b011, {0, 1, -1}, 0},    {0b100, {2, -1, -1}, 2}, {0b101, {0, 2, -1}, 0},
            {0b110, {1, 2, -1}, 1},    {0b111, {0, 1, 2}, 0},
    };
    std::vector<uint8_t> data[3];
    for (uint8_t d = 0; d < 3; ++d) {
        data[d] = patternBytes(kPrimaryBytes, d + 1);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "valid descriptors 0b" << (c.validMask >> 2 & 1)
                                        << (c.validMask >> 1 & 1) << (c.validMask & 1));
        StatsHost host;
        const StatsParseResult before = host.result;
        parse(path, primaryFooter(c.validMask).bytes(), host);
        // Mode 2 is the 3HDR mode here. Modes 0, 1 and 7 all share the other expectation, in which
        // buffers 1 and 2 are zero-filled for the full block count instead of being left alone.
        const int expected[3] = {mode == 2 ? c.slots3Hdr[0] : c.slot0OtherModes,
                                 mode == 2 ? c.slots3Hdr[1] : -1, mode == 2 ? c.slots3Hdr[2] : -1};
        for (int slot = 0; slot < 3; ++slot) {
            SCOPED_TRACE(testing::Message() << "buffer " << slot);
            expectBuffer(host.primary[slot], expected[slot] < 0 ? nullptr : &data[expected[slot]],
                         kPrimaryBytes);
        }
        expectPrimaryFields(host.result, true);
        expectHostBytesKept(before, host.result);
    }
}

// Two paths times four modes give eight instances, with names such as plugin_mode2.
INSTANTIATE_TEST_SUITE_P(PathsAndModes, PrimaryTest,
                         ::testing::Combine(::testing::Values(Path::kPlugin, Path::kBounded),
                                            ::testing::Values(0, 1, 2, 7)),
                         [](const auto& info) {
                             return pathName(std::get<0>(info.param)) + "_mode" +
                                    std::to_string(std::get<1>(info.param));
                         });

TEST_P(SectionTest, PrimaryBlockCountZeroCopiesAndClearsNothing) {
    for (uint8_t mode : {0, 2}) {
        SCOPED_TRACE(testing::Message() << "mode " << int{mode});
        ASSERT_TRUE(setMode(GetParam(), mode));
        FooterBuilder builder = primaryFooter(0b111);
        // Byte 0x194 holds the primary block count, so this replaces the 4 that primaryFooter
        // wrote. The descriptors stay valid and the section stays present, and its fields must
        // still be reported in full.
        builder.u8(0x194, 0);
        StatsHost host;
        parse(GetParam(), builder.bytes(), host);
        for (const auto& buffer : host.primary) {
            EXPECT_TRUE(isMarkerBuffer(buffer));
        }
        expectPrimaryFields(host.result, true);
    }
}

TEST_P(SectionTest, AbsentSectionsLeaveTheirBuffersAloneButWriteTheirFields) {
    StatsHost host;
    // Every bit is set before the snapshot is taken, so that the clearing of bit 0 is visible and
    // the loss of any other bit would be too.
    host.result.thumbFlags = 0xFFFFFFFF;
    const StatsParseResult before = host.result;
    // The descriptors and offsets of absent sections are there but must not be looked at.
    FooterBuilder builder = primaryFooter(0b111);
    // Bytes 0x180, 0x1C0 and 0x240 are the present flags of the primary, secondary and thumbnail
    // sections. Each is cleared after its section has been filled in, because the builder calls
    // are what set up the rest of the section.
    builder.u8(0x180, 0).secondary(0x400, kValid, 2).u8(0x1C0, 0);
    builder.thumb(0x400, 64, {0, 0, 0}, {1, 2, 3, 4}).u8(0x240, 0);
    parse(GetParam(), builder.bytes(), host);
    for (const auto& buffer : host.primary) {
        EXPECT_TRUE(isMarkerBuffer(buffer));
    }
    EXPECT_TRUE(isMarkerBuffer(host.secondary));
    expectPrimaryFields(host.result, false);
    expectSecondaryFields(host.result, false);
    EXPECT_EQ(host.result.thumbBufferKind, 5u);
    EXPECT_EQ(host.result.thumbParam0, 0u);
    EXPECT_EQ(host.result.thumbParam1, 0u);
    EXPECT_EQ(host.result.thumbParam2, 0u);
    EXPECT_EQ(host.result.thumbParam3, 0u);
    EXPECT_EQ(host.result.thumbSampleCount, 0u);
    EXPECT_EQ(host.result.thumbSampleBits, 0u);
    // Only bit 0 of this field belongs to the parser. It has to be checked here, because
    // expectHostBytesKept skips the whole field as a written one.
    EXPECT_EQ(host.result.thumbFlags, 0xFFFFFFFEu);
    // The thumbnail table differs from the other buffers: when its section is absent it is
    // expected to be all zeros, not left as it was.
    EXPECT_EQ(host.thumb, std::vector<uint16_t>(kThumbTableSamples, 0));
    expectHostBytesKept(before, host.result);
}

TEST_P(SectionTest, SecondaryIsCopiedWhenItsDescriptorIsValidAndZeroFilledWhenNot) {
    struct Case {
        const char* name;
        bool present;
        uint32_t descriptor;
        uint8_t blocks;
        bool copied;  // else zeros, for blocks × 256 bytes
    };
    // With 0 blocks the copied flag makes no difference, since expectBuffer then wants marker
    // bytes throughout. The invalid case expects 768 zero bytes and the marker after them, so the
    // fill has to follow the block count and not the buffer size.
    const Case cases[] = {
            {"valid, 3 blocks", true, 0x00000001, 3, true},
            {"valid with other bits, 1 block", true, 0xFFFFFFFF, 1, true},
            {"invalid, 3 blocks", true, 0xFFFFFFFE, 3, false},
            {"valid, 0 blocks", true, 0x00000001, 0, true},
            {"absent", false, 0x00000001, 3, false},
    };
    const std::vector<uint8_t> data = patternBytes(3 * 256, 9);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FooterBuilder builder;
        builder.secondary(0x500, c.descriptor, c.blocks).place(0x500, data);
        if (!c.present) {
            builder.u8(0x1C0, 0);
        }
        StatsHost host;
        parse(GetParam(), builder.bytes(), host);
        if (c.present) {
            expectBuffer(host.secondary, c.copied ? &data : nullptr, c.blocks * 256u);
        } else {
            EXPECT_TRUE(isMarkerBuffer(host.secondary));
        }
        expectSecondaryFields(host.result, c.present);
    }
}

// Plane p lies at 0x1000 + 0x1800 p, each room for 1536 words; plane 3 feeds the host's table.
constexpr uint32_t kThumbBase = 0x1000;
// 0x1800 is 1536 words of 4 bytes, so the planes lie end to end. The largest offset used, 3 ×
// 0x1800 = 0x4800, still fits in 16 bits.
constexpr uint16_t kPlaneStride = 0x1800;

// Packs two 12-bit samples into one word, the even one in bits 0 to 11 and the odd one in bits 12
// to 23. For plane 3 and k = 4 the even sample is 3008 (0xBC0) and the odd one is 3009 + 2048 -
// 4096 = 961 (0x3C1), which gives 0xA53C1BC0.
uint32_t planeWord(uint32_t plane, uint32_t k) {
    const uint32_t even = (plane * 1000 + 2 * k) & 0xFFF;
    const uint32_t odd = (plane * 1000 + 2 * k + 1 + 0x800) & 0xFFF;
    return 0xA5000000u | (odd << 12) | even;  // bits 24..31 are not sample bits
}

FooterBuilder thumbFooter(uint16_t sampleCount, std::array<uint16_t, 4> params = {0, 0, 0, 0}) {
    FooterBuilder builder;
    builder.thumb(kThumbBase, sampleCount, {kPlaneStride, 2 * kPlaneStride, 3 * kPlaneStride},
                  params);
    // All four planes are filled, and their samples start 1000 apart, so unpacking a plane other
    // than 3 gives a different table.
    for (uint32_t p = 0; p < 4; ++p) {
        std::vector<uint32_t> words(1536);
        for (uint32_t k = 0; k < words.size(); ++k) {
            words[k] = planeWord(p, k);
        }
        builder.placeWords(kThumbBase + p * kPlaneStride, words);
    }
    return builder;
}

TEST_P(SectionTest, ThumbnailUnpacksPlaneThreeIntoTheWholeTable) {
    struct Case {
        uint16_t sampleCount;
        uint32_t wordsUnpacked;
    };
    // Only whole pairs are unpacked: 5 samples give 2 words, and the fifth sample stays 0. Above
    // 3072 the work is capped at 1536 words, which keeps a count of 65535 from running past the
    // host's table.
    const Case cases[] = {{0, 0},       {1, 0},       {5, 2},       {6, 3},
                          {3072, 1536}, {3073, 1536}, {65535, 1536}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "thumbSampleCount " << c.sampleCount);
        StatsHost host;
        // Bit 0 starts out clear and must end up set with the other bits kept, so 0xA5A5A5A4
        // becomes 0xA5A5A5A5.
        host.result.thumbFlags = 0xA5A5A5A4;
        const StatsParseResult before = host.result;
        // Four different parameters make a swapped pair visible. 0xBEEF and 0x8001 have the top
        // bit of 16 set, so a value widened as signed would not match either.
        parse(GetParam(), thumbFooter(c.sampleCount, {0x1111, 0x2222, 0xBEEF, 0x8001}).bytes(),
              host);
        std::vector<uint16_t> expected(kThumbTableSamples, 0);
        for (uint32_t k = 0; k < c.wordsUnpacked; ++k) {
            expected[2 * k] = planeWord(3, k) & 0xFFF;
            expected[2 * k + 1] = (planeWord(3, k) >> 12) & 0xFFF;
        }
        EXPECT_EQ(host.thumb, expected);
        // The field reports the count as the footer gives it, even where the unpacking was capped:
        // for 65535 the record says 65535 although 3072 samples were written.
        EXPECT_EQ(host.result.thumbSampleCount, c.sampleCount);
        EXPECT_EQ(host.result.thumbParam0, 0x1111u);
        EXPECT_EQ(host.result.thumbParam1, 0x2222u);
        EXPECT_EQ(host.result.thumbParam2, 0xBEEFu);
        EXPECT_EQ(host.result.thumbParam3, 0x8001u);
        EXPECT_EQ(host.result.thumbSampleBits, 12u);
        EXPECT_EQ(host.result.thumbBufferKind, 5u);
        EXPECT_EQ(host.result.thumbFlags, 0xA5A5A5A5u);
        expectHostBytesKept(before, host.result);
    }
}

TEST_P(SectionTest, ThumbnailWordBytes23C1ABFFGiveSamples291And2748) {
    FooterBuilder builder;
    // Plane 3 lies at 0x300 + 0x40 = 0x340. Read as little-endian, the bytes form 0xFFABC123: the
    // low 12 bits are 0x123 = 291, the next 12 are 0xABC = 2748, and the top byte is dropped. Two
    // samples make one word, so the third table entry stays 0.
    builder.thumb(0x300, 2, {0, 0, 0x40}).place(0x340, {0x23, 0xC1, 0xAB, 0xFF});
    StatsHost host;
    host.result.thumbFlags = 0xFFFFFFFF;
    parse(GetParam(), builder.bytes(), host);
    EXPECT_EQ(host.thumb[0], 291);
    EXPECT_EQ(host.thumb[1], 2748);
    EXPECT_EQ(host.thumb[2], 0);
    EXPECT_EQ(host.result.thumbFlags, 0xFFFFFFFFu);
}

TEST_P(SectionTest, AllThreeSectionsTogether) {
    ASSERT_TRUE(setMode(GetParam(), 2));
    FooterBuilder builder = thumbFooter(10);
    const std::vector<uint8_t> secondary = patternBytes(512, 7);
    // The thumbnail planes end at 0x7000, below the primary data at 0x8000 and the secondary data
    // at 0x8400, so no section overwrites another. One block per descriptor at offsets 0, 0x100
    // and 0x200 makes the primary data one run of 768 bytes.
    builder.primary(0x8000, {kValid, kValid, kValid}, 1, 0x100, 0x200)
            .place(0x8000, patternBytes(768, 4))
            .secondary(0x8400, kValid, 2)
            .place(0x8400, secondary);
    StatsHost host;
    parse(GetParam(), builder.bytes(), host);
    const std::vector<uint8_t> all = patternBytes(768, 4);
    for (int slot = 0; slot < 3; ++slot) {
        const std::vector<uint8_t> part(all.begin() + 256 * slot, all.begin() + 256 * (slot + 1));
        expectBuffer(host.primary[slot], &part, 256);
    }
    expectBuffer(host.secondary, &secondary, 512);
    expectPrimaryFields(host.result, true);
    expectSecondaryFields(host.result, true);
    // Ten samples are five words, k = 0 to 4. Entry 9 is the odd half of the last word, and entry
    // 10 is the first one that must remain zero.
    EXPECT_EQ(host.thumb[9], (planeWord(3, 4) >> 12) & 0xFFF);
    EXPECT_EQ(host.thumb[10], 0);
}

INSTANTIATE_TEST_SUITE_P(Paths, SectionTest, ::testing::Values(Path::kPlugin, Path::kBounded),
                         [](const auto& info) { return pathName(info.param); });

// ---- footer bounds: the parser over a known extent --------------------------------------------

// A 0x2000-byte footer whose areas are placed by each case; footerLength inside.
constexpr size_t kBoundedSize = 0x2000;

struct BoundsCase {
    const char* name;
    void (*build)(FooterBuilder&);
    uint8_t mode;
    // The area that firstAreaOutside is expected to name. It is checked separately from what the
    // parser does, so a case can have an area outside and still leave the parser's output
    // unaffected.
    FooterArea firstOutside;
    int zeroedPrimary;   // primary buffer that receives zeros instead of data; -1: none
    uint32_t slot0From;  // footer offset that primary buffer 0 is copied from; 0: not checked
    bool zeroedSecondary;
    bool zeroedThumb;
};

// Each build function changes only the sections it needs in a prepared footer. A -1, 0 or false in
// the last columns means that the buffer in question is not compared, not that it must hold some
// other content.
const BoundsCase kBoundsCases[] = {
        {"primary descriptor 0 one byte past the end",
         [](FooterBuilder& f) {
             // The base is 7169 and the four blocks take 1024 bytes, so the area ends at 8193, one
             // byte beyond the 8192 available.
             f.primary(kBoundedSize - 1023, {1, 0, 0}, 4, 0, 0);
         },
         0, FooterArea::kPrimaryData0, 0, 0, false, false},
        {"primary descriptor 1 past the end in 3HDR",
         [](FooterBuilder& f) {
             // Descriptor 1 starts 1000 bytes before the end but needs 1024. Buffer 1 must be
             // zeros throughout, not 1000 copied bytes and a zero tail, while buffer 0 is still
             // copied from 0x400.
             f.primary(0x400, {1, 1, 0}, 4, kBoundedSize - 0x400 - 1000, 0);
         },
         2, FooterArea::kPrimaryData1, 1, 0x400, false, false},
        {"primary descriptor 2 wholly outside in 3HDR",
         [](FooterBuilder& f) {
             f.primary(0x400, {1, 1, 1}, 4, 0x400, kBoundedSize);
         },
         2, FooterArea::kPrimaryData2, 2, 0x400, false, false},
        {"primary base near 2^32",
         [](FooterBuilder& f) {
             // The base alone lies outside, and adding the 1024 bytes in 32 bits would wrap the
             // end to 0x300, which looks as if it were inside. The end has to be compared without
             // that wrap.
             f.primary(0xFFFFFF00u, {1, 0, 0}, 4, 0, 0);
         },
         0, FooterArea::kPrimaryData0, 0, 0, false, false},
        // Wrapped to 32 bits, base plus offset would be 0x400, where recognisable data lies.
        {"primary base plus offset 1 beyond 2^32",
         [](FooterBuilder& f) {
             // Descriptor 1 is the only valid one, so it feeds buffer 0 even outside 3HDR, and
             // that is the buffer expected to be zero.
             f.primary(0x800, {0, 1, 0}, 4, 0xFFFFFC00u, 0);
         },
         0, FooterArea::kPrimaryData1, 0, 0, false, false},
        {"primary base plus offset 2 beyond 2^32 in 3HDR",
         [](FooterBuilder& f) {
             f.primary(0x800, {1, 1, 1}, 1, 0x100, 0xFFFFFC00u);
         },
         2, FooterArea::kPrimaryData2, 2, 0x800, false, false},
        {"secondary one byte past the end",
         [](FooterBuilder& f) { f.secondary(kBoundedSize - 255, 1, 1); }, 0,
         FooterArea::kSecondaryData, -1, 0, true, false},
        {"secondary at 0xFFFFFFFF", [](FooterBuilder& f) { f.secondary(0xFFFFFFFFu, 1, 255); }, 0,
         FooterArea::kSecondaryData, -1, 0, true, false},
        {"thumbnail plane 3 one byte past the end",
         [](FooterBuilder& f) {
             // 200 samples are 100 words, or 400 bytes, and plane 3 starts 399 bytes before the
             // end. The offset is relative to the thumbnail base, hence the subtraction of 0x400.
             f.thumb(0x400, 200, {0x100, 0x200, kBoundedSize - 0x400 - 399});
         },
         0, FooterArea::kThumbPlane3, -1, 0, false, true},
        {"thumbnail planes near 2^32, 65535 samples",
         [](FooterBuilder& f) {
             f.thumb(0xFFFFFFF0u, 65535, {0x10, 0x20, 0x400});
         },
         0, FooterArea::kThumbPlane0, -1, 0, false, true},
        {"thumbnail plane 1 past the end, plane 3 inside",
         [](FooterBuilder& f) {
             // Plane 1 would start at 0x103FF, far outside, while plane 3 lies at 0x600. The
             // extent check names plane 1, but the host's table is fed from plane 3 alone, so no
             // zeroed table is expected.
             f.thumb(0x400, 8, {0xFFFF, 0x100, 0x200});
         },
         0, FooterArea::kThumbPlane1, -1, 0, false, false},
        {"footerLength beyond the footer",
         [](FooterBuilder& f) { f.footerLength(kBoundedSize + 1); }, 0, FooterArea::kFullDump, -1,
         0, false, false},
        {"every area inside",
         [](FooterBuilder& f) {
             // The primary areas run from 0x400 to 0x1000, the secondary from 0x1000 to 0x1200,
             // and thumbnail plane 3 ends at 0x1A00 + 800 = 0x1D20, all below 0x2000.
             f.primary(0x400, {1, 1, 1}, 4, 0x400, 0x800).secondary(0x1000, 1, 2);
             f.thumb(0x1400, 400, {0x200, 0x400, 0x600});
         },
         2, FooterArea::kNone, -1, 0x400, false, false},
};

TEST_F(FooterTest, DataAreasOutsideTheExtentAreMissingSourcesAndReadNothing) {
    for (const BoundsCase& c : kBoundsCases) {
        SCOPED_TRACE(c.name);
        FooterBuilder builder;
        builder.resize(kBoundedSize).footerLength(kBoundedSize);
        // Recognisable data everywhere a wrapped or unchecked offset could land.
        builder.place(0x260, patternBytes(kBoundedSize - 0x260, 5));
        // Runs last so that a case can override the footerLength set above. The pattern starts at
        // 0x260, beyond the header, and so does not disturb the fields written here.
        c.build(builder);
        // The parser is given the size of this vector as its extent, so a build function that made
        // the footer grow would move the boundary the case is about.
        ASSERT_EQ(builder.bytes().size(), kBoundedSize);
        const varnik::footer::AreaCheck check =
                varnik::footer::firstAreaOutside(builder.bytes().data(), kBoundedSize);
        EXPECT_EQ(check.area, c.firstOutside) << varnik::footer::footerAreaName(check.area);

        varnik::activeSensorMode.store(c.mode, std::memory_order_relaxed);
        StatsHost host;
        parse(Path::kBounded, builder.bytes(), host);
        // Takes the block count from the footer itself, so the expected length follows each case:
        // 4 blocks give 1024 bytes, and a case with no primary section does not use it.
        const size_t n = builder.bytes()[0x194] * 256u;
        if (c.zeroedPrimary >= 0) {
            expectBuffer(host.primary[c.zeroedPrimary], nullptr, n);
        }
        if (c.slot0From != 0) {
            const std::vector<uint8_t> source(builder.bytes().begin() + c.slot0From,
                                              builder.bytes().begin() + c.slot0From + n);
            expectBuffer(host.primary[0], &source, n);
        }
        expectPrimaryFields(host.result, builder.bytes()[0x180] != 0);
        if (c.zeroedSecondary) {
            expectBuffer(host.secondary, nullptr, builder.bytes()[0x1CC] * 256u);
            expectSecondaryFields(host.result, true);
        }
        if (c.zeroedThumb) {
            EXPECT_EQ(host.thumb, std::vector<uint16_t>(kThumbTableSamples, 0));
        }
        // A thumbnail whose data lies outside still counts as present: bit 0 of the flags is set
        // and the sample count is reported unchanged. The count is big-endian at 0x256, so 200 is
        // stored as 00 C8.
        if (builder.bytes()[0x240] != 0) {
            EXPECT_EQ(host.result.thumbFlags & 1u, 1u);
            EXPECT_EQ(host.result.thumbSampleCount,
                      uint32_t{builder.bytes()[0x256]} << 8 | builder.bytes()[0x257]);
        }
    }
}

TEST_F(FooterTest, AFooterShorterThanItsHeaderIsTurnedAway) {
    // The thumbnail has no samples, so its data areas are empty, and the header is the only thing
    // a shortened extent can cut off.
    const std::vector<uint8_t> full = FooterBuilder().thumb(0x100, 0, {0, 0, 0}).bytes();
    struct Case {
        size_t size;
        bool parsed;
        FooterArea firstOutside;
    };
    // The header needs 0x25E bytes. The last two cases sit on either side of that limit, and one
    // byte less means that nothing at all is written to the host.
    const Case cases[] = {
            {0x101, false, FooterArea::kHeader},
            {0x200, false, FooterArea::kHeader},
            {0x25D, false, FooterArea::kHeader},
            {0x25E, true, FooterArea::kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "extent " << c.size);
        const std::vector<uint8_t> footer(full.begin(), full.begin() + c.size);
        EXPECT_EQ(varnik::footer::firstAreaOutside(footer.data(), footer.size()).area,
                  c.firstOutside);
        StatsHost host;
        StatsHost untouched;
        parse(Path::kBounded, footer, host);
        EXPECT_EQ(!host.sameAs(untouched), c.parsed);
    }
}

// ---- no heap --------------------------------------------------------------------------------

TEST_F(FooterTest, StatsParseAllocatesNothingOnFramesThatDoNotDump) {
    // Uses the largest possible sample count with all three sections filled, so the copy and
    // unpack work is covered by the measurement as well as the early checks.
    FooterBuilder builder = thumbFooter(65535);
    builder.primary(0x8000, {kValid, kValid, kValid}, 1, 0x100, 0x200)
            .place(0x8000, patternBytes(768, 4))
            .secondary(0x8400, kValid, 2)
            .place(0x8400, patternBytes(512, 7));
    struct Case {
        const char* name;
        const char* dump;
        uint16_t frame;
    };
    // The property is 0 or unset in two cases. In the other two it is on, and the frame number,
    // 150 or 0, is what keeps the dump from running.
    const Case cases[] = {
            {"dump off, frame 100", "0", 100},
            {"dump on, frame 150", "1", 150},
            {"dump on, frame 0", "1", 0},
            {"dump property unset, frame 200", nullptr, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        quorlen_properties_reset();
        if (c.dump != nullptr) {
            ASSERT_EQ(property_set(kDump, c.dump), 0);
        }
        builder.frameNumber(c.frame);
        StatsHost host;
        // The window opens after the host has been built and closes before any expectation, since
        // both may use the heap. The call to bytes() falls inside it, so the builder has to hand
        // out its footer without allocating.
        HeapCallWindow window;
        statsParse(builder.bytes().data(), &host.result);
        window.stop();
        // Zero counts prove something only if the counting hooks are in place, so this is asserted
        // before the counts are compared.
        ASSERT_TRUE(window.installed());
        EXPECT_EQ(window.allocations() + window.releases(), 0);
        expectPrimaryFields(host.result, true);
    }
}

}  // namespace
}  // namespace quorlen::test
