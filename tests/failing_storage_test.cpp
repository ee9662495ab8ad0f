// SPDX-License-Identifier: Apache-2.0
// Footer dumps onto storage that fails: no crash, no blocked call, no descriptor left open, and
// the record the same as without dumps. Every failure here also holds for root, who ignores
// permission bits.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dump_host.h"
#include "footer_builder.h"
#include "platform/device_file.h"
#include "platform/properties.h"
#include "test_plugins.h"

namespace quorlen::test {
namespace {

namespace fs = std::filesystem;

constexpr char kDump[] = "persist.vendor.camera.3HDR.dump";
constexpr const char* kDumpNames[] = {"footer_full_0100_2x2.bin", "footer_thumb_0100_2x2.txt",
                                      "footer_full_0100_3HDR.bin", "footer_thumb_0100_3HDR.txt"};

std::vector<uint8_t> dumpFrameFooter() {
    FooterBuilder builder;
    builder.resize(0x6800)
            .frameNumber(100)
            .primary(0x300, {1, 1, 1}, 1, 0x100, 0x200)
            .place(0x300, patternBytes(0x300, 7))
            .secondary(0x600, 1, 1)
            .place(0x600, patternBytes(0x100, 8))
            .thumb(0x800, 3072, {0x1800, 0x3000, 0x4800})
            .place(0x800, patternBytes(0x6000, 9));
    builder.footerLength(static_cast<uint32_t>(builder.bytes().size()));
    return builder.bytes();
}

class FailingStorage : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(plugin_.ok());
        char root[] = "/tmp/quorlen-failing-XXXXXX";
        ASSERT_NE(mkdtemp(root), nullptr);
        root_ = root;
        setenv(QUORLEN_DEVICE_ROOT_ENV, root_.c_str(), 1);
        unsetenv(QUORLEN_PROPERTY_FILE_ENV);
        quorlen_properties_reset();
    }
    void TearDown() override {
        unsetenv(QUORLEN_DEVICE_ROOT_ENV);
        property_set(kDump, "");
        std::error_code ignored;
        fs::permissions(camera(), fs::perms::owner_all, ignored);
        fs::remove_all(root_, ignored);
    }
    fs::path camera() const { return root_ / "data/vendor/camera"; }

    // Parses the dump frame in both label modes, with dumps asked for (dump property 1) or not;
    // returns the records of both parses.
    void parse(bool dumps, SmallStatsHost* hosts) {
        ASSERT_EQ(property_set(kDump, dumps ? "1" : "0"), 0);
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(switchSensorMode(plugin_, i == 0 ? 0 : 2));
            hosts[i].reset();
            plugin_.table().statsParse(footer_.data(), &hosts[i].result, 2, 15);
        }
    }

    // The dumps run on the failing storage: nothing crashes, the descriptors are those from
    // before, and the records equal those of the same frames without dumps.
    void expectHarmlessDumps() {
        auto quiet = std::make_unique<SmallStatsHost[]>(2);
        auto dumped = std::make_unique<SmallStatsHost[]>(2);
        parse(false, quiet.get());
        const int descriptors = openDescriptors();
        parse(true, dumped.get());
        EXPECT_EQ(openDescriptors(), descriptors) << "a descriptor was left open";
        EXPECT_TRUE(dumped[0].sameAs(quiet[0])) << "mode 0 record";
        EXPECT_TRUE(dumped[1].sameAs(quiet[1])) << "3HDR record";
    }

    LoadedPlugin plugin_{"varnik"};
    fs::path root_;
    std::vector<uint8_t> footer_ = dumpFrameFooter();
};

// The baseline: on working storage the same frames write both files in both modes.
TEST_F(FailingStorage, WorkingStorageDumpsBothFiles) {
    fs::create_directories(camera());
    expectHarmlessDumps();
    for (const char* name : kDumpNames) {
        EXPECT_TRUE(fs::is_regular_file(camera() / name)) << name;
    }
    EXPECT_EQ(fs::file_size(camera() / "footer_full_0100_2x2.bin"), footer_.size());
}

TEST_F(FailingStorage, TheDumpDirectoryIsMissing) {
    fs::create_directories(root_ / "data/vendor");
    expectHarmlessDumps();
    EXPECT_FALSE(fs::exists(camera()));
}

TEST_F(FailingStorage, TheDumpDirectoryIsAFile) {
    fs::create_directories(root_ / "data/vendor");
    FILE* file = std::fopen(camera().c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    expectHarmlessDumps();
    EXPECT_EQ(fs::file_size(camera()), 0u);
}

// Permission bits stop everyone but root, so root runs this case in a child process that has
// given up root for the unprivileged "nobody" ids; the tree above the dump directory stays open
// to it, so that the read-only directory is the only thing in the way.
TEST_F(FailingStorage, TheDumpDirectoryIsReadOnly) {
    fs::create_directories(camera());
    const fs::perms open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec;
    for (const fs::path& dir : {root_, root_ / "data", root_ / "data/vendor"}) {
        fs::permissions(dir, open);
    }
    fs::permissions(camera(), open & ~fs::perms::owner_write);
    if (geteuid() != 0) {
        expectHarmlessDumps();
        EXPECT_TRUE(fs::is_empty(camera()));
        return;
    }
    constexpr uid_t kNobody = 65534;
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Giving up root makes the process undumpable, which would hide /proc/self/fd from it.
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0 ||
            prctl(PR_SET_DUMPABLE, 1) != 0) {
            _exit(3);
        }
        expectHarmlessDumps();
        const bool empty = fs::is_empty(camera());
        std::fflush(nullptr);
        _exit(::testing::Test::HasFailure() ? 1 : empty ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the unprivileged child did not exit";
    EXPECT_NE(WEXITSTATUS(status), 3) << "could not take the ids of nobody";
    EXPECT_NE(WEXITSTATUS(status), 2) << "a dump file was created in the read-only directory";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the dumps went wrong as nobody (see the child's output)";
}

// A device root so long that no dump path fits a path buffer.
TEST_F(FailingStorage, TheDumpPathIsTooLong) {
    const std::string longRoot = root_.string() + "/" + std::string(4096, 'r');
    setenv(QUORLEN_DEVICE_ROOT_ENV, longRoot.c_str(), 1);
    expectHarmlessDumps();
}

// Something other than a regular file under each dump file's name: a directory, a FIFO with or
// without a reader (opening it for writing would block the frame thread for good), a device.
// Each is refused when opened, before any byte is written, as a file that cannot be opened is.
TEST_F(FailingStorage, TheDumpFileNamesAreNotRegularFiles) {
    enum class Kind { kDirectory, kFifo, kFifoWithReader, kDevice };
    const struct {
        const char* name;
        Kind kind;
        const char* device;
    } cases[] = {
            {"directories", Kind::kDirectory, nullptr},
            {"FIFOs without a reader", Kind::kFifo, nullptr},
            {"FIFOs with a reader", Kind::kFifoWithReader, nullptr},
            {"/dev/full (full storage)", Kind::kDevice, "/dev/full"},
            {"/dev/null", Kind::kDevice, "/dev/null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.device != nullptr && !fs::exists(c.device)) {
            continue;
        }
        std::error_code ignored;
        fs::remove_all(camera(), ignored);
        fs::create_directories(camera());
        std::vector<int> readers;
        for (const char* name : kDumpNames) {
            const fs::path path = camera() / name;
            switch (c.kind) {
                case Kind::kDirectory:
                    fs::create_directories(path);
                    break;
                case Kind::kFifo:
                case Kind::kFifoWithReader:
                    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
                    if (c.kind == Kind::kFifoWithReader) {
                        readers.push_back(open(path.c_str(), O_RDONLY | O_NONBLOCK));
                        ASSERT_GE(readers.back(), 0);
                    }
                    break;
                case Kind::kDevice:
                    fs::create_symlink(c.device, path);
                    break;
            }
        }
        expectHarmlessDumps();
        char byte = 0;
        for (int reader : readers) {
            EXPECT_LE(read(reader, &byte, 1), 0) << "a byte reached a FIFO";
            close(reader);
        }
        for (const char* name : kDumpNames) {
            const fs::file_status status = fs::symlink_status(camera() / name);
            EXPECT_EQ(status.type(), c.kind == Kind::kDirectory ? fs::file_type::directory
                                     : c.kind == Kind::kDevice  ? fs::file_type::symlink
                                                                : fs::file_type::fifo)
                    << name;
        }
        EXPECT_TRUE(c.kind != Kind::kDirectory || fs::is_empty(camera() / kDumpNames[0]));
    }
}

// A file-size limit of 0 bytes: the files open but no byte reaches them (SIGXFSZ ignored, as a
// camera host would rather lose a debug file than the process).
TEST_F(FailingStorage, NoByteMayBeWritten) {
    fs::create_directories(camera());
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
    rlimit none = before;
    none.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
    expectHarmlessDumps();
    setrlimit(RLIMIT_FSIZE, &before);
    sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_EQ(fs::file_size(camera() / "footer_full_0100_2x2.bin"), 0u);
    EXPECT_EQ(fs::file_size(camera() / "footer_thumb_0100_3HDR.txt"), 0u);
}

// No descriptor left to open a file with: the limit is lowered to the descriptors in use, and
// any gap below it is filled.
TEST_F(FailingStorage, NoDescriptorIsLeft) {
    fs::create_directories(camera());
    auto quiet = std::make_unique<SmallStatsHost[]>(2);
    auto dumped = std::make_unique<SmallStatsHost[]>(2);
    parse(false, quiet.get());
    const int descriptors = openDescriptors();
    int highest = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        highest = std::max(highest, std::atoi(entry.path().filename().c_str()));
    }
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit tight = before;
    tight.rlim_cur = static_cast<rlim_t>(highest) + 1;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::vector<int> spares;
    for (int fd = dup(0); fd >= 0; fd = dup(0)) {
        spares.push_back(fd);
    }
    parse(true, dumped.get());
    setrlimit(RLIMIT_NOFILE, &before);
    for (int fd : spares) {
        close(fd);
    }
    EXPECT_EQ(openDescriptors(), descriptors) << "a descriptor was left open";
    EXPECT_TRUE(dumped[0].sameAs(quiet[0]));
    EXPECT_TRUE(dumped[1].sameAs(quiet[1]));
    EXPECT_TRUE(fs::is_empty(camera()));
}

}  // namespace
}  // namespace quorlen::test
