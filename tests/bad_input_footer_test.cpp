// SPDX-License-Identifier: Apache-2.0
// varnik's StatsParse at extreme selector words, and with property values and seed files as bad
// as a device can hold: over-long, empty, unreadable, malformed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "extreme_values.h"
#include "footer_builder.h"
#include "footer_format.h"
#include "platform/device_file.h"
#include "platform/properties.h"

namespace quorlen::test {
namespace {

namespace fs = std::filesystem;

constexpr char kEnable[] = "persist.vendor.camera.3HDR.enable";
constexpr char kDump[] = "persist.vendor.camera.3HDR.dump";

class BadInputFooter : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(plugin_.ok());
        char root[] = "/tmp/quorlen-bad-footer-XXXXXX";
        ASSERT_NE(mkdtemp(root), nullptr);
        root_ = root;
        fs::create_directories(root_ / "data/vendor/camera");
        setenv(QUORLEN_DEVICE_ROOT_ENV, root_.c_str(), 1);
        unsetenv(QUORLEN_PROPERTY_FILE_ENV);
        quorlen_properties_reset();
    }
    void TearDown() override {
        unsetenv(QUORLEN_PROPERTY_FILE_ENV);
        unsetenv(QUORLEN_DEVICE_ROOT_ENV);
        quorlen_properties_reset();
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    // The seed file holds exactly these bytes; the store is read again from it.
    void seed(const std::string& bytes) {
        const fs::path path = root_ / "properties";
        FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
        std::fclose(file);
        seedPath(path.string());
    }
    void seedPath(const std::string& path) {
        setenv(QUORLEN_PROPERTY_FILE_ENV, path.c_str(), 1);
        quorlen_properties_reset();
    }
    size_t dumpFiles() const {
        size_t files = 0;
        for (const auto& entry : fs::directory_iterator(root_ / "data/vendor/camera")) {
            files += entry.is_regular_file() ? 1 : 0;
        }
        return files;
    }
    // Parses a dump frame's footer; true when the record was written.
    bool parsed() {
        const std::vector<uint8_t> footer =
                FooterBuilder().frameNumber(100).footerLength(0x260).bytes();
        StatsHost host;
        StatsHost untouched;
        plugin_.table().statsParse(footer.data(), &host.result, 2, 15);
        return !host.sameAs(untouched);
    }

    LoadedPlugin plugin_{"varnik"};
    fs::path root_;
};

// Only statsType 2 with statsSubType 15 is acted on; every other pair of words, the int limits
// and the neighbours of 2 and 15 included, leaves the record untouched and reads no property.
TEST_F(BadInputFooter, SelectorsAtExtremeWords) {
    const std::vector<uint8_t> footer = FooterBuilder().primary(0x300, {1, 0, 0}, 1, 0, 0).bytes();
    const std::vector<WordInput> words = extremeWords({2, 15});
    int cases = 0;
    for (const WordInput& type : words) {
        for (const WordInput& subType : words) {
            SCOPED_TRACE(testing::Message()
                         << "statsType " << type.name << ", statsSubType " << subType.name);
            std::vector<uint8_t> exact(footer);
            exact.resize(0x400);
            StatsHost host;
            StatsHost untouched;
            const unsigned reads = quorlen_property_read_count();
            plugin_.table().statsParse(exact.data(), &host.result, static_cast<int32_t>(type.value),
                                       static_cast<int32_t>(subType.value));
            ++cases;
            const bool acted = type.value == 2 && subType.value == 15;
            EXPECT_EQ(!host.sameAs(untouched), acted);
            EXPECT_EQ(quorlen_property_read_count() - reads, acted ? 2u : 0u);
        }
    }
    RecordProperty("cases", cases);
}

// Corrupt footers through the plug-in's StatsParse, each in a heap block of exactly its own bytes
// (so that ASan sees a read past the end, and a wild offset faults), on a dump frame with dumps off
// and on. The host passes no length: offsets near 2^32 and areas that end beyond the footer bound
// are missing sources (zeros delivered, nothing read), even where the buffer would hold them, and
// a footerLength beyond the bound leaves the full-footer file empty. The other bytes are a pattern,
// so that an offset wrapped to 32 bits would deliver recognisable data.
TEST_F(BadInputFooter, CorruptFootersReadNothingBeyondTheirBytesOrTheFooterBound) {
    constexpr uint32_t kBound = varnik::footer::kMaxFooterBytes;
    constexpr uint32_t kPlaneBytes = 1536 * 4;  // 3072 samples
    constexpr int64_t kZeros = -1;
    const struct {
        const char* name;
        size_t size;
        void (*build)(FooterBuilder&);
        int64_t primaryFrom;  // where primary buffer 0's 256 bytes come from
        bool secondaryZeros;
        int64_t thumbFrom;    // where plane 3 lies, unpacked into the table
        bool thumbTextZeros;  // no plane is read: the thumbnail file is all zeros
        uint64_t fullDump;    // bytes of the full-footer file
    } cases[] = {
            {"primary offset 0xFFFFFF00", 0x1000,
             [](FooterBuilder& f) {
                 f.primary(0xFFFFFF00u, {1, 0, 0}, 1, 0, 0);
             },
             kZeros, false, kZeros, true, 0x1000},
            {"primary offset 1 beyond 2^32 (0x400 when wrapped)", 0x1000,
             [](FooterBuilder& f) {
                 f.primary(0x800, {0, 1, 0}, 1, 0xFFFFFC00u, 0);
             },
             kZeros, false, kZeros, true, 0x1000},
            {"secondary offset 0xFFFFFFFF", 0x1000,
             [](FooterBuilder& f) { f.secondary(0xFFFFFFFFu, 1, 255); }, kZeros, true, kZeros, true,
             0x1000},
            {"thumbnail offset 0xFFFFFFF0", 0x1000,
             [](FooterBuilder& f) {
                 f.thumb(0xFFFFFFF0u, 3072, {0x10, 0x20, 0x30});
             },
             kZeros, false, kZeros, true, 0x1000},
            {"footerLength 0xFFFFFFFF", 0x1000, [](FooterBuilder& f) { f.footerLength(~0u); },
             kZeros, false, kZeros, true, 0},
            {"footerLength one byte beyond the bound", 0x1000,
             [](FooterBuilder& f) { f.footerLength(kBound + 1); }, kZeros, false, kZeros, true, 0},
            {"footerLength at the bound", kBound, [](FooterBuilder&) {}, kZeros, false, kZeros,
             true, kBound},
            {"primary data ending at the bound", kBound,
             [](FooterBuilder& f) {
                 f.primary(kBound - 256, {1, 0, 0}, 1, 0, 0);
             },
             kBound - 256, false, kZeros, true, kBound},
            {"primary data ending one byte beyond the bound", kBound + 0x1000,
             [](FooterBuilder& f) {
                 f.primary(kBound - 255, {1, 0, 0}, 1, 0, 0).footerLength(kBound);
             },
             kZeros, false, kZeros, true, kBound},
            {"thumbnail plane 3 ending at the bound", kBound,
             [](FooterBuilder& f) {
                 f.thumb(kBound - kPlaneBytes - 0x100, 3072, {0, 0, 0x100});
             },
             kZeros, false, kBound - kPlaneBytes, false, kBound},
            {"thumbnail plane 3 ending one byte beyond the bound", kBound + 0x2000,
             [](FooterBuilder& f) {
                 f.thumb(kBound - kPlaneBytes - 0xFF, 3072, {0, 0, 0x100}).footerLength(kBound);
             },
             kZeros, false, kZeros, false, kBound},
    };
    for (const auto& c : cases) {
        FooterBuilder builder;
        builder.resize(c.size).place(0x260, patternBytes(c.size - 0x260, 5)).frameNumber(100);
        builder.footerLength(static_cast<uint32_t>(c.size < kBound ? c.size : kBound));
        c.build(builder);
        ASSERT_EQ(builder.bytes().size(), c.size) << c.name;
        std::unique_ptr<uint8_t[]> exact(new uint8_t[c.size]);
        std::memcpy(exact.get(), builder.bytes().data(), c.size);
        const uint8_t* bytes = exact.get();
        std::vector<uint8_t> record[2];
        for (const bool dumps : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (dumps ? ", dumps on" : ", dumps off"));
            ASSERT_EQ(property_set(kDump, dumps ? "1" : "0"), 0);
            StatsHost host;
            plugin_.table().statsParse(bytes, &host.result, 2, 15);
            record[dumps] = host.contents();
            EXPECT_EQ(host.result.primaryPresent, builder.bytes()[0x180]);
            const std::vector<uint8_t> zeros(256, 0);
            const std::vector<uint8_t> primary =
                    c.primaryFrom == kZeros ? zeros
                                            : std::vector<uint8_t>(bytes + c.primaryFrom,
                                                                   bytes + c.primaryFrom + 256);
            if (builder.bytes()[0x180] != 0) {
                EXPECT_TRUE(std::equal(primary.begin(), primary.end(), host.primary[0].begin()));
            }
            if (c.secondaryZeros) {
                EXPECT_EQ(std::count(host.secondary.begin(), host.secondary.begin() + 255 * 256, 0),
                          255 * 256);
            }
            std::vector<uint16_t> thumb(kThumbTableSamples, 0);
            for (size_t k = 0; c.thumbFrom != kZeros && k < kThumbTableSamples / 2; ++k) {
                uint32_t w = 0;
                std::memcpy(&w, bytes + c.thumbFrom + 4 * k, 4);
                thumb[2 * k] = static_cast<uint16_t>(w & 0xFFF);
                thumb[2 * k + 1] = static_cast<uint16_t>((w >> 12) & 0xFFF);
            }
            EXPECT_EQ(host.thumb, thumb);
            const fs::path camera = root_ / "data/vendor/camera";
            EXPECT_EQ(dumpFiles(), dumps ? 2u : 0u);
            if (dumps) {
                std::ifstream in(camera / "footer_full_0100_2x2.bin", std::ios::binary);
                const std::string full((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
                EXPECT_EQ(full.size(), c.fullDump);
                EXPECT_TRUE(
                        std::equal(full.begin(), full.end(), reinterpret_cast<const char*>(bytes)));
                // Missing planes dump as zeros: four blocks of 48 lines of 64 "0\t".
                if (c.thumbTextZeros) {
                    EXPECT_EQ(fs::file_size(camera / "footer_thumb_0100_2x2.txt"),
                              4u * (48 * (64 * 2 + 1) + 3));
                }
            }
            for (const auto& entry : fs::directory_iterator(camera)) {
                fs::remove(entry.path());
            }
        }
        EXPECT_EQ(record[0], record[1]) << c.name << ": the dumps changed the record";
    }
}

// What a seed file can hold, as StatsParse sees it: atoi of the value, at most 91 characters of
// it, the defaults ("1", "0") for whatever is unset, empty or unreadable.
TEST_F(BadInputFooter, PropertyValuesAndSeedFilesAsBadAsTheyCome) {
    const std::string ones(91, '1');
    const struct {
        const char* name;
        std::string file;  // seed file bytes
        bool parsed;
        bool dumped;
    } cases[] = {
            {"empty file: defaults", "", true, false},
            {"empty values read as unset",
             "persist.vendor.camera.3HDR.enable=\n"
             "persist.vendor.camera.3HDR.dump=\n",
             true, false},
            {"no newline at the end", "persist.vendor.camera.3HDR.enable=0", false, false},
            {"91 ones overflow atoi: not 1", std::string(kEnable) + "=" + ones + "\n", false,
             false},
            {"a dump value of 1 and 200 letters is cut, still 1",
             std::string(kDump) + "=1" + std::string(200, 'x') + "\n", true, true},
            {"leading blanks and a plus sign: atoi reads 1", std::string(kEnable) + "=  +1\n", true,
             false},
            {"hexadecimal is not read: 0x1 is 0", std::string(kEnable) + "=0x1\n", false, false},
            {"binary garbage without '=' is skipped", std::string("\xFF\xFE\x00\x01\n\x80=\n", 8),
             true, false},
            {"NUL inside a value ends it", std::string(kDump) + std::string("=1\0garbage\n", 11),
             true, true},
            {"a 300-character key is skipped", std::string(300, 'k') + "=0\n" + kDump + "=1\n",
             true, true},
            {"CRLF line ends", std::string(kEnable) + "=1\r\n" + kDump + "=1\r\n", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        seed(c.file);
        EXPECT_EQ(parsed(), c.parsed);
        EXPECT_EQ(dumpFiles(), c.dumped ? 2u : 0u);
        for (const auto& entry : fs::directory_iterator(root_ / "data/vendor/camera")) {
            fs::remove(entry.path());
        }
    }
}

// More lines than the stand-in's store holds: the first ones count, the rest are dropped
// without harm.
TEST_F(BadInputFooter, ASeedFileLargerThanTheStore) {
    std::string file = std::string(kEnable) + "=0\n";
    for (int i = 0; i < 1000; ++i) {
        file += "filler." + std::to_string(i) + "=" + std::string(91, 'v') + "\n";
    }
    file += std::string(kDump) + "=1\n";
    seed(file);
    EXPECT_FALSE(parsed());
    EXPECT_EQ(dumpFiles(), 0u);
}

// A seed file that cannot be read gives the defaults: a missing file, a directory, a path below a
// plain file (which fails for root too, unlike a permission bit), a FIFO without a writer (which
// would hold the first property call for good), /dev/zero (which never ends) and a file above the
// size cap. A file of exactly the cap is read.
TEST_F(BadInputFooter, AnUnreadableSeedFileGivesTheDefaults) {
    const std::string disable = std::string(kEnable) + "=0\n";
    const auto writeFile = [](const fs::path& path, const std::string& bytes) {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        std::fclose(f);
    };
    const size_t cap = QUORLEN_PROPERTY_FILE_MAX_BYTES;
    writeFile(root_ / "plain", disable);
    writeFile(root_ / "at-cap", disable + std::string(cap - disable.size(), '#'));
    writeFile(root_ / "above-cap", disable + std::string(cap + 1 - disable.size(), '#'));
    ASSERT_EQ(mkfifo((root_ / "fifo").c_str(), 0600), 0);
    const struct {
        const char* name;
        fs::path path;
        bool parsed;  // true: the defaults
    } cases[] = {
            {"missing", root_ / "missing", true},
            {"a directory", root_, true},
            {"below a plain file", root_ / "plain" / "below-a-file", true},
            {"a FIFO without a writer", root_ / "fifo", true},
            {"/dev/zero", "/dev/zero", true},
            {"one byte above the size cap", root_ / "above-cap", true},
            {"exactly the size cap: read", root_ / "at-cap", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        seedPath(c.path.string());
        EXPECT_EQ(parsed(), c.parsed);
        EXPECT_EQ(dumpFiles(), 0u);
    }
}

}  // namespace
}  // namespace quorlen::test
