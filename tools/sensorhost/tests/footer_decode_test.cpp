// SPDX-License-Identifier: Apache-2.0
// footer decode names the gate that turned StatsParse away, and --export writes a thumbnail text
// dump's planes as CSV instead of ignoring them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/io/json_values.h"
#include "tool_process.h"

namespace sensorhost {
namespace {

using test::runTool;
using test::ToolOutcome;

namespace fs = std::filesystem;

// The tests run the tool as a separate process and check what it prints for footer decode. The
// first two decode the same binary fixture and compare the JSON report with the plain text of the
// same command. Both runs come from one argument vector in which --json stands first, so dropping
// the first element gives the text form. The export test builds its own dump in a scratch
// directory, reads the CSV files back and removes the directory at the end.
const std::string kFooter = std::string(QUORLEN_TEST_DATA_DIR) + "/sensorhost_footer_0100.bin";

TEST(FooterDecode, NamesTheGateThatTurnedTheCallAway) {
    struct Case {
        const char* name;
        std::vector<std::string> props;
        const char* gate;  // nullptr: the record is filled
    };
    // The cases pin how the property's value is read. Unset passes, and so does 1abc, so letters
    // after the 1 do not matter; 0, 2 and off are refused, so being nonzero is not enough.
    const Case cases[] = {
            {"enable property unset", {}, nullptr},
            {"enable property 1 with letters", {"persist.vendor.camera.3HDR.enable=1abc"}, nullptr},
            {"enable property 0",
             {"persist.vendor.camera.3HDR.enable=0"},
             "the enable property: persist.vendor.camera.3HDR.enable is \"0\""},
            {"enable property 2",
             {"persist.vendor.camera.3HDR.enable=2"},
             "the enable property: persist.vendor.camera.3HDR.enable is \"2\""},
            {"the last setting counts",
             {"persist.vendor.camera.3HDR.enable=1", "persist.vendor.camera.3HDR.enable=off"},
             "the enable property: persist.vendor.camera.3HDR.enable is \"off\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--json"};
        // Each setting gets its own --prop, in table order. The case that sets the property to 1
        // and then to off depends on that order: the gate must quote off.
        for (const std::string& p : c.props) {
            args.insert(args.end(), {"--prop", p});
        }
        args.insert(args.end(), {"footer", "decode", kFooter});
        const ToolOutcome r = runTool(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Json j = Json::parse(r.out);
        if (c.gate == nullptr) {
            EXPECT_TRUE(j["turnedAwayBy"].is_null()) << j["turnedAwayBy"];
        } else {
            ASSERT_TRUE(j["turnedAwayBy"].is_string()) << r.out;
            EXPECT_NE(j["turnedAwayBy"].get<std::string>().find(c.gate), std::string::npos)
                    << j["turnedAwayBy"];
            // Removes --json, which must still be the first element, so that the same command
            // prints text.
            args.erase(args.begin());
            const ToolOutcome text = runTool(args);
            EXPECT_NE(text.out.find(std::string("turned the call away at ") + c.gate),
                      std::string::npos)
                    << text.out;
        }
    }
}

// The fixture's slot data runs through every byte value, the host's fill byte included: a byte
// written with the fill's value counts as written all the same.
TEST(FooterDecode, BytesWrittenAreCountedWithTwoFills) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<size_t> primary;
        size_t secondary;
        size_t thumbTable;
    };
    // In mode 0 the zeros put into slots 1 and 2 count as written too, hence 256 for all three.
    const Case cases[] = {
            {"mode 0: slot 0 from the footer, slots 1 and 2 zeros", {}, {256, 256, 256}, 512, 6144},
            {"3HDR: every slot from the footer",
             {"--sensor-mode", "2"},
             {256, 256, 256},
             512,
             6144},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--json", "footer", "decode", kFooter};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolOutcome r = runTool(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Json j = Json::parse(r.out);
        EXPECT_EQ(j["buffersWritten"]["primary"], Json(c.primary)) << j["buffersWritten"];
        EXPECT_EQ(j["buffersWritten"]["secondary"], c.secondary);
        EXPECT_EQ(j["buffersWritten"]["thumbTable"], c.thumbTable);
        const ToolOutcome text = runTool(std::vector<std::string>(args.begin() + 1, args.end()));
        EXPECT_NE(text.out.find("  primaryBuffers[0]"), std::string::npos) << text.out;
        // A 256-byte slot holding each byte value once would count as 255 if compared with a
        // single fill, because one byte equals that fill.
        EXPECT_EQ(text.out.find("255 bytes"), std::string::npos) << text.out;
    }
}

TEST(FooterDecode, ExportWritesATextDumpsPlanes) {
    char pattern[] = "/tmp/sensorhost_footer_decode_XXXXXX";
    const fs::path dir = mkdtemp(pattern);
    std::string text;
    for (uint32_t plane = 0; plane < 4; ++plane) {
        for (uint32_t line = 0; line < 48; ++line) {
            for (uint32_t v = 0; v < 64; ++v) {
                text += std::to_string(plane * 1000 + line) + "\t";
            }
            text += "\n";
        }
        text += "\n\n\n";
    }
    // The stem of this name reappears in the exported CSV names.
    const fs::path dump = dir / "footer_thumb_0100_2x2.txt";
    {
        // The inner scope closes the stream, so the whole dump is on disk before the tool opens
        // it.
        std::ofstream out(dump, std::ios::binary);
        out << text;
    }
    const ToolOutcome r = runTool(
            {"--json", "footer", "decode", dump.string(), "--export", (dir / "out").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Json j = Json::parse(r.out);
    ASSERT_EQ(j["export"].size(), 4u) << r.out;
    for (uint32_t plane = 0; plane < 4; ++plane) {
        SCOPED_TRACE(plane);
        const fs::path csv =
                dir / "out" / ("footer_thumb_0100_2x2_plane" + std::to_string(plane) + ".csv");
        EXPECT_EQ(j["export"][plane], csv.string());
        std::ifstream in(csv);
        std::string first;
        std::getline(in, first);
        std::string expected;
        for (uint32_t v = 0; v < 64; ++v) {
            // The first row of plane 3 is 3000 repeated 64 times with commas only between values,
            // so the dump's trailing tab must not become an empty 65th field.
            expected += (v == 0 ? "" : ",") + std::to_string(plane * 1000);
        }
        EXPECT_EQ(first, expected);
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace sensorhost
