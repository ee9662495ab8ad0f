// SPDX-License-Identifier: Apache-2.0
// The host's property stand-in: property_get as the platform behaves, the seed file, threads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/properties.h"

namespace {

// Drives the property store through its C calls and checks what a reader gets back. The store and
// the environment variable naming the seed file belong to the whole process, so the fixture clears
// both around each test. A test fills the store either with property_set or by writing a seed
// file, and a changed variable is followed by quorlen_properties_reset before the next read. Most
// reads go through get(), which also checks the returned length against the text.
constexpr size_t kValueMax = QUORLEN_PROPERTY_VALUE_MAX;

// The buffer starts full of 'Z', so a call that writes nothing cannot pass for one that gave an
// empty string. The returned length must equal strlen of the text: for a cut value that is the cut
// length, not the length of the source.
std::string get(const char* key, const char* fallback, int* length = nullptr) {
    char value[kValueMax];
    std::memset(value, 'Z', sizeof(value));
    const int got = property_get(key, value, fallback);
    if (length != nullptr) {
        *length = got;
    }
    EXPECT_EQ(std::strlen(value), static_cast<size_t>(got));
    return value;
}

class PropertiesTest : public ::testing::Test {
  protected:
    // The variable goes first and the reset second; the other way round, the reset could still see
    // a seed file named in the caller's environment.
    void SetUp() override {
        unsetenv(QUORLEN_PROPERTY_FILE_ENV);
        quorlen_properties_reset();
    }
    void TearDown() override {
        unsetenv(QUORLEN_PROPERTY_FILE_ENV);
        if (!seedFile_.empty()) {
            std::remove(seedFile_.c_str());
        }
        quorlen_properties_reset();
    }
    // Holds one seed per test, since seedFile_ keeps a single name for TearDown to delete. A
    // failed ASSERT leaves only this helper, not the test that called it.
    void seed(const std::string& text) {
        // A writable array, because mkstemp replaces the six X's in place with the name it
        // created.
        char path[] = "/tmp/quorlen-props-XXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
        seedFile_ = path;
        setenv(QUORLEN_PROPERTY_FILE_ENV, path, 1);
        // The variable must already hold the new path here, as the tests expect the file's values
        // in the reads after this reset.
        quorlen_properties_reset();
    }
    std::string seedFile_;
};

TEST_F(PropertiesTest, UnsetPropertiesGiveTheDefaultCutToTheBuffer) {
    int length = -1;
    EXPECT_EQ(get("persist.vendor.camera.3HDR.enable", "1", &length), "1");
    EXPECT_EQ(length, 1);
    EXPECT_EQ(get("no.such.key", nullptr, &length), "");
    EXPECT_EQ(length, 0);
    const std::string longDefault(200, 'd');
    // 200 characters are cut to 91, which leaves room for the terminator, and the length reported
    // is 91 too.
    EXPECT_EQ(get("no.such.key", longDefault.c_str(), &length), std::string(91, 'd'));
    EXPECT_EQ(length, 91);
}

TEST_F(PropertiesTest, SetValuesAreReadBackAndCutTo91Characters) {
    struct Case {
        const char* name;
        std::string value;
        std::string readBack;
    };
    const Case cases[] = {
            {"short", "1", "1"},
            {"spaces kept", " 1 two ", " 1 two "},
            {"91 characters whole", std::string(91, 'v'), std::string(91, 'v')},
            {"92 characters cut", std::string(92, 'w'), std::string(91, 'w')},
            {"300 characters cut", "1" + std::string(299, 'x'), "1" + std::string(90, 'x')},
            {"empty reads as unset", "", "default"},
    };
    // The cases share one key, so each set must replace the value before it. The last case depends
    // on this: the empty value has to hide the 91 characters left by the case before, so that the
    // read falls back to the default.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(property_set("test.key", c.value.c_str()), 0);
        EXPECT_EQ(get("test.key", "default"), c.readBack);
    }
}

TEST_F(PropertiesTest, KeysMustFitAndTheStoreIsFixed) {
    EXPECT_EQ(property_set("", "1"), -1);
    EXPECT_EQ(property_set(std::string(128, 'k').c_str(), "1"), -1);
    EXPECT_EQ(property_set(std::string(127, 'k').c_str(), "1"), 0);
    // Starts at 1 for the 127-character key stored above. key.1 to key.127 then take the count to
    // 128, and key.128 is the first one refused.
    int stored = 1;
    while (property_set(("key." + std::to_string(stored)).c_str(), "1") == 0) {
        ++stored;
        // Ends the loop if the store never refuses a key.
        ASSERT_LT(stored, 100000);
    }
    // A full store refuses new keys only; changing the value of key.1 needs no further entry.
    EXPECT_EQ(stored, 128);
    // Existing keys can still change; a reset empties the store.
    EXPECT_EQ(property_set("key.1", "2"), 0);
    EXPECT_EQ(get("key.1", "0"), "2");
    quorlen_properties_reset();
    EXPECT_EQ(get("key.1", "0"), "0");
}

TEST_F(PropertiesTest, EveryReadIsCounted) {
    // Only the difference is checked, since earlier tests in the process may have read properties
    // too. The two get() calls add one each and property_set adds none.
    const unsigned before = quorlen_property_read_count();
    get("a", "1");
    get("b", nullptr);
    property_set("a", "2");
    EXPECT_EQ(quorlen_property_read_count(), before + 2);
}

TEST_F(PropertiesTest, TheSeedFileGivesKeyValueLinesAndSkipsTheRest) {
    const std::string longKey(200, 'k');
    seed("persist.vendor.camera.3HDR.enable=0\n"
         "# persist.vendor.camera.3HDR.dump=1\n"
         "a line without an equals sign\n"
         "=no key\n"
         "\n"
         "two.words=two words\n"
         "crlf.key=5\r\n"
         "long.value=1" +
         std::string(200, 'x') + "\n" + longKey +
         "=skipped\n"
         "dup.key=1\n"
         "dup.key=2\n"
         "equals.in.value=a=b\n"
         "last.key=9");
    struct Case {
        std::string key;
        std::string value;
    };
    // "(default)" marks a key that must not have been stored. The commented line is looked up both
    // with and without its "# ", so storing it under either name fails. The other rows fix the
    // parsing rules: the first '=' splits the line, a trailing carriage return is dropped, a later
    // duplicate wins, and the last line needs no newline.
    const Case cases[] = {
            {"persist.vendor.camera.3HDR.enable", "0"},
            {"persist.vendor.camera.3HDR.dump", "(default)"},
            {"# persist.vendor.camera.3HDR.dump", "(default)"},
            {"two.words", "two words"},
            {"crlf.key", "5"},
            {"long.value", "1" + std::string(90, 'x')},
            {longKey, "(default)"},
            {"dup.key", "2"},
            {"equals.in.value", "a=b"},
            {"last.key", "9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(get(c.key.c_str(), "(default)"), c.value);
    }
}

TEST_F(PropertiesTest, AMissingOrUnreadableSeedFileGivesDefaults) {
    // In turn a path that does not exist, a directory, and a variable that is set but empty, which
    // getenv reports differently from an unset one.
    const char* paths[] = {"/no/such/quorlen/properties", "/tmp", ""};
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        setenv(QUORLEN_PROPERTY_FILE_ENV, path, 1);
        quorlen_properties_reset();
        EXPECT_EQ(get("persist.vendor.camera.3HDR.enable", "1"), "1");
    }
    // Bytes that are no text at all: whatever lines come out, nothing breaks.
    std::string garbage;
    // 131 is odd, so each run of 256 bytes holds every byte value once, NUL, newline and '=' among
    // them. The first byte is NUL, the first '=' is at index 63 and the first newline at index
    // 174.
    for (int i = 0; i < 5000; ++i) {
        garbage.push_back(static_cast<char>((i * 131) & 0xFF));
    }
    seed(garbage);
    get("persist.vendor.camera.3HDR.enable", "1");
}

TEST_F(PropertiesTest, ConcurrentReadersAndWritersSeeWholeValues) {
    // Each value is one letter repeated to the full 91 characters, so a read that mixes two writes
    // matches neither a nor b.
    const std::string a(91, 'a');
    const std::string b(91, 'b');
    ASSERT_EQ(property_set("shared.key", a.c_str()), 0);
    std::vector<std::thread> threads;
    // One counter per thread, so the counting needs no lock; the main thread reads them only after
    // the joins.
    std::vector<int> torn(4, 0);
    for (int t = 0; t < 4; ++t) {
        // t is copied because the loop changes it while the threads run; the rest is captured by
        // reference and outlives them thanks to the joins.
        threads.emplace_back([&, t] {
            const std::string own = "own." + std::to_string(t);
            for (int i = 0; i < 2000; ++i) {
                if (t % 2 == 0) {
                    // Only threads 0 and 2 write the shared key, switching between a and b on each
                    // pass; threads 1 and 3 just read it.
                    property_set("shared.key", (i % 2 ? a : b).c_str());
                }
                property_set(own.c_str(), std::to_string(i).c_str());
                char value[kValueMax] = {};
                property_get("shared.key", value, "");
                torn[t] += value != a && value != b;
                property_get(own.c_str(), value, "");
                // No other thread writes this key, so the read must give exactly the number just
                // set, even while the shared key changes.
                torn[t] += value != std::to_string(i);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(torn[t], 0) << "thread " << t;
    }
}

}  // namespace
