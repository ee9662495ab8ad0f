// SPDX-License-Identifier: Apache-2.0
// `sweep` end to end: CSV and charts, with the ceilings where the gains reach them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_test.h"
#include "host/io/json_values.h"
#include "record_bits.h"

namespace sensorhost {
namespace {

namespace fs = std::filesystem;

using quorlen::test::bitsOf;
using test::readText;
using test::ToolOutcome;

// Runs `sweep` in the scratch directory and checks one sweep in its four outputs: the JSON points,
// the CSV table, the SVG plot and the PNG picture. It then repeats the sweep with other sensors
// and step counts to check that the reported ceilings do not depend on the sampling.
TEST_F(CliTest, SweepWritesCsvAndChartsWithTheCeilingsWhereTheyAre) {
    const fs::path csv = dir_ / "sweep.csv";
    const fs::path svg = dir_ / "sweep.svg";
    const fs::path png = dir_ / "sweep.png";
    const ToolOutcome r =
            run({"sweep", "varnik", "--from", "1", "--to", "300", "--steps", "5", "--csv",
                 csv.string(), "--svg", svg.string(), "--png", png.string(), "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Json j = r.json();
    ASSERT_EQ(j["points"].size(), 5u);
    EXPECT_EQ(j["points"][4]["analogGainCode"], 512);
    // What is left of the requested gain after two factors of 16: 300 / (16 * 16) = 1.171875. Bit
    // patterns are compared, so the float must match exactly.
    EXPECT_EQ(bits(j["points"][4]["ispDigitalGain"]), bitsOf(1.171875f));
    const std::string table = readText(csv);
    // One line for each of the five points and one more.
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 6);
    EXPECT_NE(table.find("300,512,16,4096,16,1.171875,256"), std::string::npos) << table;
    const std::string plot = readText(svg);
    EXPECT_NE(plot.find("<svg"), std::string::npos);
    EXPECT_NE(plot.find("</svg>"), std::string::npos);
    const std::string picture = readText(png);
    // Guards the reads below, as substr throws when its start lies past the end. A PNG has its
    // name in bytes 1 to 3 and its first chunk type at byte 12, after the 8-byte signature and a
    // 4-byte length.
    ASSERT_GT(picture.size(), 24u);
    EXPECT_EQ(picture.substr(1, 3), "PNG");
    EXPECT_EQ(picture.substr(12, 4), "IHDR");

    // The ceilings are where the plug-in reaches them, however coarse the steps.
    struct Case {
        const char* sensor;
        const char* steps;
        float analogAt;
        double analogCeiling;
        float sensorAt;
    };
    // The sweep runs from 1 to 600, so both ceilings fall inside it. Both brisca rows expect the
    // same values from 8 steps as from 200.
    const Case cases[] = {
            {"brisca", "8", 16.0f, 16.0, 255.96875f},
            {"brisca", "200", 16.0f, 16.0, 255.96875f},
            {"varnik", "3", 16.0f, 16.0, 256.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sensor) + " " + c.steps);
        const ToolOutcome s = run(
                {"sweep", c.sensor, "--from", "1", "--to", "600", "--steps", c.steps, "--json"});
        ASSERT_EQ(s.exitCode, 0) << s.err;
        const Json out = s.json();
        const Json& ceilings = out["ceilings"];
        EXPECT_EQ(bits(ceilings["analog"]["requestedGain"]), bitsOf(c.analogAt));
        EXPECT_EQ(ceilings["analog"]["gain"], c.analogCeiling);
        EXPECT_EQ(bits(ceilings["sensor"]["requestedGain"]), bitsOf(c.sensorAt));
    }
}

}  // namespace
}  // namespace sensorhost
