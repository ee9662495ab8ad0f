// SPDX-License-Identifier: Apache-2.0
// The catalog: sensors by name and by library file; the lists a plug-in writes are the row tables
// its sensor declares (sensors/<sensor>/sensor.h), and the names sensorhost gives their writes
// come from the same tables: a build with two rows swapped writes them swapped, and the tool built
// from that table names them swapped.
#include "host/catalog/catalog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/plugin/session.h"
#include "tool_process.h"

namespace sensorhost {
namespace {

using test::runTool;

TEST(Catalog, KnowsALibraryByItsFileName) {
    struct Case {
        const char* path;
        const char* sensor;  // sensorOfPath
        bool known;          // a sensor of the catalog
    };
    const Case cases[] = {
            {"com.quorlen.sensor.varnik.so", "varnik", true},
            {"/vendor/lib/com.quorlen.sensor.brisca.so", "brisca", true},
            // Named as a plug-in, but of no sensor the tool knows: the name it gives.
            {"build/com.quorlen.sensor.other.so", "other", false},
            {"/tmp/libteloma.so", "libteloma.so", false},
            {"com.quorlen.sensor..so", "com.quorlen.sensor..so", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(sensorOfPath(c.path), c.sensor);
        EXPECT_EQ(findSensor(c.sensor) != nullptr, c.known);
    }
    EXPECT_EQ(libraryFileOf("other"), "com.quorlen.sensor.other.so");
    EXPECT_EQ(namesText(sensorNames()), "varnik, teloma and brisca");
}

SensorRegisterMap mapWithoutSettings() {
    SensorRegisterMap map{};
    map.frameLengthLinesAddr = 0x0340;
    map.coarseIntegrationTimeAddr = 0x0202;
    map.globalGainAddr = 0x0204;
    map.digitalGainAddr = 0x0210;
    return map;
}

// The writes a declared list stands for: address and data size of each entry.
std::vector<std::pair<uint32_t, uint32_t>> declaredWrites(const quorlen::ListDeclaration& list,
                                                          const SensorRegisterMap& map) {
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    for (uint32_t r = 0; r < list.rowCount; ++r) {
        const quorlen::ListRow& row = list.rows[r];
        uint32_t address = row.address;
        switch (row.mapRegister) {
            case quorlen::MapRegister::kFrameLengthLines:
                address = map.frameLengthLinesAddr;
                break;
            case quorlen::MapRegister::kCoarseIntegrationTime:
                address = map.coarseIntegrationTimeAddr;
                break;
            case quorlen::MapRegister::kGlobalGain:
                address = map.globalGainAddr;
                break;
            case quorlen::MapRegister::kDigitalGain:
                address = map.digitalGainAddr;
                break;
            case quorlen::MapRegister::kNone:
                break;
        }
        if (row.form == quorlen::WriteForm::kBytePair) {
            writes.emplace_back(address, 1);
            writes.emplace_back(address + 1, 1);
        } else {
            writes.emplace_back(address, row.form == quorlen::WriteForm::kWord ? 2 : 1);
        }
    }
    return writes;
}

std::vector<std::pair<uint32_t, uint32_t>> writtenWrites(const RegisterSettingList& list) {
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    for (uint32_t i = 0; i < list.count && i < kRegisterListCapacity; ++i) {
        writes.emplace_back(list.entries[i].registerAddr, list.entries[i].dataSize);
    }
    return writes;
}

TEST(ListTables, EveryListAPluginWritesIsOneOfItsDeclaredTables) {
    Session session(SessionOptions{{QUORLEN_PLUGIN_DIR}, "", ""});
    SensorRegisterMap map = mapWithoutSettings();
    int checked = 0;
    for (const SensorInfo& sensor : knownSensors()) {
        const quorlen::SensorDeclaration& d = sensor.declaration();
        for (uint32_t l = 0; l < d.listCount; ++l) {
            const quorlen::ListDeclaration& declared = d.lists[l];
            SCOPED_TRACE(sensor.name() + " " + declared.name);
            Plugin& plugin = session.plugin(sensor.name());
            RegisterSettingList list{};
            if (declared.kind == quorlen::ListKind::kWhiteBalance) {
                ASSERT_EQ(plugin.fillAutoWhiteBalanceSettings(list, 1.0f, 1.0f, 1.0f), 1);
            } else {
                ExposureSettingsRequest request{};
                request.registerMap = &map;
                request.lineCount = 1000;
                request.frameLengthLines = 1200;
                const bool threeHdr = declared.kind == quorlen::ListKind::kExposure3Hdr;
                request.hdrEnabled = threeHdr ? 1 : 0;
                request.hdrExposureMode = threeHdr ? 1 : 0;
                ASSERT_EQ(plugin.fillExposureSettings(list, request), 1);
            }
            EXPECT_EQ(writtenWrites(list), declaredWrites(declared, map));
            ++checked;
        }
    }
    EXPECT_EQ(checked, 6);  // varnik's three lists, teloma's two, brisca's one
}

// The exposure list of `binary` over the plug-ins of `libDir`: each write's address and name.
std::vector<std::pair<std::string, std::string>> namedWrites(const std::string& binary,
                                                             const std::string& libDir) {
    test::RunOptions options;
    options.binary = binary;
    const test::ToolOutcome r = runTool(
            {"--json", "--lib-dir", libDir, "exposure", "varnik", "--gain", "4", "--lines", "800"},
            options);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const Json out = r.json();
    std::vector<std::pair<std::string, std::string>> writes;
    for (const Json& e : out["out"]["settings"]["list"]["entries"]) {
        writes.emplace_back(e["addr"].get<std::string>(),
                            e["name"].is_string() ? e["name"].get<std::string>() : "");
    }
    return writes;
}

TEST(ListTables, ReorderedRowsRenameTheirWritesWithNoEditInTheTool) {
    const std::string stock = QUORLEN_PLUGIN_DIR;
    const std::string reordered = std::string(SENSORHOST_VARIANTS_DIR) + "/varnik_list_order";
    // The default map: line count at 0x0202, analog gain at 0x0204.
    const std::vector<std::pair<std::string, std::string>> asShipped = {
            {"0x0340", "frame_length_lines"},
            {"0x0202", "coarse_integration_time"},
            {"0x0204", "global_gain"},
            {"0x020E", "digital_gain"}};
    const std::vector<std::pair<std::string, std::string>> swapped = {
            {"0x0340", "frame_length_lines"},
            {"0x0204", "global_gain"},
            {"0x0202", "coarse_integration_time"},
            {"0x020E", "digital_gain"}};
    struct Case {
        const char* name;
        std::string binary;
        std::string libDir;
        std::vector<std::pair<std::string, std::string>> writes;
    };
    const Case cases[] = {
            {"the tool and the plug-ins as shipped", SENSORHOST_BINARY, stock, asShipped},
            {"both built from the reordered table", SENSORHOST_LIST_ORDER_BINARY, reordered,
             swapped},
            // The names are the table's, not guesses from addresses: a tool built from another
            // table than the plug-in's names the swapped writes by its own order.
            {"the shipped tool on the reordered plug-in",
             SENSORHOST_BINARY,
             reordered,
             {{"0x0340", "frame_length_lines"},
              {"0x0204", "coarse_integration_time"},
              {"0x0202", "global_gain"},
              {"0x020E", "digital_gain"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(namedWrites(c.binary, c.libDir), c.writes);
    }
}

}  // namespace
}  // namespace sensorhost
