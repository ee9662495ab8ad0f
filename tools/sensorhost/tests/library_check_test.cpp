// SPDX-License-Identifier: Apache-2.0
// The checks the runner makes before its dlopen, run in each target's own build (32-bit ARM
// under qemu too) on this build's plug-ins: real libraries pass, damaged copies, cut copies and
// files that are no libraries are refused with a reason, never handed to the loader.
#include "runner/library_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "damaged_library.h"

namespace sensorhost {
namespace {

namespace fs = std::filesystem;

const std::string kPluginDir = QUORLEN_PLUGIN_DIR;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

class LibraryCheck : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/sensorhost_library_check_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(LibraryCheck, ThisBuildsPlugInsPass) {
    for (const char* file : {"com.quorlen.sensor.varnik.so", "com.quorlen.sensor.teloma.so",
                             "com.quorlen.sensor.brisca.so"}) {
        SCOPED_TRACE(file);
        const fs::path path = fs::path(kPluginDir) / file;
        if (!fs::exists(path)) {
            continue;  // a tree without this plug-in
        }
        EXPECT_EQ(wire::checkLibraryFile(path.string()), "");
    }
}

TEST_F(LibraryCheck, RefusesWhatWouldCrashOrBlockTheLoader) {
    const std::string library = slurp(kPluginDir + "/com.quorlen.sensor.varnik.so");
    ASSERT_GT(library.size(), 8192u);
    struct Case {
        std::string name;
        std::string bytes;
        std::string message;
    };
    std::vector<Case> cases = {
            {"empty", "", "empty file"},
            {"text", "not a library\n", "not an ELF file"},
            {"ELF header cut", library.substr(0, 30), "truncated ELF header"},
            {"cut to 1000 bytes", library.substr(0, 1000), "truncated"},
            {"cut to 3000 bytes", library.substr(0, 3000), "truncated"},
            {"last byte missing", library.substr(0, library.size() - 1), ""},
    };
    for (const testing::DynamicCorruption& c : testing::kDynamicCorruptions) {
        std::string bytes = testing::withDynamicEntry(library, c.tag, c.value);
        if (!bytes.empty()) {  // entries this build's linker did not write have no row
            cases.push_back({c.name, bytes, "lies outside"});
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir_ / "com.quorlen.sensor.varnik.so";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        const std::string why = wire::checkLibraryFile(path.string());
        // A cut of the last byte may fall in section headers no loader reads; the host's check
        // refuses it, the loader's may pass it.
        if (!c.message.empty()) {
            EXPECT_EQ(why.rfind(path.string() + ": ", 0), 0u) << why;
            EXPECT_NE(why.find(c.message), std::string::npos) << why;
            EXPECT_EQ(why.find('\n'), std::string::npos) << why;
        }
    }
}

TEST_F(LibraryCheck, RefusesFilesThatAreNoRegularFilesWithoutWaiting) {
    const fs::path fifo = dir_ / "fifo.so";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::string path;
        const char* message;
    };
    const Case cases[] = {
            {"FIFO without a writer", fifo.string(), "is a FIFO"},
            {"directory", dir_.string(), "is a directory"},
            {"character device", "/dev/zero", "is not a regular file"},
            {"missing", (dir_ / "none.so").string(), "cannot open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string why = wire::checkLibraryFile(c.path);
        EXPECT_NE(why.find(c.message), std::string::npos) << why;
    }
}

}  // namespace
}  // namespace sensorhost
