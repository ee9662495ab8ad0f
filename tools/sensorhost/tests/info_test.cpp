// SPDX-License-Identifier: Apache-2.0
// `info` decodes the file: exports demangled beside their linkage names, the dynamic flags by bit
// name, the table's slots with their offsets, and no warning for a library without a search path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/io/json_values.h"
#include "tool_process.h"

namespace sensorhost {
namespace {

using test::runTool;
using test::ToolOutcome;

// Runs info for each sensor twice, as JSON and as text, and holds both forms to the same expected
// names. Exports and slots are looked up by name, so their order and further entries do not
// matter, while the flag names and the warnings must match as whole arrays. The text run then
// checks the flag line and the names that demangling changes.
TEST(Info, DecodesTheLibraryFile) {
    struct Case {
        const char* sensor;
        std::vector<std::pair<std::string, std::string>> demangled;  // linkage name, C++ name
        std::vector<std::pair<std::string, uint32_t>> slots;         // slot, offset
    };
    // In the mangled names S1_ refers back to the earlier char const*, j is unsigned int and z the
    // ellipsis. A plain C name stays as it is.
    const Case cases[] = {
            {"varnik",
             {{"GetSensorLibraryAPIs", "GetSensorLibraryAPIs"},
              {"_ZN8CdkUtils5FOpenEPKcS1_", "CdkUtils::FOpen(char const*, char const*)"},
              {"_ZN8CdkUtils8SNPrintFEPcjPKcz",
               "CdkUtils::SNPrintF(char*, unsigned int, char const*, ...)"}},
             {{"CalculateExposure", 12}, {"StatsParse", 44}, {"ModeSwitchingSettings", 60}}},
            {"brisca",
             {{"GetSensorLibraryAPIs", "GetSensorLibraryAPIs"}},
             {{"CalculateExposure", 12}, {"FillExposureSettings", 20}, {"GetSensitivity", 40}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sensor);
        const ToolOutcome r = runTool({"--json", "info", c.sensor});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Json j = Json::parse(r.out);
        EXPECT_EQ(j["flagNames"], Json::array({"SYMBOLIC", "BIND_NOW"})) << j["flags"];
        EXPECT_EQ(j["flags1Names"], Json::array({"NOW"})) << j["flags1"];
        for (const auto& [name, demangled] : c.demangled) {
            // Without this flag a name absent from the array would pass unnoticed, because the
            // comparison inside the loop would not run.
            bool found = false;
            for (const Json& e : j["exported"]) {
                if (e["name"] == name) {
                    found = true;
                    EXPECT_EQ(e["demangled"], demangled);
                }
            }
            EXPECT_TRUE(found) << name;
        }
        for (const auto& [slot, offset] : c.slots) {
            bool found = false;
            for (const Json& s : j["slotTable"]) {
                if (s["name"] == slot) {
                    found = true;
                    EXPECT_EQ(s["offset"], offset) << slot;
                    EXPECT_EQ(s["filled"], true) << slot;
                }
            }
            EXPECT_TRUE(found) << slot;
        }
        EXPECT_EQ(j["warnings"], Json::array()) << j["warnings"];

        const ToolOutcome text = runTool({"info", c.sensor});
        // 0xa is 0x2 (SYMBOLIC) plus 0x8 (BIND_NOW), listed from the lowest bit up.
        EXPECT_NE(text.out.find("FLAGS 0xa (SYMBOLIC, BIND_NOW)   FLAGS_1 0x1 (NOW)"),
                  std::string::npos)
                << text.out;
        for (const auto& [name, demangled] : c.demangled) {
            // A name equal to its demangled form has no pair to look for in the text.
            if (name != demangled) {
                EXPECT_NE(text.out.find(name + "  " + demangled), std::string::npos) << text.out;
            }
        }
    }
}

}  // namespace
}  // namespace sensorhost
