// SPDX-License-Identifier: Apache-2.0
// `compare` end to end: a build compared with itself is identical in every row.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_test.h"
#include "host/io/json_values.h"

namespace sensorhost {
namespace {

using test::ToolOutcome;

TEST_F(CliTest, CompareOfABuildWithItselfIsIdenticalInEveryRow) {
    const std::string plugins = QUORLEN_PLUGIN_DIR;
    const std::string scenario = std::string(SENSORHOST_EXAMPLES_DIR) + "/basic.json";
    const ToolOutcome r = run({"compare", plugins, plugins, "--cases", "300", "--float-stride",
                               "1048576", "--scenario", scenario, "-j", "2", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;  // no progress line when the output is no terminal
    const Json j = r.json();
    EXPECT_EQ(j["identical"], true);
    // Each side by its name, with the library of each sensor that answered.
    for (const char* side : {"left", "right"}) {
        SCOPED_TRACE(side);
        EXPECT_EQ(j[side]["name"], plugins);
        ASSERT_EQ(j[side]["libraries"].size(), 3u);
        for (const Json& library : j[side]["libraries"]) {
            EXPECT_EQ(library["soname"],
                      "com.quorlen.sensor." + library["sensor"].get<std::string>() + ".so");
            EXPECT_EQ(library["target"], "host");
        }
    }
    EXPECT_EQ(j["sweepDepth"], "every 1048576th pattern of all 2^32");
    // 7 + 4 + 3 functions with random cases, 5 + 4 + 3 sweeps, the scenario.
    ASSERT_EQ(j["functions"].size(), 27u);
    for (const Json& row : j["functions"]) {
        SCOPED_TRACE(row["sensor"].get<std::string>() + " " + row["function"].get<std::string>());
        EXPECT_EQ(row["differences"], 0);
        EXPECT_GT(row["calls"].get<uint64_t>(), 0u);
        EXPECT_TRUE(row["examples"].empty());
    }
    // Two files of one sensor.
    const ToolOutcome files = run({"compare", plugins + "/com.quorlen.sensor.brisca.so",
                                   plugins + "/com.quorlen.sensor.brisca.so", "--cases", "100",
                                   "--float-stride", "1048576", "--json"});
    ASSERT_EQ(files.exitCode, 0) << files.err;
    EXPECT_EQ(files.json()["functions"].size(), 6u);
}

}  // namespace
}  // namespace sensorhost
