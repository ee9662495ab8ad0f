// SPDX-License-Identifier: Apache-2.0
// sensorhost end to end: the built tool run as a process against the built plug-ins; JSON output
// checked, golden traces replayed, footer fixtures decoded, every error one stderr line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/footer/thumb_text.h"
#include "host/io/json_values.h"
#include "record_bits.h"
#include "render/png_image.h"
#include "tool_process.h"

namespace sensorhost {
namespace {

namespace fs = std::filesystem;

using test::readText;
using test::ToolOutcome;
using test::writeText;

// A scratch directory per test, removed afterwards; a tool that hangs on its input is killed
// after 30 s, and the case fails as a crash would.
class CliTest : public test::ScratchToolTest {
  protected:
    CliTest() : ScratchToolTest(30) {}

    // `env` holds KEY=VALUE settings for the tool's environment.
    ToolOutcome run(const std::vector<std::string>& args, const fs::path& cwd = {},
                    const std::vector<std::string>& env = {}) const {
        // Starts from the fixture's own options and replaces only the directory and the
        // environment, so what the fixture sets up holds for each call made here.
        test::RunOptions o = options();
        o.cwd = cwd;
        o.env = env;
        return test::runTool(args, o);
    }
};

// The tool writes a float together with its pattern as hex text, such as "0x3f803b04" for
// 1.00180101; stoul in base 16 accepts the 0x prefix. Tests compare these patterns with bitsOf, so
// a result one ulp away fails, which a rounded decimal could hide.
uint32_t bits(const Json& f) {
    return static_cast<uint32_t>(std::stoul(f["bits"].get<std::string>(), nullptr, 16));
}
using quorlen::test::bitsOf;

// --- info --------------------------------------------------------------------------------------

TEST_F(CliTest, InfoReportsSonameVersionWordsAndFilledSlots) {
    // `filled` is the complete set of slots a sensor provides. A name left out of it is expected
    // to be reported as false, so a plug-in that gains or loses a slot needs its row changed.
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
        // Nothing in the host's memory may change while the plug-in fills its table.
        EXPECT_EQ(j["hostBytesTouched"], 0);
        // The loop sees only the slots the tool reports, so a slot missing from the JSON would
        // pass it unnoticed. Counting the true ones closes that gap: brisca must come to exactly
        // 3.
        size_t filled = 0;
        for (auto it = j["slots"].begin(); it != j["slots"].end(); ++it) {
            const bool expected =
                    std::find_if(c.filled.begin(), c.filled.end(),
                                 [&](const char* n) { return it.key() == n; }) != c.filled.end();
            // Both directions are checked here: a listed slot must be true and an unlisted one
            // false.
            EXPECT_EQ(it.value().get<bool>(), expected) << it.key();
            filled += it.value().get<bool>();
        }
        EXPECT_EQ(filled, c.filled.size());
    }
}

// The argument may be a file path instead of a sensor name, and without --json the answer is a
// table for people. The searches below include the column spacing, so a change of layout shows up
// here.
TEST_F(CliTest, InfoTakesALibraryPathAndTheTableByDefault) {
    const std::string path = std::string(QUORLEN_PLUGIN_DIR) + "/com.quorlen.sensor.brisca.so";
    const ToolOutcome r = run({"info", path});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("SONAME    com.quorlen.sensor.brisca.so"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("version   9.14"), std::string::npos) << r.out;
}

// --- exposure ----------------------------------------------------------------------------------

TEST_F(CliTest, ExposureShowsCodesRealGainsResidualAndTheList) {
    // Codes are what goes to the sensor; the real gains are what those codes amount to. An empty
    // `list` means that the row does not look at the register writes at all.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        uint32_t analogCode, digitalCode;
        float analogReal, digitalReal, isp;
        std::vector<std::pair<const char*, uint32_t>> list;  // (addr, data) in order
    };
    // For varnik the analog code counts 1/32 and the digital code 1/256. Gain 3.3 gives 105/32 =
    // 3.28125 and 257/256 = 1.00390625, together 3.294067, and the rest, 3.3/3.294067 = 1.001801,
    // is left to the ISP. Gain 300 fills both stages, 16 x 16 = 256, and leaves 300/256 =
    // 1.171875. Brisca's digital code has its unity at 512 instead. Rows without --lines and
    // --frame-length show the defaults, 1000 and 1200.
    const Case cases[] = {
            {"varnik 3.3",
             {"exposure", "varnik", "--gain", "3.3", "--lines", "1000", "--frame-length", "1100"},
             105,
             257,
             3.28125f,
             1.00390625f,
             1.00180101f,
             {{"0x0340", 1100}, {"0x0202", 1000}, {"0x0204", 105}, {"0x020E", 257}}},
            {"varnik 300 residual",
             {"exposure", "varnik", "--gain", "300"},
             512,
             4096,
             16.0f,
             16.0f,
             1.171875f,
             {{"0x0340", 1200}, {"0x0202", 1000}, {"0x0204", 512}, {"0x020E", 4096}}},
            {"teloma 40 mode 0",
             {"exposure", "teloma", "--gain", "40"},
             512,
             640,
             16.0f,
             2.5f,
             1.0f,
             {}},
            {"brisca 2.5", {"exposure", "brisca", "--gain", "2.5"}, 24, 512, 2.5f, 1.0f, 1.0f, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.push_back("--json");
        const ToolOutcome r = run(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Json j = r.json();
        const Json& res = j["out"]["calculate"]["result"];
        EXPECT_EQ(res["analogGainCode"], c.analogCode);
        EXPECT_EQ(res["digitalGainCode"], c.digitalCode);
        // Floats are compared by pattern, so each expected literal has to be the very float the
        // plug-in computes, not just close to it.
        EXPECT_EQ(bits(res["analogRealGain"]), bitsOf(c.analogReal));
        EXPECT_EQ(bits(res["digitalRealGain"]), bitsOf(c.digitalReal));
        EXPECT_EQ(bits(res["ispDigitalGain"]), bitsOf(c.isp));
        EXPECT_EQ(j["out"]["settings"]["returned"], 1);
        const Json& entries = j["out"]["settings"]["list"]["entries"];
        // Runs over the expected writes only: they must open the list in this order, while entries
        // after them are not looked at.
        for (size_t i = 0; i < c.list.size(); ++i) {
            EXPECT_EQ(entries[i]["addr"], c.list[i].first) << i;
            EXPECT_EQ(entries[i]["data"], c.list[i].second) << i;
            EXPECT_EQ(entries[i]["auxWord"], 0) << i;
            // A null marks a word the plug-in did not write, as opposed to auxWord, which it sets
            // to 0.
            EXPECT_TRUE(entries[i]["reserved0"].is_null()) << i;
        }
    }
}

TEST_F(CliTest, ExposureThreeExposuresUseThe3HdrListAndShowWriteBacks) {
    // No sensor mode and no --hdr is given; the gains for B and C are enough to get the 3HDR list.
    // The map adds one write before the plug-in's own and one after them.
    const ToolOutcome r =
            run({"exposure", "varnik", "--gain", "8", "--gain-b", "2", "--gain-c", "1.5", "--lines",
                 "5", "--lines-b", "250", "--lines-c", "60", "--map",
                 std::string(SENSORHOST_EXAMPLES_DIR) + "/group_hold_map.json", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Json j = r.json();
    const Json& res = j["out"]["calculate"]["result"];
    // The three exposures share one analog gain, taken from the smallest request: 1.5 x 32 = 48.
    // The digital codes make up the rest: A needs 8/1.5 = 5.333, times 256 is 1365, and B needs
    // 2/1.5 = 1.333, giving 341. Both are cut down to whole codes.
    EXPECT_EQ(res["gainCodeC"], 48);
    EXPECT_EQ(res["digitalGainCode"], 1365);
    EXPECT_EQ(res["digitalGainCodeB"], 341);
    // The 5 lines asked for A are raised to 10, and the plug-in puts the raised value back into
    // the request. The same 10 must appear in the list at 0x0226.
    EXPECT_EQ(j["out"]["settings"]["requestWrittenBack"]["lineCount"], 10);
    const Json& list = j["out"]["settings"]["list"];
    // Asserted before the loop, since the entries are read by index up to 9.
    ASSERT_EQ(list["count"], 10);  // group hold, eight 3HDR writes, group release
    // The 3HDR writes place C in the ordinary registers (0x0202 holds its 60 lines, 0x020E its
    // unity digital gain of 256), while B and A have registers of their own.
    const std::vector<std::pair<const char*, uint32_t>> expected = {
            {"0x0104", 1},   {"0x0340", 1200}, {"0x0202", 60}, {"0x0204", 48},   {"0x020E", 256},
            {"0x022C", 250}, {"0x0240", 341},  {"0x0226", 10}, {"0x0230", 1365}, {"0x0104", 0}};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(list["entries"][i]["addr"], expected[i].first) << i;
        EXPECT_EQ(list["entries"][i]["data"], expected[i].second) << i;
    }
    // A post-setting's auxWord is not carried over: the host's word stays.
    EXPECT_TRUE(list["entries"][9]["auxWord"].is_null());

    // Write-backs differ by plug-in and by call. Teloma fills in the gain for C during calculate,
    // and brisca raises a line count of 0 to 4 during settings.
    const ToolOutcome teloma = run({"exposure", "teloma", "--gain", "1", "--json"});
    ASSERT_EQ(teloma.exitCode, 0) << teloma.err;
    EXPECT_EQ(bits(teloma.json()["out"]["calculate"]["requestWrittenBack"]["realGainC"]),
              bitsOf(1.0f));
    const ToolOutcome brisca = run({"exposure", "brisca", "--gain", "1", "--lines", "0", "--json"});
    ASSERT_EQ(brisca.exitCode, 0) << brisca.err;
    EXPECT_EQ(brisca.json()["out"]["settings"]["requestWrittenBack"]["lineCount"], 4);
}

// Two ways of giving B and C must lead to the same request. When a 3HDR call has neither, or only
// one of the two, the tool has to refuse instead of filling in a gain of its own.
TEST_F(CliTest, Exposure3HdrTakesBAndCFromGainsOrRatiosAndRefusesNeither) {
    // The ratios are applied as scenarios apply them: B = A x ratioB in single precision.
    const ToolOutcome ratios = run({"exposure", "varnik", "--gain", "7.3", "--ratio-b", "0.25",
                                    "--ratio-c", "0.0625", "--sensor-mode", "2", "--json"});
    ASSERT_EQ(ratios.exitCode, 0) << ratios.err;
    const Json j = ratios.json();
    // The product is formed in float here too. Computing it in double and rounding elsewhere could
    // give another pattern for other ratios, so keep the f suffixes.
    EXPECT_EQ(bits(j["in"]["gainB"]), bitsOf(7.3f * 0.25f));
    EXPECT_EQ(bits(j["in"]["gainC"]), bitsOf(7.3f * 0.0625f));
    EXPECT_EQ(j["in"]["hdr"], true);
    // Without --lines-b, B gets 1000 lines, the same number that A gets when --lines is left out.
    EXPECT_EQ(j["in"]["linesB"], 1000);
    // to_string keeps six decimals, which is enough here: the texts are 1.825000 and 0.456250,
    // exactly 7.3/4 and 7.3/16, and these read back as the same floats as the products. A gain or
    // ratio with more digits could lose its last bits on the way.
    const ToolOutcome gains =
            run({"exposure", "varnik", "--gain", "7.3", "--gain-b", std::to_string(7.3f * 0.25f),
                 "--gain-c", std::to_string(7.3f * 0.0625f), "--sensor-mode", "2", "--json"});
    ASSERT_EQ(gains.exitCode, 0) << gains.err;
    EXPECT_EQ(gains.json()["out"]["calculate"]["result"]["digitalGainCodeB"],
              j["out"]["calculate"]["result"]["digitalGainCodeB"]);

    // `args` holds only what is added to a call that is otherwise complete, so the absent gains
    // are the one reason for refusal.
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    // The mode and the --hdr switch each ask for 3HDR by themselves. The last row shows that B
    // alone is not accepted either.
    const Case refused[] = {
            {"mode 2, no B or C", {"--sensor-mode", "2"}},
            {"--hdr, no B or C", {"--hdr"}},
            {"mode 2, B only", {"--sensor-mode", "2", "--gain-b", "2"}},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"exposure", "varnik", "--gain", "7.3", "--lines", "1200"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolOutcome r = run(args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find("give --gain-b and --gain-c, or --ratio-b and --ratio-c"),
                  std::string::npos)
                << r.err;
        // The refusal comes before any result is printed, so a script reading stdout gets nothing
        // rather than half an answer.
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

// Register lists are shown twice: as the single writes in `entries`, each with a name, and as
// whole 16-bit values in `values16`, with the exposure they belong to. Both views are checked for
// several sensors and calls.
TEST_F(CliTest, RegisterListsNameEveryWriteAndRecombineBytePairs) {
    // One expected 16-bit value. The name is used to find it, and the other fields are then
    // compared with what was found.
    struct Value16 {
        const char* name;
        const char* address;
        uint32_t value;
        const char* exposure;    // "" for none
        int64_t effectiveLines;  // -1: not shown
    };
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<Value16> values;  // a subset, in list order
    };
    // Teloma's frame length must exceed the lines by 4. For 200000 lines the count is halved twice
    // to 50000, the 4 is added after that, and the registers get 50000 and 50004; scaled back by 4
    // these stand for 200000 and 200016 lines. Adding the margin before the shift would give 50001
    // instead. In the unshifted row the effective numbers equal the registers.
    const Case cases[] = {
            {"teloma, unshifted",
             {"exposure", "teloma", "--gain", "2", "--lines", "50000"},
             {{"frame_length_lines", "0x0340", 50004, "", 50004},
              {"coarse_integration_time", "0x0202", 50000, "C", 50000},
              {"line_count", "0x0226", 50000, "A", 50000},
              {"global_gain", "0x0204", 64, "A+C", -1}}},
            {"teloma, shifted twice",
             {"exposure", "teloma", "--gain", "2", "--lines", "200000"},
             {{"frame_length_lines", "0x0340", 50004, "", 200016},
              {"line_count", "0x0226", 50000, "A", 200000}}},
            {"brisca",
             {"exposure", "brisca", "--gain", "2.5", "--lines", "1000"},
             {{"frame_length_lines", "0x0340", 1200, "", -1},
              {"coarse_integration_time", "0x0202", 1000, "A", -1},
              {"digital_gain0", "0x0214", 0x200, "A", -1},
              {"digital_gain3", "0x021A", 0x200, "A", -1}}},
            {"varnik 3HDR",
             {"exposure", "varnik", "--gain", "8", "--gain-b", "2", "--gain-c", "1.5"},
             {{"coarse_integration_time", "0x0202", 1000, "C", -1},
              {"global_gain", "0x0204", 48, "A+B+C", -1},
              {"line_count_b_3hdr", "0x022C", 1000, "B", -1},
              {"digital_gain_a_3hdr", "0x0230", 1365, "A", -1}}},
            {"varnik white balance",
             {"wb", "varnik", "1", "1", "1"},
             {{"wb_gain0", "0x0D82", 256, "", -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.push_back("--json");
        const ToolOutcome r = run(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Json j = r.json();
        // An exposure runs two calls and keeps its list under `settings`, while a single call such
        // as wb has the list directly under `out`.
        const Json& list =
                j["out"].contains("settings") ? j["out"]["settings"]["list"] : j["out"]["list"];
        for (const Json& e : list["entries"]) {
            EXPECT_TRUE(e["name"].is_string()) << e.dump();
            // Width is in bits and dataSize in bytes, so a 2-byte write must show 16.
            EXPECT_EQ(e["width"], e["dataSize"].get<uint32_t>() * 8);
        }
        // Kept across the expected values and never set back, so the scan also checks order: a
        // value that comes earlier in the list than its predecessor is not found any more. Values
        // in between that a row does not name are skipped.
        size_t at = 0;
        for (const Value16& v : c.values) {
            SCOPED_TRACE(v.name);
            while (at < list["values16"].size() && list["values16"][at]["name"] != v.name) {
                ++at;
            }
            // The scan stops at the end of the list when a name is absent, so this has to come
            // before the element is used.
            ASSERT_LT(at, list["values16"].size()) << list["values16"].dump();
            const Json& got = list["values16"][at];
            EXPECT_EQ(got["address"], v.address);
            EXPECT_EQ(got["value"], v.value);
            // The default covers values that belong to no exposure, such as the frame length, for
            // which the key may be absent.
            EXPECT_EQ(got.value("exposure", std::string()), v.exposure);
            // Rows with -1 do not assert that the key is absent; they only leave it unchecked.
            if (v.effectiveLines >= 0) {
                EXPECT_EQ(got["effectiveLines"], v.effectiveLines);
            }
        }
    }
}

// The sensor mode given on the command line is the state in which the call under test finds the
// plug-in. The same call can therefore give other data, or none, depending on it.
TEST_F(CliTest, SessionCallsFollowTheSensorMode) {
    // `data` is the full list of register data and `returned` is the plug-in's own return value;
    // in these rows 0 always goes with an empty list.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<uint32_t> data;  // register data in list order
        int returned;
    };
    // White balance gains of 1, 1, 1 are plain unity in mode 0, three times 256, but in mode 2
    // they come out as 179, 256 and 332. The tone curve is written in mode 0 and refused in mode
    // 1. Asking for mode 2 while already in mode 2 writes nothing and returns 0.
    const Case cases[] = {
            {"wb mode 0", {"wb", "varnik", "1", "1", "1"}, {256, 256, 256}, 1},
            {"wb mode 2",
             {"wb", "varnik", "1", "1", "1", "--sensor-mode", "2"},
             {179, 256, 332},
             1},
            {"tone curve",
             {"tone-curve", "varnik", "--ratio", "15500", "--level", "0"},
             {0x2000, 1024, 800, 0, 0, 0, 0x2001, 1125, 1072, 0x4000},
             1},
            {"tone curve mode 1",
             {"tone-curve", "varnik", "--ratio", "15500", "--level", "0", "--sensor-mode", "1"},
             {},
             0},
            {"mode 2", {"mode", "varnik", "2"}, {0x4000, 0x0101}, 1},
            {"mode 2 again", {"mode", "varnik", "2", "--sensor-mode", "2"}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.push_back("--json");
        const ToolOutcome r = run(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Json j = r.json();
        EXPECT_EQ(j["out"]["returned"], c.returned);
        const Json& entries = j["out"]["list"]["entries"];
        // The size is compared as well, so unlike the exposure rows these lists may have nothing
        // after the expected data. It is an assert because the loop then reads by index.
        ASSERT_EQ(entries.size(), c.data.size());
        for (size_t i = 0; i < c.data.size(); ++i) {
            EXPECT_EQ(entries[i]["data"], c.data[i]) << i;
        }
    }
    // The fraction is dropped, not rounded: 123.9 gives 123. The negative override leaves the
    // requested value in force, and its leading dash must not be taken for an option.
    const ToolOutcome iso = run({"iso", "teloma", "123.9", "--override", "-2", "--json"});
    ASSERT_EQ(iso.exitCode, 0) << iso.err;
    EXPECT_EQ(iso.json()["out"]["iso"], 123);
}

// --- replay ------------------------------------------------------------------------------------

TEST_F(CliTest, ReplayOfTheExampleMatchesItsGoldenTraceAndRecordsTheBuild) {
    const std::string examples = SENSORHOST_EXAMPLES_DIR;
    // The trace is used twice: it is compared with the golden file, then serves as the golden file
    // of a second run.
    const fs::path trace = dir_ / "trace.jsonl";
    const ToolOutcome r = run({"replay", examples + "/basic.json", "--trace", trace.string(),
                               "--expect", examples + "/basic.golden.jsonl", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.json()["matches"], true);
    EXPECT_EQ(r.json()["differingSteps"], 0);
    // The calls are the golden ones; the closing line names the build that made them.
    const std::string written = readText(trace);
    // The file ends in a newline, so the search starts one character before it and finds the end
    // of the line above; adding 1 gives the start of the closing line. For "a\nb\n", of size 4,
    // the search from index 2 finds index 1, and the last line starts at 2.
    const size_t last = written.rfind('\n', written.size() - 2) + 1;
    // Compared byte for byte, so key order and number formatting count too. A deliberate change of
    // the trace format needs a new golden file.
    EXPECT_EQ(written.substr(0, last), readText(examples + "/basic.golden.jsonl"));
    const Json build = Json::parse(written.substr(last))["build"];
    // Ties the build line to the running tool without writing a version number into the test.
    EXPECT_EQ("sensorhost " + build["sensorhost"].get<std::string>() + "\n",
              run({"--version"}).out);
    // One entry for each of the three sensors the example scenario uses.
    ASSERT_EQ(build["libraries"].size(), 3u);
    for (const Json& library : build["libraries"]) {
        SCOPED_TRACE(library.dump());
        EXPECT_EQ(library["soname"],
                  "com.quorlen.sensor." + library["sensor"].get<std::string>() + ".so");
        // A SHA-256 is 32 bytes, hence 64 hex digits. Only the length is checked, since the digest
        // changes with each build of the plug-ins.
        EXPECT_EQ(library["sha256"].get<std::string>().size(), 64u);
    }
    // A trace of another build still matches: its build line is no call.
    const ToolOutcome again = run({"replay", examples + "/basic.json", "--expect", trace.string()});
    EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
}

// The example scenario is always the same here and only the golden side changes: two altered
// values, then too few lines, then far too many. That way the differences to expect are known
// exactly.
TEST_F(CliTest, ReplayReportsEveryDifferenceTypedWithASummary) {
    const std::string examples = SENSORHOST_EXAMPLES_DIR;
    const std::string original = readText(examples + "/basic.golden.jsonl");
    // The copy is altered while `original` stays as it was, because the shortened and lengthened
    // traces below are made from it.
    std::string golden = original;
    // One ulp of varnik's residual gain for 3.3 in step 1, and B's line count in step 11's list.
    auto change = [&](const std::string& from, const std::string& to, size_t after) {
        const size_t at = golden.find(from, after);
        ASSERT_NE(at, std::string::npos) << from;
        golden.replace(at, from.size(), to);
    };
    change("\"bits\":\"0x3f803b04\"", "\"bits\":\"0x3f803b05\"", 0);
    // The search starts at step 11, because an earlier step could hold the same register with the
    // same data and would then be changed in its place.
    change("\"addr\":\"0x022C\",\"addrSize\":2,\"dataSize\":2,\"auxWord\":0,\"data\":250",
           "\"addr\":\"0x022C\",\"addrSize\":2,\"dataSize\":2,\"auxWord\":0,\"data\":251",
           golden.find("\"step\":11,"));
    writeText(dir_ / "changed.jsonl", golden);
    const ToolOutcome r = run({"replay", examples + "/basic.json", "--expect",
                               (dir_ / "changed.jsonl").string(), "--json"});
    // Exit 1 means that the run worked and the traces differ; 2 is kept for errors, as the tests
    // further down check.
    EXPECT_EQ(r.exitCode, 1);
    const Json j = r.json();
    EXPECT_EQ(j["steps"], 19);
    // Steps are counted, not values, so two differences within one step would still give 1 here.
    EXPECT_EQ(j["differingSteps"], 2);
    ASSERT_EQ(j["differences"].size(), 2u);
    const Json& gain = j["differences"][0];
    EXPECT_EQ(gain["step"], 1);
    // The field is a path through the trace line. `expected` is what the golden file says and
    // `actual` what this run gave, so the altered pattern ending in 05 must be on the expected
    // side.
    EXPECT_EQ(gain["field"], "out.calculate.result.ispDigitalGain");
    EXPECT_EQ(gain["expected"]["bits"], "0x3f803b05");
    EXPECT_EQ(gain["actual"]["bits"], "0x3f803b04");
    const Json& data = j["differences"][1];
    EXPECT_EQ(data["step"], 11);
    // A difference inside a register list is named by the register's address, which says more than
    // an index into the list.
    EXPECT_EQ(data["register"]["address"], "0x022C");
    // The value must stay a JSON number; a tool that reported the difference as text would fail
    // here even with the right digits.
    EXPECT_TRUE(data["expected"].is_number());
    EXPECT_EQ(data["expected"], 251);
    EXPECT_EQ(data["actual"], 250);

    // The same comparison without --json: the text names the golden line, the step and the call,
    // and closes with the count over all 19 steps.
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
    // After n rounds `at` is the start of line n + 1, so the prefix written below holds exactly 24
    // whole lines and the missing calls begin at seq 25.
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
        // "extra" is a call that the run made and the golden trace lacks; "missing", further down,
        // is the reverse.
        EXPECT_EQ(s["differences"][i]["kind"], "extra");
        EXPECT_EQ(s["differences"][i]["seq"], 25 + i);
        // The last three calls, seq 25 to 27, all belong to step 19, which is why three
        // differences make up just one differing step.
        EXPECT_EQ(s["differences"][i]["step"], 19);
        EXPECT_FALSE(s["differences"][i].contains("actual"));
    }
    EXPECT_EQ(s["differingSteps"], 1);

    // A golden trace far longer than the run, with a build line at its end: read as it is
    // compared, every missing call counted, the first 1000 reported.
    std::string longer = original;
    // Each "{}" line counts as a call that the run never made. Their number is far above the 1000
    // reported, so both the cap and the full count are put to the test.
    for (int line = 0; line < 200000; ++line) {
        longer += "{}\n";
    }
    longer += "{\"build\": {}}\n";
    writeText(dir_ / "long.jsonl", longer);
    const ToolOutcome longRun = run({"replay", examples + "/basic.json", "--expect",
                                     (dir_ / "long.jsonl").string(), "--json"});
    EXPECT_EQ(longRun.exitCode, 1) << longRun.err;
    const Json l = longRun.json();
    // Exactly 200000 and not 200001: the build line at the end is not counted as a call.
    EXPECT_EQ(l["differenceCount"], 200000);
    ASSERT_EQ(l["differences"].size(), 1000u);
    EXPECT_EQ(l["differences"][0]["kind"], "missing");
    // Golden lines are numbered from 1, so the first surplus line is the one after those of the
    // original trace: 27 + 1 = 28.
    EXPECT_EQ(l["differences"][0]["goldenLine"],
              std::count(original.begin(), original.end(), '\n') + 1);
}

// --- footer decode -----------------------------------------------------------------------------

TEST_F(CliTest, FooterDecodeOfTheFixtureParsesAndRendersThePlanes) {
    // The expected numbers below are those of this fixture. A newly generated fixture needs them
    // adjusted, along with the plane formulas further down.
    const std::string fixture = std::string(QUORLEN_TEST_DATA_DIR) + "/sensorhost_footer_0100.bin";
    const fs::path png = dir_ / "png";
    const ToolOutcome r = run({"footer", "decode", fixture, "--png", png.string(), "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Json j = r.json();
    EXPECT_EQ(j["header"]["tag"], "0xF00D");
    EXPECT_EQ(j["header"]["frameNumber"], 100);
    // Descriptor 0 is invalid on purpose, so slot numbers and descriptor numbers do not coincide
    // in the tests that use this fixture.
    EXPECT_EQ(j["header"]["primary"]["descriptors"][0]["valid"], false);
    EXPECT_EQ(j["header"]["secondary"]["blockCount"], 2);
    const Json& record = j["parse"]["out"]["record"];
    EXPECT_EQ(record["primaryPresent"], 1);
    EXPECT_EQ(record["primaryBufferCount"], 3);
    EXPECT_EQ(record["primaryStatsCode"], 5992704);
    EXPECT_EQ(record["secondaryBufferCount"], 1);
    // Samples of one plane: 64 x 48 = 3072.
    EXPECT_EQ(record["thumbSampleCount"], 3072);
    EXPECT_EQ(record["thumbParam2"], 7);
    EXPECT_EQ(record["thumbParam3"], 9);
    EXPECT_EQ(record["thumbSampleBits"], 12);
    // Only bit 0 is masked out and compared, because the parser does not write the others and
    // their value says nothing.
    EXPECT_EQ(record["thumbFlags"].get<uint32_t>() & 1u, 1u);
    EXPECT_EQ(j["parse"]["out"]["hostBytesChanged"], 0);
    EXPECT_EQ(j["thumbTableMatchesPlane3"], true);

    // The fixture's "gradients": plane 0 left to right, 1 top to bottom, 2 diagonal, 3 checkers.
    auto expected = [](uint32_t plane, uint32_t x, uint32_t y) -> uint32_t {
        switch (plane) {
            case 0:
                return x * 4095 / 63;
            case 1:
                return y * 4095 / 47;
            case 2:
                return (x + y) * 4095 / 110;
            default:
                return ((x / 8 + y / 8) % 2) != 0 ? 4095 : 0;
        }
    };
    for (uint32_t plane = 0; plane < 4; ++plane) {
        SCOPED_TRACE(plane);
        // Picture names are made from the input file's stem, the word plane and the plane's
        // number.
        const DecodedPng picture = readGreyPng(
                (png / ("sensorhost_footer_0100_plane" + std::to_string(plane) + ".png")).string());
        ASSERT_EQ(picture.width, 64u);
        ASSERT_EQ(picture.height, 48u);
        EXPECT_EQ(picture.bitDepth, 16);
        // The picture is stored with 16 bits, but only 12 of them carry information, and the file
        // says so.
        EXPECT_EQ(picture.significantBits, 12);
        for (uint32_t y = 0; y < 48; ++y) {
            for (uint32_t x = 0; x < 64; ++x) {
                // Shifting right by 4 takes the 16-bit picture value back to the 12-bit sample:
                // 65535 becomes 4095. An assert stops at the first wrong sample instead of
                // reporting up to 3072 of them for a plane.
                ASSERT_EQ(picture.values[y * 64 + x] >> 4, expected(plane, x, y))
                        << "x " << x << " y " << y;
            }
        }
    }
    const DecodedPng overview = readGreyPng((png / "sensorhost_footer_0100_overview.png").string());
    EXPECT_EQ(overview.bitDepth, 8);
    // The overview shows the four planes side by side and enlarged: more than four times 64
    // samples at 4 pixels each, so over 1024 pixels wide.
    EXPECT_GT(overview.width, 4u * 64u * 4u);
}

// The same bytes are written under several names, so a difference between the rows can only come
// from the file name or from --sensor-mode.
TEST_F(CliTest, FooterDecodeTakesTheModeFromADumpNameAndShowsWhatFilledEachSlot) {
    const std::string fixture =
            readText(std::string(QUORLEN_TEST_DATA_DIR) + "/sensorhost_footer_0100.bin");
    // The fixture's descriptor 0 is invalid: 1 and 2 fill slots 0 and 1, slot 2 has none.
    struct Case {
        const char* name;
        const char* file;
        std::vector<std::string> extra;
        int mode;
        std::vector<const char*> delivers;
    };
    // A name ending in _3HDR selects mode 2; _2x2 and names without a known ending select mode 0.
    // An explicit --sensor-mode wins over the name, which the third row shows with a _2x2 file. In
    // mode 2 the valid descriptors move up, so slot 0 gets descriptor 1, slot 1 gets descriptor 2,
    // and nothing is left for slot 2.
    const Case cases[] = {
            {"3HDR dump",
             "footer_full_0100_3HDR.bin",
             {},
             2,
             {"descriptor 1's data", "descriptor 2's data", "zeros (no valid descriptor left)"}},
            {"2x2 dump",
             "footer_full_0100_2x2.bin",
             {},
             0,
             {"descriptor 1's data", "zeros (mode 0 is not 3HDR)", "zeros (mode 0 is not 3HDR)"}},
            {"option over the name",
             "footer_full_0100_2x2.bin",
             {"--sensor-mode", "2"},
             2,
             {"descriptor 1's data", "descriptor 2's data", "zeros (no valid descriptor left)"}},
            {"any other name", "capture.bin", {}, 0, {"descriptor 1's data"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeText(dir_ / c.file, fixture);
        std::vector<std::string> args = {"footer", "decode", (dir_ / c.file).string(), "--json"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const ToolOutcome r = run(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Json j = r.json();
        EXPECT_EQ(j["sensorMode"], c.mode);
        for (size_t i = 0; i < c.delivers.size(); ++i) {
            EXPECT_EQ(j["slots"][i]["delivers"], c.delivers[i]) << i;
        }
        // Slot 1 gets zeros outside 3HDR (all 256 bytes change) and descriptor 2's block in it,
        // whose bytes count up from 0xC0 and so pass the marker 0x5C once.
        EXPECT_EQ(j["parse"]["out"]["buffers"]["primary"][1]["changedBytes"],
                  c.mode == 2 ? 255 : 256);
        EXPECT_EQ(j["record"]["thumbFlags"]["bit0"], 1);
        EXPECT_EQ(j["record"]["thumbFlags"]["otherBits"], "not written");
        // The same value as the decimal 5992704 in the test above, shown here in hex.
        EXPECT_EQ(j["record"]["primaryStatsCode"]["hex"], "0x5B7100");
    }
    // Reuses the dump that the first row of the table left in the directory, now without --json,
    // to check how the mode and its source are put into words.
    const ToolOutcome text = run({"footer", "decode", (dir_ / "footer_full_0100_3HDR.bin").string(),
                                  "--png", (dir_ / "png").string()});
    EXPECT_NE(text.out.find("parsed in sensor mode 2 (3HDR) (from file name (_3HDR))"),
              std::string::npos)
            << text.out;
    EXPECT_NE(text.out.find("flags bit 0 = 1 (bits 1-31 not written)"), std::string::npos);
    EXPECT_NE(text.out.find("scaled to 16 bits, sBIT 12"), std::string::npos);
    // The number is the 0x5C marker in all four bytes with bit 0 set, 0x5C5C5C5D. Printing it
    // would present the filling of 31 unwritten bits as a flags value.
    EXPECT_EQ(text.out.find("1549556829"), std::string::npos) << text.out;
}

// The exported files are compared with the bytes of the footer itself rather than with stored
// copies. The second half repeats the decode on a footer generated without a thumbnail, which is a
// valid case and no error.
TEST_F(CliTest, FooterDecodeExportsBuffersAndPlanesAndSkipsAnAbsentThumbnail) {
    const fs::path fixture = std::string(QUORLEN_TEST_DATA_DIR) + "/sensorhost_footer_0100.bin";
    const fs::path out = dir_ / "export";
    const ToolOutcome r =
            run({"footer", "decode", fixture.string(), "--export", out.string(), "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string bytes = readText(fixture);
    // Slot 0 holds descriptor 1's block as the footer carries it.
    const std::string primary0 = readText(out / "sensorhost_footer_0100_primary0.bin");
    const Json header = r.json()["header"];
    // The offset is reported as hex text, hence base 16. Descriptor 1 is the source since
    // descriptor 0 is invalid and slot 0 gets the first valid one.
    const size_t source = std::stoul(
            header["primary"]["descriptors"][1]["dataOffset"].get<std::string>(), nullptr, 16);
    // An assert, because this size is then used to cut the expected block out of the footer.
    ASSERT_EQ(primary0.size(), header["primary"]["areaBytes"].get<size_t>());
    EXPECT_EQ(primary0, bytes.substr(source, primary0.size()));
    // The fixture's name carries no mode, so it is decoded in mode 0, where slot 1 gets zeros. The
    // export must hold a full block of them, not an empty file.
    EXPECT_EQ(readText(out / "sensorhost_footer_0100_primary1.bin"),
              std::string(primary0.size(), '\0'));
    const std::string csv = readText(out / "sensorhost_footer_0100_plane0.csv");
    // One line per row of the plane and no heading line.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 48);
    // Checks that the first row ends in ",4095", the brightest sample of the left-to-right
    // gradient. The text has 5 characters, so it must start 5 before the newline.
    EXPECT_EQ(csv.substr(0, csv.find('\n')).rfind(",4095"), csv.find('\n') - 5)
            << csv.substr(0, 400);

    writeText(dir_ / "nothumb.json", R"({"thumb": false})");
    ASSERT_EQ(run({"footer", "generate", (dir_ / "nothumb.json").string(),
                   (dir_ / "nothumb.bin").string()})
                      .exitCode,
              0);
    const ToolOutcome absent = run({"footer", "decode", (dir_ / "nothumb.bin").string(), "--png",
                                    (dir_ / "png").string(), "--json"});
    ASSERT_EQ(absent.exitCode, 0) << absent.err;
    // Kept in a named variable because a range-for over an element of a temporary document would
    // not keep that document alive before C++23.
    const Json absentJson = absent.json();
    for (const Json& plane : absentJson["planes"]) {
        EXPECT_TRUE(plane.is_null());
    }
    // Stays null even though --png was given: without planes there are no pictures to name.
    EXPECT_TRUE(absent.json()["png"].is_null());
}

// A header that can be read is still worth showing when the footer it describes does not fit the
// file. The tool therefore reports failure on stderr and through its exit code, and prints the
// header as JSON all the same.
TEST_F(CliTest, FooterDecodeShowsTheHeaderOfACaptureLongerThanItsFile) {
    // The generated file is far shorter than the 99999 bytes its own header claims, and that
    // mismatch is the point of the case.
    writeText(dir_ / "long.json", R"({"footerLength": 99999, "frameNumber": 42})");
    ASSERT_EQ(
            run({"footer", "generate", (dir_ / "long.json").string(), (dir_ / "long.bin").string()})
                    .exitCode,
            0);
    const ToolOutcome r = run({"footer", "decode", (dir_ / "long.bin").string(), "--json"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("full-footer dump (footerLength)"), std::string::npos) << r.err;
    // Output on stdout does not loosen the rule for stderr: still exactly one line.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    const Json j = r.json();
    EXPECT_EQ(j["header"]["footerLength"], 99999);
    EXPECT_EQ(j["header"]["frameNumber"], 42);
    // The reason is repeated inside the JSON, so a reader of stdout alone can tell this result
    // from a complete decode.
    EXPECT_NE(j["error"].get<std::string>().find("lies outside"), std::string::npos);
}

// Builds a text dump by hand: four planes of 48 lines with 64 values, a tab after each value and
// blank lines after each plane.
TEST_F(CliTest, FooterDecodeReadsAThumbnailTextDump) {
    std::string text;
    for (uint32_t plane = 0; plane < 4; ++plane) {
        for (uint32_t line = 0; line < 48; ++line) {
            for (uint32_t v = 0; v < 64; ++v) {
                // The first six values of each plane alternate between 4095 and 0, and the
                // remaining ones equal the plane number. Plane 0 can reach a maximum of 4095, and
                // plane 3 a minimum of 0, only through these six, so the checks below show that
                // the first line was read.
                text += std::to_string(line == 0 && v < 6 ? (v % 2 == 0 ? 4095 : 0) : plane) + "\t";
            }
            text += "\n";
        }
        text += "\n\n\n";
    }
    writeText(dir_ / "footer_thumb_0100_2x2.txt", text);
    const ToolOutcome r =
            run({"footer", "decode", (dir_ / "footer_thumb_0100_2x2.txt").string(), "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Json j = r.json();
    EXPECT_EQ(j["kind"], "thumbnail text dump");
    EXPECT_EQ(j["planes"][0]["max"], 4095);
    EXPECT_EQ(j["planes"][3]["min"], 0);

    // Removing the first tab joins 4095 and 0 into 40950. The error has to name the line, which is
    // the only hint a user gets in a dump of nearly 200 lines.
    text.erase(text.find('\t'), 1);  // 63 values on the first line
    writeText(dir_ / "broken.txt", text);
    const ToolOutcome broken = run({"footer", "decode", (dir_ / "broken.txt").string()});
    EXPECT_EQ(broken.exitCode, 2);
    EXPECT_NE(broken.err.find("line 1:"), std::string::npos) << broken.err;
}

// --- errors: one line on stderr, exit 2, never a crash -----------------------------------------

TEST_F(CliTest, ErrorsAreOneLineAndANonZeroExit) {
    const std::string fixture =
            readText(std::string(QUORLEN_TEST_DATA_DIR) + "/sensorhost_footer_0100.bin");
    // The input files for the table of cases are all made first. Each one is meant to be wrong in
    // a single way, so that the expected message can come from one check only.
    writeText(dir_ / "truncated.bin", fixture.substr(0, 400));
    // Plane 1 starts at 0x2000, so a cut at 0x3000 leaves it 4096 bytes. Its 3072 samples of 12
    // bits would need 4608 even when packed tightly.
    writeText(dir_ / "short_planes.bin", fixture.substr(0, 0x3000));
    std::string wrongTag = fixture;
    // The tag 0xF00D is stored high byte first at 0x100; swapping the two bytes makes it read
    // 0x0DF0, the value the message must show.
    std::swap(wrongTag[0x100], wrongTag[0x101]);
    writeText(dir_ / "wrong_tag.bin", wrongTag);
    writeText(dir_ / "bad.json", "{\"steps\": [ {\"call\": \"exposure\", }");
    writeText(dir_ / "unknown_call.json",
              R"({"steps": [{"call": "teleport", "sensor": "varnik"}]})");
    writeText(dir_ / "missing_gain.json",
              R"({"steps": [{"call": "exposure", "sensor": "varnik"}]})");
    // A valid scenario, used wherever the golden trace or the output file is the thing at fault.
    writeText(dir_ / "ok.json",
              R"({"steps": [{"call": "iso", "sensor": "varnik", "value": 100}]})");
    writeText(dir_ / "golden.jsonl", "{\"seq\": 1}\nnot json\n");
    writeText(dir_ / "not_a_plugin.so", "plain text");
    // Hostile inputs: nesting far beyond any scenario or trace, files that are not regular files
    // or are larger than any file of their kind, values beyond their fields' ranges.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    writeText(dir_ / "deep.json", "{\"steps\": " + deep + "}");
    writeText(dir_ / "deep.jsonl", "{\"seq\": 1, \"in\": " + deep + "}\n");
    // Nobody opens the other end of this FIFO, so a plain blocking open would wait until the
    // fixture kills the tool. It serves as input in some cases and as output in others.
    ASSERT_EQ(mkfifo((dir_ / "fifo.json").c_str(), 0600), 0);
    fs::create_directory(dir_ / "dir.json");
    writeText(dir_ / "huge.bin", "");
    fs::resize_file(dir_ / "huge.bin", (1u << 20) + 1);  // sparse: one byte over the bound
    // Puts a valid iso step in front of the faulty one. Messages count steps from 1 and JSON paths
    // from 0, so the fault must appear as step 2 and as $.steps[1]; with a single step a wrong
    // index would be harder to notice.
    auto scenario = [&](const char* file, const std::string& step) {
        writeText(dir_ / file,
                  "{\"steps\": [{\"call\": \"iso\", \"sensor\": \"varnik\", \"value\": 1}, " +
                          step + "]}");
    };
    scenario("footer_zero.json", R"({"call": "footer", "file": "/dev/zero"})");
    scenario("footer_dir.json", R"({"call": "footer", "file": "dir.json"})");
    // The largest unsigned 64-bit number: it survives JSON parsing intact and must then be refused
    // by the 32-bit field instead of being cut down to it.
    scenario(
            "wide_lines.json",
            R"({"call": "exposure", "sensor": "varnik", "gain": 1, "lines": 18446744073709551615})");
    scenario("wide_params.json",
             R"({"call": "tone-curve", "sensor": "varnik", "ratio": 1, "level": 0,
                 "params": [0, 70000, 0]})");
    scenario("wide_mode.json", R"({"call": "mode", "sensor": "varnik", "mode": 300})");
    scenario("string_gain.json", R"({"call": "exposure", "sensor": "varnik", "gain": "2"})");
    scenario("empty_override.json",
             R"({"call": "iso", "sensor": "varnik", "value": 1, "override": ""})");
    scenario("float_gain.json", R"({"call": "exposure", "sensor": "varnik", "gain": 1e300})");
    scenario("wide_map.json", R"({"call": "exposure", "sensor": "varnik", "gain": 1,
                                  "map": {"preSettings": [{"addr": 1, "data": -1}]}})");
    scenario("wide_thumb.json",
             R"({"call": "footer", "generate": {"thumb": {"params": [64, 48, 0, 65536]}}})");
    // A short text that unfolds into a very long run. Two exposures, an ISO call and a footer for
    // each of 65536 frames make 262144 calls, above the limit of 250000.
    scenario("endless_frames.json",
             R"({"call": "frames", "first": 0, "last": 65535, "gain": 1,
                 "exposures": [{"sensor": "varnik", "iso": true}, {"sensor": "brisca"}],
                 "footer": {}})");
    // Left without its closing brace so that the same text can end as a scenario or as a golden
    // line. The keys are all different, because repeated ones would not make the object grow.
    std::string manyKeys = "{\"steps\": []";
    for (int i = 0; i < 300000; ++i) {
        manyKeys += ", \"k" + std::to_string(i) + "\": 1";
    }
    writeText(dir_ / "many_keys.json", manyKeys + "}");
    writeText(dir_ / "many_keys.jsonl", manyKeys + "}\n");
    writeText(
            dir_ / "huge_number.json",
            "{\"steps\": [\n  {\"call\": \"exposure\", \"sensor\": \"varnik\", \"gain\": 1e400}]}");
    writeText(dir_ / "huge_number.jsonl", "{\"seq\": 1}\n{\"seq\": 2, \"x\": -1e999}\n");
    // One zero here and 1048576 more from the loop give 1048577 values, which passes the limit of
    // 1048576 by the array's elements alone.
    std::string manyValues = "{\"seq\": [0";
    for (int i = 0; i < (1 << 20); ++i) {
        manyValues += ",0";
    }
    writeText(dir_ / "many_values.jsonl", manyValues + "]}\n");
    writeText(dir_ / "huge.json", "");
    fs::resize_file(dir_ / "huge.json", (uint64_t{64} << 20) + 1);  // sparse: one byte over
    fs::create_directories(dir_ / "cut");
    fs::create_directories(dir_ / "empty");
    // A build without teloma.
    fs::create_directories(dir_ / "no_teloma");
    // Everything except teloma's library is copied, so a comparison with the full directory finds
    // one sensor on one side only.
    for (const char* file : {"com.quorlen.sensor.varnik.so", "com.quorlen.sensor.brisca.so",
                             "libquorlen_properties.so"}) {
        fs::copy_file(fs::path(QUORLEN_PLUGIN_DIR) / file, dir_ / "no_teloma" / file);
    }
    // Keeps the ELF header but not the rest of the library, so the name and the beginning look
    // right and only the length gives it away.
    writeText(dir_ / "cut" / "com.quorlen.sensor.varnik.so",
              readText(std::string(QUORLEN_PLUGIN_DIR) + "/com.quorlen.sensor.varnik.so")
                      .substr(0, 4096));

    // `env` has a default, so rows that need no environment can leave it out.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string message;  // part of the one stderr line
        std::vector<std::string> env = {};
    };
    const std::string d = dir_.string();
    // A valid description, so that in the cases using it the output path is what fails.
    const std::string footerDescription =
            std::string(QUORLEN_TEST_DATA_DIR) + "/sensorhost_footer_0100.json";
    // Some rows fix an order of checks as well: the footer decode with --sensor-mode 300 is given
    // the oversized file too, yet the message must be about the option. For outputs, /dev/full
    // opens normally and fails only when written to, so those rows show that write errors are
    // noticed and not just failed opens.
    const Case cases[] = {
            {"unknown sensor", {"info", "nosuch"}, "unknown sensor 'nosuch'"},
            {"missing library",
             {"--lib-dir", d, "info", "varnik"},
             "com.quorlen.sensor.varnik.so not found in"},
            {"not a plug-in", {"info", "/lib/x86_64-linux-gnu/libc.so.6"}, "not a sensor plug-in"},
            {"not a library", {"info", d + "/not_a_plugin.so"}, "not_a_plugin.so"},
            {"missing file", {"info", d + "/none.so"}, "no such library file"},
            {"empty slot",
             {"wb", "brisca", "1", "1", "1"},
             "slot FillAutoWhiteBalanceSettings (+28) is empty"},
            {"empty slot mode",
             {"exposure", "teloma", "--gain", "2", "--sensor-mode", "2"},
             "slot ModeSwitchingSettings (+60) is empty"},
            {"truncated footer", {"footer", "decode", d + "/truncated.bin"}, "truncated footer"},
            {"area outside",
             {"footer", "decode", d + "/short_planes.bin"},
             "thumbnail plane 1 (offset 0x2000"},
            {"wrong tag",
             {"footer", "decode", d + "/wrong_tag.bin"},
             "wrong_tag.bin: not a varnik footer (tag 0x0DF0"},
            {"not a footer at all",
             {"footer", "decode", d + "/bad.json"},
             "bad.json: truncated footer"},
            {"missing footer", {"footer", "decode", d + "/none.bin"}, "cannot open"},
            {"malformed scenario", {"replay", d + "/bad.json"}, "not valid JSON at line 1"},
            {"unknown call", {"replay", d + "/unknown_call.json"}, "unknown call \"teleport\""},
            {"missing field",
             {"replay", d + "/missing_gain.json"},
             "step 1 (exposure): $.steps[0]: missing \"gain\""},
            {"malformed golden",
             {"replay", d + "/ok.json", "--expect", d + "/golden.jsonl"},
             "golden.jsonl: line 2: not valid JSON"},
            {"bad option", {"exposure", "varnik"}, "--gain is required"},
            {"bad prop", {"--prop", "novalue", "iso", "varnik", "1"}, "expected KEY=VALUE"},
            {"deep scenario",
             {"replay", d + "/deep.json"},
             "nested deeper than 64 levels at line 1"},
            {"deep golden",
             {"replay", d + "/ok.json", "--expect", d + "/deep.jsonl"},
             "deep.jsonl: line 1: nested deeper than 64 levels"},
            {"device footer",
             {"footer", "decode", "/dev/zero"},
             "/dev/zero: is a character device"},
            {"device scenario", {"replay", "/dev/zero"}, "/dev/zero: is a character device"},
            {"FIFO scenario", {"replay", d + "/fifo.json"}, "fifo.json: is a FIFO"},
            {"directory scenario", {"replay", d + "/dir.json"}, "dir.json: is a directory"},
            {"directory golden",
             {"replay", d + "/ok.json", "--expect", d + "/dir.json"},
             "dir.json: is a directory; a golden trace must be a regular file"},
            {"footer over the bound",
             {"footer", "decode", d + "/huge.bin"},
             "1048577 bytes; a footer file holds at most 1 MiB"},
            {"device footer step",
             {"replay", d + "/footer_zero.json"},
             "step 2 (footer): /dev/zero: is a character device"},
            {"directory footer step", {"replay", d + "/footer_dir.json"}, "is a directory"},
            {"property file device",
             {"iso", "varnik", "100"},
             "QUORLEN_PROPERTY_FILE: /dev/zero: is a character device",
             {"QUORLEN_PROPERTY_FILE=/dev/zero"}},
            {"property file FIFO",
             {"iso", "varnik", "100"},
             "fifo.json: is a FIFO",
             {"QUORLEN_PROPERTY_FILE=" + d + "/fifo.json"}},
            {"wide integer field",
             {"replay", d + "/wide_lines.json"},
             "$.steps[1].lines: 18446744073709551615 is out of range (0 to 4294967295)"},
            {"wide 16-bit field",
             {"replay", d + "/wide_params.json"},
             "$.steps[1].params[1]: 70000 is out of range (0 to 65535)"},
            {"wide byte field",
             {"replay", d + "/wide_mode.json"},
             "$.steps[1].mode: 300 is out of range (0 to 255)"},
            {"string for a number",
             {"replay", d + "/string_gain.json"},
             "step 2 (exposure): $.steps[1].gain: expected a number, got a string"},
            {"empty number field",
             {"replay", d + "/empty_override.json"},
             "$.steps[1].override: expected an integer, got an empty string"},
            {"float beyond the float range",
             {"replay", d + "/float_gain.json"},
             "$.steps[1].gain: 1e+300 is out of range for a float"},
            {"wide map field",
             {"replay", d + "/wide_map.json"},
             "$.steps[1].map.preSettings[0].data: -1 is out of range (0 to 4294967295)"},
            {"wide description field",
             {"replay", d + "/wide_thumb.json"},
             "$.steps[1].generate.thumb.params[3]: 65536 is out of range (0 to 65535)"},
            {"too many calls",
             {"replay", d + "/endless_frames.json"},
             "the scenario comes to more than 250000 calls"},
            {"sweep steps",
             {"sweep", "varnik", "--from", "1", "--to", "2", "--steps", "4294967295"},
             "--steps: 4294967295 is out of range (2 to 10000)"},
            {"sensor mode above a byte",
             {"footer", "decode", d + "/huge.bin", "--sensor-mode", "300"},
             "--sensor-mode: 300 is out of range (0 to 255)"},
            {"sensor mode below 0",
             {"iso", "varnik", "1", "--sensor-mode", "-1"},
             "--sensor-mode: -1 is out of range (0 to 255)"},
            {"empty gain",
             {"exposure", "varnik", "--gain", ""},
             "--gain: expected a number, got an empty value"},
            {"gain beyond the float range",
             {"exposure", "varnik", "--gain", "1e39"},
             "--gain: 1e39 is out of range for a float"},
            {"wide option",
             {"exposure", "varnik", "--gain", "1", "--lines", "4294967296"},
             "--lines: 4294967296 is out of range (0 to 4294967295)"},
            {"wide params option",
             {"tone-curve", "varnik", "--ratio", "1", "--level", "0", "--params", "0,70000,0"},
             "--params: 70000 is out of range (0 to 65535)"},
            {"malformed number option",
             {"iso", "varnik", "100", "--override", "12abc"},
             "--override: expected an integer from -2147483648 to 2147483647, got \"12abc\""},
            {"library cut short", {"--lib-dir", d + "/cut", "info", "varnik"}, "truncated"},
            {"unknown transport",
             {"--runner-via", "ssh", "iso", "varnik", "1"},
             "the transports are adb and adb:SERIAL"},
            {"compare a directory with a file",
             {"compare", QUORLEN_PLUGIN_DIR, d + "/not_a_plugin.so"},
             "two plug-in directories or two library files"},
            {"compare with nothing in common",
             {"compare", QUORLEN_PLUGIN_DIR, d + "/empty"},
             "have no plug-in in common"},
            {"compare with a sensor on one side only",
             {"compare", QUORLEN_PLUGIN_DIR, d + "/no_teloma"},
             "teloma is in " + std::string(QUORLEN_PLUGIN_DIR) + " but not in " + d +
                     "/no_teloma (--sensors LIST"},
            {"compare --sensors naming a sensor one side lacks",
             {"compare", d + "/no_teloma", QUORLEN_PLUGIN_DIR, "--sensors", "varnik,teloma"},
             "teloma is in " + std::string(QUORLEN_PLUGIN_DIR) + " but not in " + d + "/no_teloma"},
            {"compare --sensors naming an unknown sensor",
             {"compare", QUORLEN_PLUGIN_DIR, QUORLEN_PLUGIN_DIR, "--sensors", "varnik,nosuch"},
             "--sensors: unknown sensor 'nosuch'"},
            {"compare --sensors with two files",
             {"compare", std::string(QUORLEN_PLUGIN_DIR) + "/com.quorlen.sensor.varnik.so",
              std::string(QUORLEN_PLUGIN_DIR) + "/com.quorlen.sensor.varnik.so", "--sensors",
              "varnik"},
             "--sensors narrows a compare of two directories"},
            {"compare of two plug-ins' files",
             {"compare", std::string(QUORLEN_PLUGIN_DIR) + "/com.quorlen.sensor.teloma.so",
              std::string(QUORLEN_PLUGIN_DIR) + "/com.quorlen.sensor.varnik.so"},
             "com.quorlen.sensor.teloma.so (com.quorlen.sensor.teloma.so, version 1.0) and " +
                     std::string(QUORLEN_PLUGIN_DIR) +
                     "/com.quorlen.sensor.varnik.so (com.quorlen.sensor.varnik.so, version 1.0) "
                     "are not builds of the same plug-in"},
            // Options in range, search paths that name directories.
            {"seed below 0",
             {"compare", QUORLEN_PLUGIN_DIR, QUORLEN_PLUGIN_DIR, "--seed", "-1"},
             "--seed: -1 is out of range (0 to 18446744073709551615)"},
            {"seed above 64 bits",
             {"compare", QUORLEN_PLUGIN_DIR, QUORLEN_PLUGIN_DIR, "--seed", "18446744073709551616"},
             "--seed: 18446744073709551616 is out of range (0 to 18446744073709551615)"},
            {"empty library path", {"--lib-dir", "", "info", "varnik"}, "--lib-dir: empty"},
            {"library path of empty elements",
             {"--lib-dir", ":::", "info", "varnik"},
             "--lib-dir: element 1 of \":::\" is empty"},
            {"library path with an empty element",
             {"--lib-dir", std::string(QUORLEN_PLUGIN_DIR) + ":", "info", "varnik"},
             "--lib-dir: element 2 of"},
            // JSON within bounded time and memory.
            {"scenario object of 300000 keys",
             {"replay", d + "/many_keys.json"},
             "many_keys.json: an object with more than 10000 keys"},
            {"golden line object of 300000 keys",
             {"replay", d + "/ok.json", "--expect", d + "/many_keys.jsonl"},
             "many_keys.jsonl: line 1: an object with more than 10000 keys"},
            {"number beyond a double",
             {"replay", d + "/huge_number.json"},
             d + "/huge_number.json:2:52: number out of range"},
            {"number beyond a double in a golden line",
             {"replay", d + "/ok.json", "--expect", d + "/huge_number.jsonl"},
             d + "/huge_number.jsonl:2:17: number out of range"},
            {"golden line of too many values",
             {"replay", d + "/ok.json", "--expect", d + "/many_values.jsonl"},
             "many_values.jsonl: line 1: more than 1048576 values"},
            {"scenario over its cap",
             {"replay", d + "/huge.json"},
             "67108865 bytes; a scenario holds at most 64 MiB"},
            // Outputs: a FIFO nobody reads is refused at once, a full device is an error.
            {"footer into a FIFO without a reader",
             {"footer", "generate", footerDescription, d + "/fifo.json"},
             "fifo.json: is a FIFO without a reader"},
            {"CSV into a FIFO without a reader",
             {"sweep", "varnik", "--from", "1", "--to", "4", "--steps", "4", "--csv",
              d + "/fifo.json"},
             "fifo.json: is a FIFO without a reader"},
            {"SVG into a FIFO without a reader",
             {"sweep", "varnik", "--from", "1", "--to", "4", "--steps", "4", "--svg",
              d + "/fifo.json"},
             "fifo.json: is a FIFO without a reader"},
            {"trace into a FIFO without a reader",
             {"replay", d + "/ok.json", "--trace", d + "/fifo.json"},
             "fifo.json: is a FIFO without a reader"},
            {"CSV on a full device",
             {"sweep", "varnik", "--from", "1", "--to", "4", "--steps", "4", "--csv", "/dev/full"},
             "writing /dev/full: No space left on device"},
            {"SVG on a full device",
             {"sweep", "varnik", "--from", "1", "--to", "4", "--steps", "4", "--svg", "/dev/full"},
             "writing /dev/full: No space left on device"},
            {"PNG on a full device",
             {"sweep", "varnik", "--from", "1", "--to", "4", "--steps", "4", "--png", "/dev/full"},
             "writing /dev/full: No space left on device"},
            {"trace on a full device",
             {"replay", d + "/ok.json", "--trace", "/dev/full"},
             "writing /dev/full: No space left on device"},
            {"footer on a full device",
             {"footer", "generate", footerDescription, "/dev/full"},
             "writing /dev/full: No space left on device"},
            {"output in a missing directory",
             {"footer", "generate", footerDescription, d + "/none/out.bin"},
             "none/out.bin: cannot create the footer file: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolOutcome r = run(c.args, {}, c.env);
        // Exit 2 is expected for all rows; a tool killed by a signal or ending with 1 for a
        // difference would not pass.
        EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // rfind with position 0 can match only at the very start, which makes this a prefix test.
        EXPECT_EQ(r.err.rfind("sensorhost: ", 0), 0u) << r.err;
        // Counts newlines, so a second line fails, and so does a message without its closing
        // newline.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

// Names are checked before anything else is done with the arguments: "x.bin" does not exist and
// --gain is missing in the option row, yet the misspelling is what gets reported.
TEST_F(CliTest, MistypedNamesGetTheNearestKnownOne) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string message;
    };
    // The typos are a dropped letter, a dropped letter one level down, and swapped letters. The
    // last row has no close match, so the message must offer no guess and point elsewhere instead;
    // its open bracket right after the name checks that.
    const Case cases[] = {
            {"subcommand",
             {"exposur", "varnik"},
             "unknown subcommand \"exposur\"; did you mean \"exposure\"?"},
            {"nested subcommand",
             {"footer", "decod", "x.bin"},
             "unknown subcommand \"decod\" of footer; did you mean \"decode\"?"},
            {"option",
             {"exposure", "varnik", "--gian", "2"},
             "unknown option \"--gian\" for exposure; did you mean \"--gain\"?"},
            {"global option after the subcommand",
             {"iso", "varnik", "1", "--jsno"},
             "did you mean \"--json\"?"},
            {"nothing near", {"teleport"}, "unknown subcommand \"teleport\" (see"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolOutcome r = run(c.args);
        EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

// None of these calls names a plug-in, and each must print to stdout and succeed.
TEST_F(CliTest, HelpAndVersionAnswerWithoutASubcommand) {
    const ToolOutcome version = run({"--version"});
    EXPECT_EQ(version.exitCode, 0) << version.err;
    EXPECT_EQ(version.out.rfind("sensorhost ", 0), 0u) << version.out;

    const ToolOutcome help = run({"help"});
    EXPECT_EQ(help.exitCode, 0) << help.err;
    EXPECT_NE(help.out.find("exposure"), std::string::npos) << help.out;

    // A subcommand's help names its own options and the global ones.
    const ToolOutcome sub = run({"help", "exposure"});
    EXPECT_EQ(sub.exitCode, 0) << sub.err;
    // The first two belong to exposure and the other three are accepted by each subcommand.
    for (const char* option : {"--gain-b", "--ratio-b", "--lib-dir", "--json", "--prop"}) {
        EXPECT_NE(sub.out.find(option), std::string::npos) << option;
    }
    // Help can also be asked for with --help after a nested subcommand, and must then be the text
    // of that subcommand.
    EXPECT_EQ(run({"footer", "decode", "--help"}).out.find("--device-root") != std::string::npos,
              true);
}

// A consumer of the JSON should not need to know which options were used. Each variant of a
// subcommand must therefore show the listed keys, with null or similar for things not asked for,
// and in the same order.
TEST_F(CliTest, JsonOnEverySubcommandHasOneShapeWhateverTheOptions) {
    const std::string examples = SENSORHOST_EXAMPLES_DIR;
    const std::string fixture = std::string(QUORLEN_TEST_DATA_DIR) + "/sensorhost_footer_0100.bin";
    const std::string d = dir_.string();
    writeText(dir_ / "desc.json", R"({"frameNumber": 3})");
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> variants;  // the same subcommand, other options
        std::vector<const char*> keys;                   // its top-level keys, in order
    };
    // The variants with and without an option are the point: sweep must show "csv" even when no
    // CSV is written, and replay must show "expect" and "matches" without a golden trace. The keys
    // are a subset, so new ones may be added between them.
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
              {"replay", examples + "/basic.json", "--expect", examples + "/basic.golden.jsonl"}},
             {"scenario", "calls", "trace", "build", "expect", "matches", "steps", "differingSteps",
              "differences"}},
            {"demo",
             {{"demo", "--out", d + "/demo"}},
             {"description", "calls", "footersDelivered"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& variant : c.variants) {
            // Here --json stands in front of the subcommand, while other tests put it last; both
            // places have to work.
            std::vector<std::string> args = {"--json"};
            args.insert(args.end(), variant.begin(), variant.end());
            const ToolOutcome r = run(args);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            const Json j = r.json();
            ASSERT_TRUE(j.is_object());
            // One iterator walks through the object for all keys, so a key that is present but out
            // of order is missed and fails. This relies on Json keeping the order of the text;
            // with sorted keys, "sensor" before "path" would not be found.
            auto it = j.begin();
            for (const char* key : c.keys) {
                while (it != j.end() && it.key() != key) {
                    ++it;
                }
                // Once a key is not found the iterator stays at the end, so the keys after it fail
                // too; the first failure is the one to look at.
                EXPECT_NE(it, j.end()) << key << " in " << r.out.substr(0, 300);
            }
        }
    }
}

// --- compare -----------------------------------------------------------------------------------

TEST_F(CliTest, CompareOfABuildWithItselfIsIdenticalInEveryRow) {
    const std::string plugins = QUORLEN_PLUGIN_DIR;
    const std::string scenario = std::string(SENSORHOST_EXAMPLES_DIR) + "/basic.json";
    // The stride keeps the test short: 2^32 patterns taken each 1048576th leave 4096 per sweep. It
    // must match the text checked in sweepDepth.
    const ToolOutcome r = run({"compare", plugins, plugins, "--cases", "300", "--float-stride",
                               "1048576", "--scenario", scenario, "-j", "2", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;  // no progress line when the output is no terminal
    const Json j = r.json();
    EXPECT_EQ(j["identical"], true);
    // Each side by its name, with the library of each sensor that answered.
    for (const char* side : {"left", "right"}) {
        SCOPED_TRACE(side);
        // A side is named by the path as it was given on the command line.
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
        // Without this, a row that compared nothing would count as identical.
        EXPECT_GT(row["calls"].get<uint64_t>(), 0u);
        EXPECT_TRUE(row["examples"].empty());
    }
    // Two files of one sensor.
    const ToolOutcome files = run({"compare", plugins + "/com.quorlen.sensor.brisca.so",
                                   plugins + "/com.quorlen.sensor.brisca.so", "--cases", "100",
                                   "--float-stride", "1048576", "--json"});
    ASSERT_EQ(files.exitCode, 0) << files.err;
    // Brisca alone has 3 functions with random cases and 3 sweeps, and no scenario is given.
    EXPECT_EQ(files.json()["functions"].size(), 6u);
}

// --- sweep -------------------------------------------------------------------------------------

TEST_F(CliTest, SweepWritesCsvAndChartsWithTheCeilingsWhereTheyAre) {
    const fs::path csv = dir_ / "sweep.csv";
    const fs::path svg = dir_ / "sweep.svg";
    const fs::path png = dir_ / "sweep.png";
    // Five steps from 1 to 300 are five points with both ends included, so the last point is gain
    // 300, whose result is known from the exposure test.
    const ToolOutcome r =
            run({"sweep", "varnik", "--from", "1", "--to", "300", "--steps", "5", "--csv",
                 csv.string(), "--svg", svg.string(), "--png", png.string(), "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Json j = r.json();
    ASSERT_EQ(j["points"].size(), 5u);
    EXPECT_EQ(j["points"][4]["analogGainCode"], 512);
    EXPECT_EQ(bits(j["points"][4]["ispDigitalGain"]), bitsOf(1.171875f));
    const std::string table = readText(csv);
    // Five points and one heading line.
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 6);
    // The row for gain 300: analog code and gain, digital code and gain, the remainder for the
    // ISP, and 256, which is the 16 x 16 that the sensor itself provides.
    EXPECT_NE(table.find("300,512,16,4096,16,1.171875,256"), std::string::npos) << table;
    const std::string plot = readText(svg);
    EXPECT_NE(plot.find("<svg"), std::string::npos);
    EXPECT_NE(plot.find("</svg>"), std::string::npos);
    const std::string picture = readText(png);
    // Makes sure that the header fields read below exist: 8 bytes of signature, 4 of length, 4 of
    // type, then width and height.
    ASSERT_GT(picture.size(), 24u);
    EXPECT_EQ(picture.substr(1, 3), "PNG");
    // In a PNG the type of the first chunk follows the 8-byte signature and the 4-byte length, so
    // it starts at offset 12, and it must be IHDR.
    EXPECT_EQ(picture.substr(12, 4), "IHDR");

    // The ceilings are where the plug-in reaches them, however coarse the steps.
    struct Case {
        const char* sensor;
        const char* steps;
        float analogAt;
        double analogCeiling;
        float sensorAt;
    };
    // Brisca with 8 and with 200 steps must give the same answer, so the ceilings cannot be read
    // off the sweep's own points. Varnik's sensor limit is 16 x 16 = 256. Brisca's is slightly
    // lower: 255.96875 / 16 = 15.998046875, which is 8191/512 with its digital unity of 512.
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

// --- demo --------------------------------------------------------------------------------------

TEST_F(CliTest, DemoRunsWithoutSetupAndWritesDumpsAndPictures) {
    // Run inside the scratch directory, because without --out the demo writes to demo-out under
    // the working directory.
    const ToolOutcome r = run({"demo"}, dir_);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    EXPECT_NE(r.out.find("gain split"), std::string::npos);
    const fs::path dumps = dir_ / "demo-out/device/data/vendor/camera";
    // The stems carry the frame number and the mode, in the same form from which footer decode
    // takes the mode.
    for (const char* stem : {"0100_2x2", "0200_3HDR"}) {
        SCOPED_TRACE(stem);
        const std::string full = readText(dumps / (std::string("footer_full_") + stem + ".bin"));
        // An assert, since the length field at 0x108 to 0x10B is read next by index.
        ASSERT_GT(full.size(), 0x25Eu);
        // The full dump is footerLength bytes, and footerLength is the whole synthetic footer.
        const uint32_t length = (uint8_t(full[0x108]) << 24) | (uint8_t(full[0x109]) << 16) |
                                (uint8_t(full[0x10A]) << 8) | uint8_t(full[0x10B]);
        EXPECT_EQ(full.size(), length);
        // The dump is read back with the tool's own parser, so the samples can be compared as
        // numbers below.
        const auto planes = parseThumbText(
                readText(dumps / (std::string("footer_thumb_") + stem + ".txt")), stem);
        EXPECT_EQ(planes[3].size(), 3072u);
        for (const char* suffix : {"_plane0.png", "_plane3.png", "_overview.png"}) {
            const DecodedPng png = readGreyPng(
                    (dir_ / "demo-out/png" / (std::string("footer_full_") + stem + suffix))
                            .string());
            EXPECT_GT(png.width, 0u);
        }
        // The thumbnail text dump and the picture hold the same samples.
        const DecodedPng plane3 = readGreyPng(
                (dir_ / "demo-out/png" / (std::string("footer_full_") + stem + "_plane3.png"))
                        .string());
        // Both sides run row by row, so one index serves for both. The shift undoes the picture's
        // scaling to 16 bits, as in the fixture test.
        for (size_t i = 0; i < planes[3].size(); ++i) {
            ASSERT_EQ(plane3.values[i] >> 4, planes[3][i]) << i;
        }
    }
    // Only frames 100 and 200 dump: 300 comes after the dump property is switched off.
    size_t files = 0;
    // Counts what is there instead of looking for particular names, so any unexpected file is
    // noticed too: two frames with a full dump and a thumbnail text each make 4.
    for (const auto& entry : fs::directory_iterator(dumps)) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 4u);
    EXPECT_TRUE(fs::exists(dir_ / "demo-out/demo-trace.jsonl"));
}

}  // namespace
}  // namespace sensorhost
