// SPDX-License-Identifier: Apache-2.0
// `info` end to end: the SONAME, the version words and the table's filled slots of each plug-in,
// by sensor name or by library path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_test.h"
#include "host/io/json_values.h"

namespace sensorhost {
namespace {

using test::ToolOutcome;

// The slots are checked in both directions: each reported slot must be filled exactly when its
// name is in the case's list, and the count then catches a listed name that the report lacks.
TEST_F(CliTest, InfoReportsSonameVersionWordsAndFilledSlots) {
    struct Case {
        const char* sensor;
        uint32_t major, minor;
        std::vector<const char*> filled;
    };
    const Case cases[] = {
            {"varnik",
             1,
             0,
             {"CalculateExposure", "FillExposureSettings", "FillAutoWhiteBalanceSettings",
              "GetSensitivity", "StatsParse", "FillTcRatioSettings", "ModeSwitchingSettings"}},
            {"teloma",
             1,
             0,
             {"CalculateExposure", "FillExposureSettings", "FillAutoWhiteBalanceSettings",
              "GetSensitivity"}},
            {"brisca", 9, 14, {"CalculateExposure", "FillExposureSettings", "GetSensitivity"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sensor);
        const ToolOutcome r = run({"info", c.sensor, "--json"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Json j = r.json();
        EXPECT_EQ(j["soname"], std::string("com.quorlen.sensor.") + c.sensor + ".so");
        EXPECT_EQ(j["apiVersionMajor"], c.major);
        EXPECT_EQ(j["apiVersionMinor"], c.minor);
        // Reading the table must leave the host's own bytes as they were.
        EXPECT_EQ(j["hostBytesTouched"], 0);
        size_t filled = 0;
        for (auto it = j["slots"].begin(); it != j["slots"].end(); ++it) {
            const bool expected =
                    std::find_if(c.filled.begin(), c.filled.end(),
                                 [&](const char* n) { return it.key() == n; }) != c.filled.end();
            EXPECT_EQ(it.value().get<bool>(), expected) << it.key();
            // A filled slot adds 1 and an empty one 0.
            filled += it.value().get<bool>();
        }
        // For brisca this has to be 3. Without this check a slot missing from the report would go
        // unnoticed, since the loop visits only the slots that are there.
        EXPECT_EQ(filled, c.filled.size());
    }
}

// The library is given by its path and --json is left out, so the plain table is checked,
// including its column spacing. The version joins the two words, 9 and 14, with a dot.
TEST_F(CliTest, InfoTakesALibraryPathAndTheTableByDefault) {
    const std::string path = std::string(QUORLEN_PLUGIN_DIR) + "/com.quorlen.sensor.brisca.so";
    const ToolOutcome r = run({"info", path});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("SONAME    com.quorlen.sensor.brisca.so"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("version   9.14"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace sensorhost
