// SPDX-License-Identifier: Apache-2.0
// Help that teaches and errors of one shape: typo suggestions for `help`, the subcommand list of
// a bare command, examples on every page, "see sensorhost help SUBCOMMAND", refused options for
// exposures a sensor lacks, --strict, and every error under --json one JSON object on stderr.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "host/io/json_values.h"
#include "tool_process.h"

namespace sensorhost {
namespace {

using test::runTool;
using test::ToolOutcome;

// Each test walks a table of command lines or help pages, runs the tool for each entry and checks
// the exit code together with the printed text. In these tables 0 is success, 2 a command line or
// input the tool refuses, and 1 a run that --strict fails because of its warnings. Errors are
// looked for on stderr, help pages and warnings on stdout. The newline counter serves the JSON
// error test, where a count of one means that the object was not spread over several lines.
size_t lines(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(Help, MistakesAndBareCommandsTeach) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        std::vector<std::string> inErr;  // each must appear on stderr
    };
    // The fragments for a bare command start with a newline and two spaces and end with a space,
    // so they match a row of the subcommand list and not a mention inside a sentence. With
    // --strict in front, the hint must still name exposure, so the page is chosen by the
    // subcommand and not by the first argument. The refusals for a missing exposure cover three
    // different options (--gain-b, --lines-b and --ratio-c), each of which must be named in its
    // own message.
    const Case cases[] = {
            {"help with a typo",
             {"help", "exposur"},
             2,
             {"did you mean \"exposure\"?", "(see sensorhost help)"}},
            {"help with a nested typo",
             {"help", "footer", "decod"},
             2,
             {"did you mean \"decode\"?"}},
            {"bare sensorhost lists the subcommands",
             {},
             2,
             {"sensorhost needs a subcommand", "\n  exposure ", "\n  check ", "\n  footer "}},
            {"bare footer lists its subcommands",
             {"footer"},
             2,
             {"sensorhost footer needs a subcommand", "\n  decode ", "\n  generate "}},
            {"a bad value points to the subcommand's page",
             {"exposure", "varnik", "--gain", "x"},
             2,
             {"--gain: expected a number", "(see sensorhost help exposure)"}},
            {"a global flag before the subcommand",
             {"--strict", "exposure", "varnik", "--gain", "x"},
             2,
             {"--gain: expected a number", "(see sensorhost help exposure)"}},
            {"a nested page", {"footer", "decode"}, 2, {"(see sensorhost help footer decode)"}},
            {"brisca has no exposure B",
             {"exposure", "brisca", "--gain", "1", "--gain-b", "1"},
             2,
             {"--gain-b: brisca has no exposure B", "(see sensorhost help exposure)"}},
            {"teloma has no exposure B",
             {"exposure", "teloma", "--gain", "1", "--lines-b", "100"},
             2,
             {"--lines-b: teloma has no exposure B (it programs exposures A and C)"}},
            {"brisca has no exposure C",
             {"exposure", "brisca", "--gain", "1", "--ratio-c", "0.5"},
             2,
             {"--ratio-c: brisca has no exposure C"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolOutcome r = runTool(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        for (const std::string& text : c.inErr) {
            EXPECT_NE(r.err.find(text), std::string::npos) << text << "\n" << r.err;
        }
    }
}

TEST(Help, EveryPageHasOneToThreeExamples) {
    const std::vector<std::vector<std::string>> pages = {{"help"},
                                                         {"help", "info"},
                                                         {"help", "exposure"},
                                                         {"help", "wb"},
                                                         {"help", "iso"},
                                                         {"help", "mode"},
                                                         {"help", "tone-curve"},
                                                         {"help", "sweep"},
                                                         {"help", "footer"},
                                                         {"help", "footer", "decode"},
                                                         {"help", "footer", "generate"},
                                                         {"help", "replay"},
                                                         {"help", "demo"},
                                                         {"help", "compare"},
                                                         {"help", "check"},
                                                         {"help", "simulate"},
                                                         {"help", "plot"},
                                                         {"help", "help"}};
    for (const auto& page : pages) {
        // The last word labels a failure, so the nested page for footer decode shows up as decode.
        SCOPED_TRACE(page.back());
        const ToolOutcome r = runTool(page);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const size_t at = r.out.find("\nExamples:\n");
        ASSERT_NE(at, std::string::npos) << r.out;
        // The heading searched for is 11 characters long with both its newlines, so the block
        // starts at the first example line.
        std::istringstream block(r.out.substr(at + 11));
        std::string line;
        size_t examples = 0;
        // Counting stops at the first line that does not begin with two spaces and the tool's
        // name. Only an unbroken run of examples counts; a description or a wrapped line between
        // two of them would end it early.
        while (std::getline(block, line) && line.rfind("  sensorhost ", 0) == 0) {
            ++examples;
        }
        EXPECT_GE(examples, 1u) << r.out;
        EXPECT_LE(examples, 3u) << r.out;
    }
}

TEST(Help, UnderJsonEveryErrorIsOneObjectWithTheSameExitCode) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        const char* option;  // "" when the error names none
        const char* path;
    };
    // The refused exposure has --json at the end, so the flag must shape errors wherever it
    // stands. A mistyped option is reported as typed, --gian, and a missing file fills the path
    // but no option.
    const Case cases[] = {
            {"parse error", {"--json", "exposure", "varnik", "--gain", "x"}, 2, "--gain", ""},
            {"mistyped option", {"--json", "exposure", "varnik", "--gian", "2"}, 2, "--gian", ""},
            {"unknown subcommand", {"--json", "teleport"}, 2, "", ""},
            {"bare command", {"--json"}, 2, "", ""},
            {"refused exposure",
             {"exposure", "brisca", "--gain", "1", "--gain-b", "1", "--json"},
             2,
             "--gain-b",
             ""},
            {"missing file",
             {"--json", "footer", "decode", "/nonexistent.bin"},
             2,
             "",
             "/nonexistent.bin"},
            {"unknown sensor", {"--json", "info", "nosuch"}, 2, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolOutcome r = runTool(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(lines(r.err), 1u) << r.err;
        // With false as the last argument a parse failure gives a discarded value instead of an
        // exception, so the check below fails with the raw stderr text.
        const Json j = Json::parse(r.err, nullptr, false);
        ASSERT_TRUE(j.is_object()) << r.err;
        ASSERT_TRUE(j["error"]["message"].is_string()) << r.err;
        // A missing key reads as an empty string here, which is what the table holds for an error
        // that names no option or no path.
        EXPECT_EQ(j["error"].value("option", std::string()), c.option) << r.err;
        EXPECT_EQ(j["error"].value("path", std::string()), c.path) << r.err;
    }
}

TEST(Help, WarningsKeepExitZeroUnlessStrict) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        size_t warnings;
    };
    // The first two cases differ only in --strict: 70000 lines gives two warnings both times, and
    // the flag changes the exit code from 0 to 1. The third shows that --strict alone does not
    // fail a run without warnings.
    const Case cases[] = {
            {"warnings, not strict",
             {"exposure", "varnik", "--gain", "2", "--lines", "70000"},
             0,
             2},
            {"warnings, strict",
             {"--strict", "exposure", "varnik", "--gain", "2", "--lines", "70000"},
             1,
             2},
            {"none, strict", {"--strict", "exposure", "varnik", "--gain", "2"}, 0, 0},
            {"strict wb", {"--strict", "wb", "varnik", "300", "1", "1"}, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolOutcome text = runTool(c.args);
        EXPECT_EQ(text.exitCode, c.exitCode) << text.err;
        size_t found = 0;
        // The leading newline limits matches to the start of a line. Resuming one character after
        // a match cannot skip a neighbour, since each warning has its own newline in front.
        for (size_t at = text.out.find("\nwarning: "); at != std::string::npos;
             at = text.out.find("\nwarning: ", at + 1)) {
            ++found;
        }
        EXPECT_EQ(found, c.warnings) << text.out;

        std::vector<std::string> args = c.args;
        args.push_back("--json");
        // Warnings are part of the result, so the JSON object is read from stdout even when
        // --strict makes the exit code 1.
        const ToolOutcome json = runTool(args);
        EXPECT_EQ(json.exitCode, c.exitCode) << json.err;
        const Json j = Json::parse(json.out);
        ASSERT_TRUE(j["warnings"].is_array()) << json.out;
        EXPECT_EQ(j["warnings"].size(), c.warnings) << json.out;
    }
    // The warning names the register it is about.
    const Json j = Json::parse(
            runTool({"--json", "exposure", "varnik", "--gain", "2", "--lines", "70000"}).out);
    // This also fixes the order: the warning about the frame length comes first of the two.
    EXPECT_EQ(j["warnings"][0]["register"], "frame_length_lines") << j["warnings"].dump(2);
}

}  // namespace
}  // namespace sensorhost
