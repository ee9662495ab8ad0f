// SPDX-License-Identifier: Apache-2.0
// varnik's exported CdkUtils helpers, looked up by their linkage names in the built library.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "test_plugins.h"

namespace quorlen::test {
namespace {

using SNPrintFFn = int (*)(char*, uint32_t, const char*, ...);
using VSNPrintFFn = int (*)(char*, uint32_t, const char*, va_list);
using FOpenFn = FILE* (*)(const char*, const char*);
using FWriteFn = uint32_t (*)(const void*, uint32_t, uint32_t, FILE*);
using FCloseFn = int (*)(FILE*);
using FPrintFFn = int (*)(FILE*, const char*, ...);

// These strings must match the exported symbols exactly. The encoding covers the parameter types,
// where j is unsigned int and a final z is the ellipsis, but not the return type, so a wrong
// return type in the aliases above would still be found by the lookup.
constexpr char kSNPrintF[] = "_ZN8CdkUtils8SNPrintFEPcjPKcz";
#if defined(__x86_64__)
// On x86-64 va_list is an array of __va_list_tag, which decays to a pointer as a parameter, so the
// symbol differs from that of platforms where it is a structure.
constexpr char kVSNPrintF[] = "_ZN8CdkUtils9VSNPrintFEPcjPKcP13__va_list_tag";
#else
constexpr char kVSNPrintF[] = "_ZN8CdkUtils9VSNPrintFEPcjPKcSt9__va_list";
#endif
constexpr char kFOpen[] = "_ZN8CdkUtils5FOpenEPKcS1_";
constexpr char kFWrite[] = "_ZN8CdkUtils6FWriteEPKvjjP8_IO_FILE";
constexpr char kFClose[] = "_ZN8CdkUtils6FCloseEP8_IO_FILE";
constexpr char kFPrintF[] = "_ZN8CdkUtils7FPrintFEP8_IO_FILEPKcz";

// The helpers as the built varnik library exports them (its own definitions, not a copy).
class CdkUtilsTest : public ::testing::Test {
  protected:
    // Runs after plugin_ has been constructed. A failed assertion here skips the test body, but
    // TearDown still runs, so it has to cope with a half-finished setup.
    void SetUp() override {
        ASSERT_TRUE(plugin_.ok());
        // RTLD_NOLOAD yields a handle only if the library is already in memory, so the symbols
        // come from the copy plugin_ loaded. It still takes a reference, which TearDown gives
        // back.
        handle_ = dlopen(plugin_.library().path().c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(handle_, nullptr) << dlerror();
        ASSERT_TRUE(lookup(kSNPrintF, &snprintf_));
        ASSERT_TRUE(lookup(kVSNPrintF, &vsnprintf_));
        ASSERT_TRUE(lookup(kFOpen, &fopen_));
        ASSERT_TRUE(lookup(kFWrite, &fwrite_));
        ASSERT_TRUE(lookup(kFClose, &fclose_));
        ASSERT_TRUE(lookup(kFPrintF, &fprintf_));
        // A writable array, because mkdtemp replaces the X characters in place with the name it
        // chose.
        char dir[] = "/tmp/quorlen-cdk-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
    }
    void TearDown() override {
        // The files go first, since rmdir removes only an empty directory. Removing a file that
        // was never created just fails, and the result is ignored.
        for (const std::string& file : files_) {
            std::remove(file.c_str());
        }
        if (!dir_.empty()) {
            rmdir(dir_.c_str());
        }
        if (handle_ != nullptr) {
            dlclose(handle_);
        }
    }

    // Finds a symbol and stores it in fn, which becomes null if the name is absent. The check
    // inside is not fatal, so the caller must assert on the returned bool.
    template <typename Fn>
    bool lookup(const char* name, Fn* fn) {
        void* symbol = dlsym(handle_, name);
        EXPECT_NE(symbol, nullptr) << name;
        // Copies the pointer's bytes, since C++ does not guarantee a cast from an object pointer
        // to a function pointer.
        std::memcpy(fn, &symbol, sizeof(*fn));
        return symbol != nullptr;
    }
    std::string tempFile(const char* name) {
        // Recorded before the file exists, so TearDown cleans up even if the test stops halfway.
        files_.push_back(dir_ + "/" + name);
        return files_.back();
    }
    static std::string contents(const std::string& path) {
        std::string text;
        if (FILE* f = std::fopen(path.c_str(), "rb")) {
            char chunk[256];
            size_t got;
            while ((got = std::fread(chunk, 1, sizeof(chunk), f)) > 0) {
                // Appends by count, so zero bytes in a binary file are kept.
                text.append(chunk, got);
            }
            std::fclose(f);
        }
        return text;
    }

    // Calls the library's VSNPrintF with a va_list gathered here.
    int callVSNPrintF(char* buffer, uint32_t size, const char* format, ...) {
        va_list args;
        va_start(args, format);
        const int result = vsnprintf_(buffer, size, format, args);
        va_end(args);
        return result;
    }

    LoadedPlugin plugin_{"varnik"};
    void* handle_ = nullptr;
    std::string dir_;
    std::vector<std::string> files_;
    SNPrintFFn snprintf_ = nullptr;
    VSNPrintFFn vsnprintf_ = nullptr;
    FOpenFn fopen_ = nullptr;
    FWriteFn fwrite_ = nullptr;
    FCloseFn fclose_ = nullptr;
    FPrintFFn fprintf_ = nullptr;
};

// With 300 and 3HDR this produces kName300, as %04d pads the number to 0300.
constexpr char kFullDumpFormat[] = "/data/vendor/camera/footer_full_%04d_%s.bin";
constexpr char kName300[] = "/data/vendor/camera/footer_full_0300_3HDR.bin";  // 45 characters

TEST_F(CdkUtilsTest, BoundedFormattingReportsACutOffTextAsMinusOne) {
    static_assert(sizeof(kName300) == 46, "the name is 45 characters");
    struct Case {
        const char* name;
        uint32_t size;
        bool nullBuffer;
        int result;
        const char* text;  // what the buffer holds afterwards; null: untouched
    };
    // A size of 45 leaves room for 44 characters and the terminator. The string must outlive
    // cases, which keeps only its c_str pointer.
    const std::string cut(kName300, 44);
    const Case cases[] = {
            {"size 256", 256, false, 45, kName300},
            {"size 46: just fits", 46, false, 45, kName300},
            {"size 45: cut to 44 and the zero", 45, false, -1, cut.c_str()},
            {"size 1: only the zero", 1, false, -1, ""},
            {"size 0, null buffer: the length needed", 0, true, 45, nullptr},
            {"size 0, a buffer: nothing written", 0, false, 45, nullptr},
            // The size is compared as a signed 32-bit value: 2^31 counts as negative.
            {"size 2^31", 0x80000000u, false, -1, kName300},
    };
    for (bool viaVaList : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << (viaVaList ? "VSNPrintF " : "SNPrintF ") << c.name);
            char buffer[256];
            std::memset(buffer, kMarkerByte, sizeof(buffer));
            char* target = c.nullBuffer ? nullptr : buffer;
            const int result = viaVaList
                                       ? callVSNPrintF(target, c.size, kFullDumpFormat, 300, "3HDR")
                                       : snprintf_(target, c.size, kFullDumpFormat, 300, "3HDR");
            // The length 45 is tested against the size: 45 < 46 returns 45, while size 45 returns
            // -1. As a signed value 2^31 is -2147483648, so the result is -1 although the whole
            // text was written. Size 0 is exempt and returns the length.
            EXPECT_EQ(result, c.result);
            if (c.text != nullptr) {
                EXPECT_STREQ(buffer, c.text);
                // Bytes past the terminator must keep their marker, which rules out padding the
                // rest of the buffer.
                for (size_t i = std::strlen(c.text) + 1; i < sizeof(buffer); ++i) {
                    ASSERT_EQ(buffer[i], static_cast<char>(kMarkerByte)) << "byte " << i;
                }
            } else {
                EXPECT_EQ(buffer[0], static_cast<char>(kMarkerByte));
            }
        }
    }
}

TEST_F(CdkUtilsTest, FormattedWriteReturnsTheCharacterCount) {
    const std::string path = tempFile("values.txt");
    FILE* file = fopen_(path.c_str(), "wt");
    ASSERT_NE(file, nullptr);
    // Four digits and the tab make 5.
    EXPECT_EQ(fprintf_(file, "%d\t", 4095), 5);
    EXPECT_EQ(fprintf_(file, "%d\t", 0), 2);
    EXPECT_EQ(fprintf_(file, "\n\n\n"), 3);
    EXPECT_EQ(fclose_(file), 0);
    // Read only after the close, because until then the text may still sit in the stream's buffer.
    EXPECT_EQ(contents(path), "4095\t0\t\n\n\n");
}

TEST_F(CdkUtilsTest, OpenWriteAndCloseAreTheCLibrarysOwn) {
    const std::string path = tempFile("items.bin");
    FILE* file = fopen_(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    const uint8_t data[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // The result counts items, not bytes: 3 items of 4 bytes give 3, though 12 bytes reach the
    // file.
    EXPECT_EQ(fwrite_(data, 4, 3, file), 3u);
    // Zero items add nothing, so the file still holds 12 bytes below.
    EXPECT_EQ(fwrite_(data, 12, 0, file), 0u);
    EXPECT_EQ(fclose_(file), 0);
    EXPECT_EQ(contents(path), std::string(reinterpret_cast<const char*>(data), sizeof(data)));

    EXPECT_EQ(fopen_((dir_ + "/no/such/dir/file").c_str(), "wb"), nullptr);
}

TEST_F(CdkUtilsTest, AFailedCloseReportsOne) {
    // /dev/full refuses every write: the buffered bytes fail to flush when the stream closes.
    FILE* file = fopen_("/dev/full", "wb");
    if (file == nullptr) {
        GTEST_SKIP() << "no /dev/full here";
    }
    // Succeeds because the 5 bytes only reach the stream's buffer; the device has not been written
    // to yet.
    ASSERT_EQ(fprintf_(file, "%d\t", 4095), 5);
    // The C library's fclose reports a failed flush as EOF, a negative value, whereas this helper
    // returns 1.
    EXPECT_EQ(fclose_(file), 1);
}

}  // namespace
}  // namespace quorlen::test
