// SPDX-License-Identifier: Apache-2.0
// `replay` end to end: the example scenario against its golden trace, the build recorded, and
// every difference from a changed golden trace reported, typed, with a summary.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_test.h"
#include "host/io/json_values.h"

namespace sensorhost {
namespace {

namespace fs = std::filesystem;

using test::readText;
using test::ToolOutcome;
using test::writeText;

TEST_F(CliTest, ReplayOfTheExampleMatchesItsGoldenTraceAndRecordsTheBuild) {
    const std::string examples = SENSORHOST_EXAMPLES_DIR;
    const std::string data = QUORLEN_TEST_DATA_DIR;
    const fs::path trace = dir_ / "trace.jsonl";
    const ToolOutcome r = run({"replay", examples + "/basic.json", "--trace", trace.string(),
                               "--expect", data + "/basic.golden.jsonl", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.json()["matches"], true);
    EXPECT_EQ(r.json()["differingSteps"], 0);
    // The calls are the golden ones; the closing line names the build that made them.
    const std::string written = readText(trace);
    const size_t last = written.rfind('\n', written.size() - 2) + 1;
    EXPECT_EQ(written.substr(0, last), readText(data + "/basic.golden.jsonl"));
    const Json build = Json::parse(written.substr(last))["build"];
    EXPECT_EQ("sensorhost " + build["sensorhost"].get<std::string>() + "\n",
              run({"--version"}).out);
    ASSERT_EQ(build["libraries"].size(), 3u);
    for (const Json& library : build["libraries"]) {
        SCOPED_TRACE(library.dump());
        EXPECT_EQ(library["soname"],
                  "com.quorlen.sensor." + library["sensor"].get<std::string>() + ".so");
        EXPECT_EQ(library["sha256"].get<std::string>().size(), 64u);
    }
    // A trace of another build still matches: its build line is no call.
    const ToolOutcome again = run({"replay", examples + "/basic.json", "--expect", trace.string()});
    EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
}

TEST_F(CliTest, ReplayReportsEveryDifferenceTypedWithASummary) {
    const std::string examples = SENSORHOST_EXAMPLES_DIR;
    const std::string original =
            readText(std::string(QUORLEN_TEST_DATA_DIR) + "/basic.golden.jsonl");
    std::string golden = original;
    // One ulp of varnik's residual gain for 3.3 in step 1, and B's line count in step 11's list.
    auto change = [&](const std::string& from, const std::string& to, size_t after) {
        const size_t at = golden.find(from, after);
        ASSERT_NE(at, std::string::npos) << from;
        golden.replace(at, from.size(), to);
    };
    change("\"bits\":\"0x3f803b04\"", "\"bits\":\"0x3f803b05\"", 0);
    change("\"addr\":\"0x022C\",\"addrSize\":2,\"dataSize\":2,\"auxWord\":0,\"data\":250",
           "\"addr\":\"0x022C\",\"addrSize\":2,\"dataSize\":2,\"auxWord\":0,\"data\":251",
           golden.find("\"step\":11,"));
    writeText(dir_ / "changed.jsonl", golden);
    const ToolOutcome r = run({"replay", examples + "/basic.json", "--expect",
                               (dir_ / "changed.jsonl").string(), "--json"});
    EXPECT_EQ(r.exitCode, 1);
    const Json j = r.json();
    EXPECT_EQ(j["steps"], 19);
    EXPECT_EQ(j["differingSteps"], 2);
    ASSERT_EQ(j["differences"].size(), 2u);
    const Json& gain = j["differences"][0];
    EXPECT_EQ(gain["step"], 1);
    EXPECT_EQ(gain["field"], "out.calculate.result.ispDigitalGain");
    EXPECT_EQ(gain["expected"]["bits"], "0x3f803b05");
    EXPECT_EQ(gain["actual"]["bits"], "0x3f803b04");
    const Json& data = j["differences"][1];
    EXPECT_EQ(data["step"], 11);
    EXPECT_EQ(data["register"]["address"], "0x022C");
    EXPECT_TRUE(data["expected"].is_number());
    EXPECT_EQ(data["expected"], 251);
    EXPECT_EQ(data["actual"], 250);

    const ToolOutcome text = run(
            {"replay", examples + "/basic.json", "--expect", (dir_ / "changed.jsonl").string()});
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_NE(text.out.find("line 1: step 1, call 1 (exposure varnik): "
                            "out.calculate.result.ispDigitalGain: expected"),
              std::string::npos)
            << text.out;
    EXPECT_NE(text.out.find("2 of 19 steps differ"), std::string::npos) << text.out;

    // A golden trace that ends early: the calls it lacks are named by step and call, not
    // printed whole.
    size_t at = 0;
    for (int line = 0; line < 24; ++line) {
        at = original.find('\n', at) + 1;
    }
    writeText(dir_ / "short.jsonl", original.substr(0, at));
    const ToolOutcome shortRun = run({"replay", examples + "/basic.json", "--expect",
                                      (dir_ / "short.jsonl").string(), "--json"});
    EXPECT_EQ(shortRun.exitCode, 1);
    const Json s = shortRun.json();
    ASSERT_EQ(s["differences"].size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(s["differences"][i]["kind"], "extra");
        EXPECT_EQ(s["differences"][i]["seq"], 25 + i);
        EXPECT_EQ(s["differences"][i]["step"], 19);
        EXPECT_FALSE(s["differences"][i].contains("actual"));
    }
    EXPECT_EQ(s["differingSteps"], 1);

    // A golden trace far longer than the run, with a build line at its end: read as it is
    // compared, every missing call counted, the first 1000 reported.
    std::string longer = original;
    for (int line = 0; line < 200000; ++line) {
        longer += "{}\n";
    }
    longer += "{\"build\": {}}\n";
    writeText(dir_ / "long.jsonl", longer);
    const ToolOutcome longRun = run({"replay", examples + "/basic.json", "--expect",
                                     (dir_ / "long.jsonl").string(), "--json"});
    EXPECT_EQ(longRun.exitCode, 1) << longRun.err;
    const Json l = longRun.json();
    EXPECT_EQ(l["differenceCount"], 200000);
    ASSERT_EQ(l["differences"].size(), 1000u);
    EXPECT_EQ(l["differences"][0]["kind"], "missing");
    EXPECT_EQ(l["differences"][0]["goldenLine"],
              std::count(original.begin(), original.end(), '\n') + 1);
}

}  // namespace
}  // namespace sensorhost
