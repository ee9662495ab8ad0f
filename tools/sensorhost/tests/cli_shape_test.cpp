// SPDX-License-Identifier: Apache-2.0
// The command line as a whole: help and version without a subcommand, and one JSON shape per
// subcommand whatever its options.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_test.h"
#include "host/io/json_values.h"

namespace sensorhost {
namespace {

using test::ToolOutcome;
using test::writeText;

// Runs the built tool as a child process and checks what it prints, first as plain text and then
// as JSON. The first test looks for words in the version and help output. The second walks a table
// of subcommands, runs each with differing options after a leading --json, and checks that the
// parsed object holds the expected keys in order. Everything the runs write lands in the test's
// scratch directory.
TEST_F(CliTest, HelpAndVersionAnswerWithoutASubcommand) {
    const ToolOutcome version = run({"--version"});
    EXPECT_EQ(version.exitCode, 0) << version.err;
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(version.out.rfind("sensorhost ", 0), 0u) << version.out;

    const ToolOutcome help = run({"help"});
    EXPECT_EQ(help.exitCode, 0) << help.err;
    EXPECT_NE(help.out.find("exposure"), std::string::npos) << help.out;

    // A subcommand's help names its own options and the global ones.
    const ToolOutcome sub = run({"help", "exposure"});
    EXPECT_EQ(sub.exitCode, 0) << sub.err;
    for (const char* option : {"--gain-b", "--ratio-b", "--lib-dir", "--json", "--prop"}) {
        EXPECT_NE(sub.out.find(option), std::string::npos) << option;
    }
    EXPECT_EQ(run({"footer", "decode", "--help"}).out.find("--device-root") != std::string::npos,
              true);
}

TEST_F(CliTest, JsonOnEverySubcommandHasOneShapeWhateverTheOptions) {
    const std::string examples = SENSORHOST_EXAMPLES_DIR;
    const std::string fixtures = QUORLEN_TEST_DATA_DIR;
    const std::string fixture = fixtures + "/sensorhost_footer_0100.bin";
    const std::string d = dir_.string();
    // Input for the "footer generate" row, so it has to exist before the loop runs.
    writeText(dir_ / "desc.json", R"({"frameNumber": 3})");
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> variants;  // the same subcommand, other options
        std::vector<const char*> keys;                   // its top-level keys, in order
    };
    // A key tied to an option is expected even when that option is not given: the sweep row wants
    // "csv" from the run without --csv too, and "svg" from both runs though neither asks for a
    // chart.
    const Case cases[] = {
            {"info", {{"info", "varnik"}}, {"sensor", "path", "soname"}},
            {"exposure",
             {{"exposure", "varnik", "--gain", "2"},
              {"exposure", "varnik", "--gain", "2", "--sensor-mode", "1"}},
             {"modeSwitch", "call", "sensor", "in", "out"}},
            {"wb",
             {{"wb", "varnik", "1", "1", "1"},
              {"wb", "varnik", "1", "1", "1", "--sensor-mode", "2"}},
             {"modeSwitch", "call", "sensor", "in", "out"}},
            {"iso", {{"iso", "brisca", "100"}}, {"modeSwitch", "call", "sensor", "in", "out"}},
            {"sweep",
             {{"sweep", "brisca", "--from", "1", "--to", "4", "--steps", "3"},
              {"sweep", "brisca", "--from", "1", "--to", "4", "--steps", "3", "--csv",
               d + "/s.csv"}},
             {"sensor", "modeIndex", "csv", "svg", "points"}},
            {"footer decode",
             {{"footer", "decode", fixture}, {"footer", "decode", fixture, "--png", d + "/png"}},
             {"file", "bytes", "kind", "png", "export", "sensorMode"}},
            {"footer generate",
             {{"footer", "generate", d + "/desc.json", d + "/f.bin"}},
             {"description", "file", "bytes", "fnv1a64"}},
            {"replay",
             {{"replay", examples + "/basic.json"},
              {"replay", examples + "/basic.json", "--expect", fixtures + "/basic.golden.jsonl"}},
             {"scenario", "calls", "trace", "build", "expect", "matches", "steps", "differingSteps",
              "differences"}},
            {"demo",
             {{"demo", "--out", d + "/demo"}},
             {"description", "calls", "footersDelivered"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& variant : c.variants) {
            std::vector<std::string> args = {"--json"};
            args.insert(args.end(), variant.begin(), variant.end());
            const ToolOutcome r = run(args);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            const Json j = r.json();
            ASSERT_TRUE(j.is_object());
            // The iterator is not reset between keys, which is what checks their order: each
            // search goes on from where the last one stopped. Extra keys in between are skipped.
            // If "path" came before "sensor", the search for "path" would run to the end and fail,
            // and so would the search for each key after it.
            auto it = j.begin();
            for (const char* key : c.keys) {
                while (it != j.end() && it.key() != key) {
                    ++it;
                }
                EXPECT_NE(it, j.end()) << key << " in " << r.out.substr(0, 300);
            }
        }
    }
}

}  // namespace
}  // namespace sensorhost
