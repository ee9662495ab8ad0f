// SPDX-License-Identifier: Apache-2.0
// varnik's footer dumps: which frames dump, the file names, the binary and the thumbnail text.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "footer.h"
#include "footer_builder.h"
#include "platform/device_file.h"
#include "platform/properties.h"
#include "sensor_mode.h"
#include "test_plugins.h"

namespace quorlen::test {
namespace {

namespace fs = std::filesystem;

// Checks when varnik writes its two footer dumps and what goes into them. thumbFooter() builds a
// footer with a known thumbnail, the fixture points the device root at a fresh temporary
// directory, and the tests parse the footer and read back the files found there. Parsing goes
// either through the plug-in's table, which gets no footer size, or through parseBounded(), which
// passes the exact size and so suits footers that claim more than they hold. Device root,
// properties and sensor mode are process-wide state that SetUp() puts in order before each test.
// The last test covers openDeviceFile() by itself.
constexpr char kEnable[] = "persist.vendor.camera.3HDR.enable";
constexpr char kDump[] = "persist.vendor.camera.3HDR.dump";
// Relative on purpose: appending an absolute path to root_ with the path operator would discard
// root_ and lead to the real directory.
constexpr char kCameraDir[] = "data/vendor/camera";

constexpr uint32_t kThumbBase = 0x1000;
// 1536 words of four bytes are 0x1800 bytes, so the planes lie back to back at 0x1000, 0x2800,
// 0x4000 and 0x5800.
constexpr uint16_t kPlaneStride = 0x1800;  // room for 1536 words per plane

// Plane p's word k; distinct in every plane, top byte set (it holds no sample bits).
uint32_t planeWord(uint32_t plane, uint32_t k) {
    // A word carries two 12-bit samples, the even one in the low bits and the odd one above it.
    // For plane 1, word 0, they are 700 and 2749, which gives 0x5AABD2BC; the 0x5A must not turn
    // up in the dump.
    const uint32_t even = (plane * 700 + 2 * k) & 0xFFF;
    const uint32_t odd = (plane * 700 + 2 * k + 1 + 0x800) & 0xFFF;
    return 0x5A000000u | (odd << 12) | even;
}

FooterBuilder thumbFooter(uint16_t frame, uint16_t sampleCount,
                          uint32_t (*word)(uint32_t, uint32_t) = planeWord) {
    FooterBuilder builder;
    // Plane 0 starts at the base itself, so only the distances of the other three planes are
    // passed.
    builder.frameNumber(frame).thumb(kThumbBase, sampleCount,
                                     {kPlaneStride, 2 * kPlaneStride, 3 * kPlaneStride});
    for (uint32_t p = 0; p < 4; ++p) {
        std::vector<uint32_t> words(1536);
        for (uint32_t k = 0; k < words.size(); ++k) {
            words[k] = word(p, k);
        }
        builder.placeWords(kThumbBase + p * kPlaneStride, words);
    }
    // Set last, because the size is only known once all four planes have been placed.
    builder.footerLength(static_cast<uint32_t>(builder.bytes().size()));
    return builder;
}

// The expected thumbnail text: per plane 48 lines of 64 "%d\t" values, "\n" after each line and
// "\n\n\n" after each plane. words[p] words of plane p carry samples; the rest are 0.
std::string thumbText(uint32_t (*word)(uint32_t, uint32_t), const uint32_t words[4]) {
    std::string text;
    for (uint32_t p = 0; p < 4; ++p) {
        // 48 lines of 64 values are 3072 samples, or 1536 words; words[p] must not exceed that.
        // Samples past the given words stay 0 and are still printed, so the number of values never
        // depends on the sample count.
        std::vector<int> values(3072, 0);
        for (uint32_t k = 0; k < words[p]; ++k) {
            values[2 * k] = static_cast<int>(word(p, k) & 0xFFF);
            values[2 * k + 1] = static_cast<int>((word(p, k) >> 12) & 0xFFF);
        }
        for (int line = 0; line < 48; ++line) {
            for (int i = 0; i < 64; ++i) {
                text += std::to_string(values[line * 64 + i]) + "\t";
            }
            text += "\n";
        }
        text += "\n\n\n";
    }
    return text;
}

class FooterDumpTest : public ::testing::Test {
  protected:
    // The device root has to be set before the first parse, or the dumps would go to the literal
    // path. The properties are reset before kDump is set, so nothing remains from an earlier test.
    // kEnable stays unset, which still lets footers through.
    void SetUp() override {
        ASSERT_TRUE(plugin_.ok());
        char root[] = "/tmp/quorlen-device-XXXXXX";
        ASSERT_NE(mkdtemp(root), nullptr);
        root_ = root;
        camera_ = root_ / kCameraDir;
        fs::create_directories(camera_);
        setenv(QUORLEN_DEVICE_ROOT_ENV, root_.c_str(), 1);
        unsetenv(QUORLEN_PROPERTY_FILE_ENV);
        quorlen_properties_reset();
        ASSERT_EQ(property_set(kDump, "1"), 0);
        varnik::activeSensorMode.store(0, std::memory_order_relaxed);
    }
    // The variable is cleared so that later tests do not open files below a directory that is
    // gone. The error code overload keeps a failed removal from throwing.
    void TearDown() override {
        unsetenv(QUORLEN_DEVICE_ROOT_ENV);
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // The table entry receives a bare pointer, so footerLength and the offsets in the footer must
    // stay within the vector.
    void statsParse(const std::vector<uint8_t>& footer, StatsHost& host) {
        plugin_.table().statsParse(footer.data(), &host.result, 2, 15);
    }
    // The parser core over the footer's real size, with this test's own mode byte.
    void parseBounded(const std::vector<uint8_t>& footer, StatsHost& host, uint8_t mode) {
        varnik::activeSensorMode.store(mode, std::memory_order_relaxed);
        // A heap block of exactly the footer's size lets an address sanitizer catch a read of even
        // one byte past the end, which spare capacity in the vector could hide.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[footer.size()]);
        std::memcpy(exact.get(), footer.data(), footer.size());
        varnik::parseFooter(varnik::footer::FooterView(exact.get(), footer.size()), &host.result,
                            true);
    }

    std::vector<std::string> dumpFiles() const {
        std::vector<std::string> names;
        // Iterating over a missing directory would throw, so that case is reported as no files.
        if (fs::is_directory(camera_)) {
            for (const auto& entry : fs::directory_iterator(camera_)) {
                names.push_back(entry.path().filename().string());
            }
        }
        // Directory order is unspecified; sorting makes the result comparable with names().
        std::sort(names.begin(), names.end());
        return names;
    }
    void clearDumps() const {
        for (const std::string& name : dumpFiles()) {
            fs::remove(camera_ / name);
        }
    }
    // A file that cannot be opened reads as an empty string, just like an empty file; dumpFiles()
    // tells the two apart.
    std::string read(const std::string& name) const {
        std::ifstream in(camera_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The full dump comes before the thumbnail, which is also their sorted order. Tests pick the
    // files by index, 0 for the binary and 1 for the text.
    static std::vector<std::string> names(const std::string& number, const std::string& label) {
        return {"footer_full_" + number + "_" + label + ".bin",
                "footer_thumb_" + number + "_" + label + ".txt"};
    }

    LoadedPlugin plugin_{"varnik"};
    fs::path root_;
    fs::path camera_;
};

TEST_F(FooterDumpTest, EveryHundredthFrameButZeroDumpsBothFiles) {
    struct Case {
        uint16_t frame;
        const char* number;  // null: no dump
    };
    // The number is padded to four digits but not cut to them: 100 gives 0100 and 10000 gives
    // 10000. 65500 is the highest multiple of 100 that fits into 16 bits, and 0 is a multiple that
    // still does not dump.
    const Case cases[] = {{0, nullptr},     {100, "0100"},    {150, nullptr},   {300, "0300"},
                          {12345, nullptr}, {10000, "10000"}, {65500, "65500"}, {99, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "frame " << c.frame);
        clearDumps();
        StatsHost host;
        statsParse(thumbFooter(c.frame, 8).bytes(), host);
        EXPECT_EQ(dumpFiles(),
                  c.number != nullptr ? names(c.number, "2x2") : std::vector<std::string>{});
    }
}

// Both ways into the parser are checked for each mode. parseBounded() stores the mode in the
// variable this test is linked with, while the plug-in is moved to it through switchSensorMode().
TEST_F(FooterDumpTest, TheLabelIs3HdrInMode2Only) {
    const uint8_t modes[] = {0, 1, 2, 5};
    for (uint8_t mode : modes) {
        SCOPED_TRACE(testing::Message() << "mode " << int{mode});
        const std::vector<std::string> expected = names("0100", mode == 2 ? "3HDR" : "2x2");
        clearDumps();
        StatsHost bounded;
        parseBounded(thumbFooter(100, 8).bytes(), bounded, mode);
        EXPECT_EQ(dumpFiles(), expected) << "bounded parser";
        ASSERT_TRUE(switchSensorMode(plugin_, mode));
        // Removes the files of the bounded run, which have the same names and would otherwise hide
        // a plug-in that wrote none.
        clearDumps();
        StatsHost host;
        statsParse(thumbFooter(100, 8).bytes(), host);
        EXPECT_EQ(dumpFiles(), expected) << "plug-in";
    }
}

// Frame 200 would dump if nothing stood in the way, so an empty directory is due to the case's own
// setting. Only the value 1 turns dumps on; 2, a word and an unset property do not.
TEST_F(FooterDumpTest, NothingIsWrittenWhenTheFooterIsTurnedAwayOrDumpsAreOff) {
    struct Case {
        const char* name;
        const char* enable;
        const char* dump;
        bool badTag;
    };
    const Case cases[] = {
            {"enable 0", "0", "1", false},       {"wrong tag", "1", "1", true},
            {"dump 0", "1", "0", false},         {"dump 2", "1", "2", false},
            {"dump unset", "1", nullptr, false}, {"dump a word", "1", "on", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the dump property of the previous case, which the unset case depends on.
        quorlen_properties_reset();
        ASSERT_EQ(property_set(kEnable, c.enable), 0);
        if (c.dump != nullptr) {
            ASSERT_EQ(property_set(kDump, c.dump), 0);
        }
        FooterBuilder footer = thumbFooter(200, 8);
        if (c.badTag) {
            footer.tagBytes(0x0D, 0xF0);
        }
        StatsHost host;
        statsParse(footer.bytes(), host);
        EXPECT_EQ(dumpFiles(), std::vector<std::string>{});
    }
}

TEST_F(FooterDumpTest, TheFullDumpIsFooterLengthBytesFromTheFirstByte) {
    FooterBuilder builder = thumbFooter(400, 8);
    builder.place(0, patternBytes(0x100, 3));  // the 256 leading bytes are dumped unchanged
    // A reference, not a copy: each footerLength() call changes these bytes too, so the expected
    // text contains the length being tested.
    const std::vector<uint8_t>& bytes = builder.bytes();
    // None of the lengths exceeds the bytes in the vector, since the plug-in cannot know where it
    // ends. Length 1 and length 0x100 stop before the length field itself.
    const uint32_t lengths[] = {0, 1, 0x100, 0x25E, static_cast<uint32_t>(bytes.size())};
    for (uint32_t length : lengths) {
        SCOPED_TRACE(testing::Message() << "footerLength " << length);
        builder.footerLength(length);
        clearDumps();
        StatsHost host;
        statsParse(builder.bytes(), host);
        EXPECT_EQ(read(names("0400", "2x2")[0]),
                  std::string(bytes.begin(), bytes.begin() + length));
    }
}

// footerLength beyond the footer's known extent is cut to it; beyond the footer bound it is one
// no footer can have, and the file is written empty.
TEST_F(FooterDumpTest, TheBoundedParserDumpsNoMoreThanTheFooterHolds) {
    FooterBuilder builder = thumbFooter(500, 8);
    // A copy this time, so it keeps the original length field while the builder is changed for
    // each case.
    const std::vector<uint8_t> bytes = builder.bytes();
    const std::string whole(bytes.begin(), bytes.end());
    const struct {
        const char* name;
        uint32_t footerLength;
        std::string dumped;
    } cases[] = {
            {"one byte beyond the footer", static_cast<uint32_t>(bytes.size() + 1), whole},
            {"at the bound", varnik::footer::kMaxFooterBytes, whole},
            {"one byte beyond the bound", varnik::footer::kMaxFooterBytes + 1, ""},
            {"0xFFFFFFFF", 0xFFFFFFFFu, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearDumps();
        builder.footerLength(c.footerLength);
        StatsHost host;
        parseBounded(builder.bytes(), host, 0);
        // Both files are expected even when the length is impossible; only the content of the full
        // dump is then empty.
        EXPECT_EQ(dumpFiles(), names("0500", "2x2"));
        // Everything but footerLength's four bytes is the footer as built.
        std::string expected = c.dumped;
        // An empty string has no position 0x108, and replace() would throw.
        if (!expected.empty()) {
            expected.replace(
                    0x108, 4,
                    std::string(builder.bytes().begin() + 0x108, builder.bytes().begin() + 0x10C));
        }
        EXPECT_EQ(read(names("0500", "2x2")[0]), expected);
    }
}

TEST_F(FooterDumpTest, TheThumbnailTextHoldsFourPlanesOf48LinesOf64Values) {
    struct Case {
        uint16_t sampleCount;
        uint32_t words;
    };
    // Two samples share a word, so the count is halved and an odd last sample is dropped: 7 gives
    // 3 words and 1 gives none. Counts above 3072 are limited to the 1536 words of a plane, as
    // 65535 shows.
    const Case cases[] = {{200, 100}, {3072, 1536}, {65535, 1536}, {1, 0}, {7, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "thumbSampleCount " << c.sampleCount);
        clearDumps();
        StatsHost host;
        statsParse(thumbFooter(600, c.sampleCount).bytes(), host);
        const uint32_t words[4] = {c.words, c.words, c.words, c.words};
        EXPECT_EQ(read(names("0600", "2x2")[1]), thumbText(planeWord, words));
    }
}

// Each word is 0xFFF, so its low sample is 4095 and its high sample 0. Six samples are three
// words, which puts 4095 and 0 in turn into the first six columns. The line is also written out by
// hand, so the order within a word does not rest on thumbText() alone.
TEST_F(FooterDumpTest, SixSamplesOf4095ThenZerosInEveryBlock) {
    const auto fff = [](uint32_t, uint32_t) -> uint32_t { return 0xFFF; };
    StatsHost host;
    statsParse(thumbFooter(700, 6, fff).bytes(), host);
    const std::string text = read(names("0700", "2x2")[1]);
    const uint32_t words[4] = {3, 3, 3, 3};
    EXPECT_EQ(text, thumbText(fff, words));
    std::string firstLine = "4095\t0\t4095\t0\t4095\t0\t";
    // 58 zeros bring the six samples up to the 64 values of a line.
    for (int i = 0; i < 58; ++i) {
        firstLine += "0\t";
    }
    EXPECT_EQ(text.substr(0, firstLine.size() + 1), firstLine + "\n");
}

TEST_F(FooterDumpTest, AnAbsentThumbnailDumpsFourBlocksOfZeros) {
    FooterBuilder builder = thumbFooter(800, 200);
    // Only this byte changes; the sample count and the planes stay in place, so the zeros show
    // that the byte alone suppresses the samples.
    builder.u8(0x240, 0);
    StatsHost host;
    statsParse(builder.bytes(), host);
    const uint32_t none[4] = {0, 0, 0, 0};
    const std::string text = read(names("0800", "2x2")[1]);
    EXPECT_EQ(text, thumbText(planeWord, none));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4 * (48 + 3));
    // Each zero takes two characters with its tab, so a line has 129 with its newline, a block 48
    // * 129 + 3 = 6195 and the whole text 24780.
    EXPECT_EQ(text.size(), 4u * (48 * (64 * 2 + 1) + 3));
}

TEST_F(FooterDumpTest, APlaneOutsideTheFooterDumpsAsZeros) {
    FooterBuilder builder = thumbFooter(900, 200);
    // From the thumbnail base this leads to 0x1000 + 0xFFFF = 0x10FFF, while the planes end at
    // 0x7000. Plane 3 must still show its own samples, so one bad offset may not end the dump
    // early.
    builder.be16(0x25A, 0xFFFF);  // plane 2 starts beyond the footer's end
    StatsHost host;
    parseBounded(builder.bytes(), host, 0);
    const uint32_t words[4] = {100, 100, 0, 100};
    EXPECT_EQ(read(names("0900", "2x2")[1]), thumbText(planeWord, words));
}

// Runs the same footer without dumps, with dumps and with dumps that cannot be written, and
// compares the records. The property is changed between parses of one loaded plug-in, so it has to
// take effect without reloading.
TEST_F(FooterDumpTest, DumpsNeverChangeTheRecord) {
    FooterBuilder builder = thumbFooter(1000, 200);
    builder.primary(0x8000, {1, 1, 1}, 1, 0x100, 0x200)
            .place(0x8000, patternBytes(768, 4))
            .secondary(0x8400, 1, 2)
            .place(0x8400, patternBytes(512, 7));
    ASSERT_EQ(property_set(kDump, "0"), 0);
    StatsHost withoutDump;
    statsParse(builder.bytes(), withoutDump);

    ASSERT_EQ(property_set(kDump, "1"), 0);
    StatsHost withDump;
    statsParse(builder.bytes(), withDump);
    // Proves that the second run really dumped; otherwise equal records would say nothing.
    EXPECT_EQ(dumpFiles(), names("1000", "2x2"));
    EXPECT_TRUE(withDump.sameAs(withoutDump));

    // No dump directory: the files cannot be opened, nothing else changes.
    fs::remove_all(root_ / "data");
    StatsHost noDirectory;
    statsParse(builder.bytes(), noDirectory);
    // The parser must not create the missing directory either.
    EXPECT_FALSE(fs::exists(camera_));
    EXPECT_TRUE(noDirectory.sameAs(withoutDump));
}

// Uses a directory of its own instead of the fixture, because the first step needs the device root
// to be unset. The caller owns each returned FILE and closes it.
TEST(DeviceFile, OpensBelowTheDeviceRootOrAtTheLiteralPath) {
    char root[] = "/tmp/quorlen-root-XXXXXX";
    ASSERT_NE(mkdtemp(root), nullptr);
    const fs::path base(root);
    fs::create_directories(base / "tmp");
    const std::string literal = base.string() + "/literal.txt";

    unsetenv(QUORLEN_DEVICE_ROOT_ENV);
    FILE* file = quorlen::platform::openDeviceFile(literal.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    EXPECT_TRUE(fs::exists(literal));

    setenv(QUORLEN_DEVICE_ROOT_ENV, root, 1);
    // With a root set, even an absolute path is placed below it: /tmp/below.txt ends up in the tmp
    // directory created inside base.
    file = quorlen::platform::openDeviceFile("/tmp/below.txt", "wb");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    EXPECT_TRUE(fs::exists(base / "tmp" / "below.txt"));
    EXPECT_EQ(quorlen::platform::openDeviceFile("/no/such/dir/file", "wb"), nullptr);
    // 5000 characters are beyond what a path may hold, so the call has to return null and not open
    // a shortened name.
    const std::string tooLong(5000, 'a');
    EXPECT_EQ(quorlen::platform::openDeviceFile(("/" + tooLong).c_str(), "wb"), nullptr);
    // Regular files only, and no call blocks: a FIFO without a reader, a directory and a device
    // are refused in every mode.
    ASSERT_EQ(mkfifo((base / "fifo").c_str(), 0600), 0);
    // The link lies below the root but leads to a device, so the check has to apply to the target
    // and not to the link.
    fs::create_symlink("/dev/null", base / "null");
    for (const char* path : {"/fifo", "/tmp", "/null"}) {
        for (const char* mode : {"wb", "wt", "rb", "a"}) {
            SCOPED_TRACE(testing::Message() << path << " " << mode);
            EXPECT_EQ(quorlen::platform::openDeviceFile(path, mode), nullptr);
        }
    }

    setenv(QUORLEN_DEVICE_ROOT_ENV, "", 1);  // empty counts as unset
    // Opens the file made in the first step, so that step has to come earlier and the file must
    // still exist.
    file = quorlen::platform::openDeviceFile(literal.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::fclose(file);

    unsetenv(QUORLEN_DEVICE_ROOT_ENV);
    std::error_code ignored;
    fs::remove_all(base, ignored);
}

}  // namespace
}  // namespace quorlen::test
