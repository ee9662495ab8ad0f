// SPDX-License-Identifier: Apache-2.0
// replay --expect names a differing register as `exposure` names it: from the sheet, or from the
// register map the record carries (0x0204, the map's global gain, is in no sheet of varnik's).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tool_process.h"

namespace sensorhost::test {
namespace {

TEST(ReplayRegisterNames, ADifferenceInAMapRegisterIsNamedAsExposureNamesIt) {
    char pattern[] = "/tmp/sensorhost_names_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string scenario = std::string(SENSORHOST_EXAMPLES_DIR) + "/basic.json";
    ASSERT_EQ(runTool({"replay", scenario, "--trace", dir + "/golden.jsonl"}).exitCode, 0);
    std::string golden = readText(dir + "/golden.jsonl");
    const std::string write =
            "\"addr\":\"0x0204\",\"addrSize\":2,\"dataSize\":2,\"auxWord\":0,\"data\":";
    const size_t at = golden.find(write);
    ASSERT_NE(at, std::string::npos);
    golden.insert(at + write.size(), "9");  // 105 becomes 9105
    writeText(dir + "/golden.jsonl", golden);
    const ToolOutcome r = runTool({"replay", scenario, "--expect", dir + "/golden.jsonl"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE((r.out + r.err).find("(register 0x0204 global_gain)"), std::string::npos)
            << r.out << r.err;
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace sensorhost::test
