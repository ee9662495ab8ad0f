// SPDX-License-Identifier: Apache-2.0
// The entry point of every plug-in: version words, exactly the slots it fills, nothing else.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "test_plugins.h"

namespace quorlen::test {
namespace {

// One word of SensorLibraryApiTable with its place in memory. Offset and size come from the
// build's own layout, so a function slot is as wide as a pointer on that target and the tests hold
// for 32-bit and 64-bit builds alike.
struct Slot {
    const char* name;
    size_t offset;
    size_t size;
};

// The field is stringised into the name, and that text is what TableCase::written is searched for.
// A misspelt field here fails to compile, while a misspelt name in a table case compiles and shows
// up as a slot written against expectation.
#define QUORLEN_SLOT(field)                                                                  \
    Slot {                                                                                   \
#field, offsetof(SensorLibraryApiTable, field), sizeof(SensorLibraryApiTable::field) \
    }

// A table field left out of this list would count as padding in the test below, so a plug-in
// storing to it would fail there. New table fields therefore need an entry here.
const std::vector<Slot>& tableWords() {
    static const std::vector<Slot> words = {
            QUORLEN_SLOT(hostReserved0),   QUORLEN_SLOT(apiVersionMajor),
            QUORLEN_SLOT(apiVersionMinor), QUORLEN_SLOT(calculateExposure),
            QUORLEN_SLOT(hostReserved16),  QUORLEN_SLOT(fillExposureSettings),
            QUORLEN_SLOT(hostReserved24),  QUORLEN_SLOT(fillAutoWhiteBalanceSettings),
            QUORLEN_SLOT(hostReserved32),  QUORLEN_SLOT(hostReserved36),
            QUORLEN_SLOT(getSensitivity),  QUORLEN_SLOT(statsParse),
            QUORLEN_SLOT(hostReserved48),  QUORLEN_SLOT(fillTcRatioSettings),
            QUORLEN_SLOT(hostReserved56),  QUORLEN_SLOT(modeSwitchingSettings),
    };
    return words;
}

struct TableCase {
    const char* sensor;
    uint32_t major;
    uint32_t minor;
    std::set<std::string> written;  // every other word keeps the host's marker
};

// The sets differ on purpose: teloma leaves statsParse, fillTcRatioSettings and
// modeSwitchingSettings alone, and brisca leaves fillAutoWhiteBalanceSettings alone as well, so
// those words must still hold the marker after loading.
const TableCase kTableCases[] = {
        {"varnik",
         1,
         0,
         {"apiVersionMajor", "apiVersionMinor", "calculateExposure", "fillExposureSettings",
          "fillAutoWhiteBalanceSettings", "getSensitivity", "fillTcRatioSettings",
          "modeSwitchingSettings", "statsParse"}},
        {"teloma",
         1,
         0,
         {"apiVersionMajor", "apiVersionMinor", "calculateExposure", "fillExposureSettings",
          "fillAutoWhiteBalanceSettings", "getSensitivity"}},
        {"brisca",
         9,
         14,
         {"apiVersionMajor", "apiVersionMinor", "calculateExposure", "fillExposureSettings",
          "getSensitivity"}},
};

class ApiTableTest : public ::testing::TestWithParam<TableCase> {};

TEST_P(ApiTableTest, StoresVersionWordsAndExactlyItsSlots) {
    const TableCase& c = GetParam();
    LoadedPlugin plugin(c.sensor);
    ASSERT_TRUE(plugin.ok());
    const uint8_t* bytes = plugin.library().tableBytes();

    EXPECT_EQ(plugin.table().apiVersionMajor, c.major);
    EXPECT_EQ(plugin.table().apiVersionMinor, c.minor);

    // Starts out false for the whole storage, so padding and the bytes after the table are checked
    // without being listed.
    std::vector<bool> mayChange(PluginLibrary::kTableStorageBytes, false);
    for (const Slot& slot : tableWords()) {
        SCOPED_TRACE(slot.name);
        const bool expectWritten = c.written.count(slot.name) != 0;
        bool written = false;
        for (size_t i = 0; i < slot.size; ++i) {
            // One differing byte is enough: a stored address or a small version number may contain
            // some bytes equal to the marker, so asking for a change in each byte would fail at
            // random.
            written = written || bytes[slot.offset + i] != PluginLibrary::kTableMarker;
            mayChange[slot.offset + i] = expectWritten;
        }
        EXPECT_EQ(written, expectWritten);
    }
    // Padding on 64-bit builds and every word beyond the table keep the marker.
    for (size_t i = 0; i < mayChange.size(); ++i) {
        if (!mayChange[i]) {
            EXPECT_EQ(bytes[i], PluginLibrary::kTableMarker) << "byte " << i;
        }
    }
}

TEST_P(ApiTableTest, SecondCallReturnsTheTableAndChangesNothing) {
    LoadedPlugin plugin(GetParam().sensor);
    ASSERT_TRUE(plugin.ok());
    // A copy is needed because tableBytes() points at the live storage that the second call may
    // write to.
    std::vector<uint8_t> before(plugin.library().tableBytes(),
                                plugin.library().tableBytes() + PluginLibrary::kTableStorageBytes);
    SensorLibraryApiTable* returned = plugin.library().callEntryPoint();
    EXPECT_EQ(returned, &plugin.table());
    std::vector<uint8_t> after(plugin.library().tableBytes(),
                               plugin.library().tableBytes() + PluginLibrary::kTableStorageBytes);
    EXPECT_EQ(before, after);
}

// A null table has nothing to fill: the entry point hands the null back instead of storing
// through it.
TEST_P(ApiTableTest, NullTableIsReturnedUntouched) {
    LoadedPlugin plugin(GetParam().sensor);
    ASSERT_TRUE(plugin.ok());
    // RTLD_NOLOAD gives a handle only if the library is already loaded, so this reaches the
    // instance that LoadedPlugin holds. It also adds a reference, which the dlclose at the end
    // gives back.
    void* handle = dlopen(plugin.library().path().c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto entry = reinterpret_cast<GetSensorLibraryAPIsFn>(dlsym(handle, "GetSensorLibraryAPIs"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry(nullptr), nullptr);
    dlclose(handle);
}

// The sensor name becomes the test name's suffix, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(AllPlugins, ApiTableTest, ::testing::ValuesIn(kTableCases),
                         [](const auto& info) { return std::string(info.param.sensor); });

// libc is a valid library that loads, so the refusal has to come from the lookup of the entry
// point and not from dlopen.
TEST(PluginLoader, RefusesALibraryWithoutTheEntryPoint) {
    PluginLibrary library;
    EXPECT_FALSE(library.open("libc.so.6", ""));
    EXPECT_FALSE(library.isOpen());
    EXPECT_NE(library.error().find("not a sensor plug-in"), std::string::npos) << library.error();
}

TEST(PluginLoader, ReportsAMissingFile) {
    PluginLibrary library;
    EXPECT_FALSE(library.open("com.quorlen.sensor.nosuch.so", QUORLEN_PLUGIN_DIR));
    EXPECT_FALSE(library.error().empty());
}

}  // namespace
}  // namespace quorlen::test
