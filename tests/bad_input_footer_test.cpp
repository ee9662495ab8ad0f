// SPDX-License-Identifier: Apache-2.0
// varnik's StatsParse at extreme selector words, and with property values and seed files as bad
// as a device can hold: over-long, empty, unreadable, malformed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "extreme_values.h"
#include "footer_builder.h"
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

// A seed file that cannot be read gives the defaults: a missing file, a directory, and a path
// below a plain file (which fails for root too, unlike a permission bit).
TEST_F(BadInputFooter, AnUnreadableSeedFileGivesTheDefaults) {
    const fs::path file = root_ / "plain";
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("persist.vendor.camera.3HDR.enable=0\n", f);
    std::fclose(f);
    for (const fs::path& path : {root_ / "missing", root_, file / "below-a-file"}) {
        SCOPED_TRACE(path.string());
        seedPath(path.string());
        EXPECT_TRUE(parsed());
        EXPECT_EQ(dumpFiles(), 0u);
    }
}

}  // namespace
}  // namespace quorlen::test
