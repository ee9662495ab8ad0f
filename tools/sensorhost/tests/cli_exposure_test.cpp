// SPDX-License-Identifier: Apache-2.0
// `exposure` end to end: codes, real gains, the residual and the register list of each sensor,
// varnik's 3HDR list with its write-backs, every write named, and session calls that follow the
// sensor mode.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_test.h"
#include "host/io/json_values.h"
#include "record_bits.h"

namespace sensorhost {
namespace {

using quorlen::test::bitsOf;
using test::ToolOutcome;

// Each case runs the tool once and checks both halves of its answer: the calculated result and the
// register list built from it. The real gains come from the codes, and the residual is what the
// two leave over. A case with an empty list checks only the result, since the register loop then
// has nothing to walk.
TEST_F(CliTest, ExposureShowsCodesRealGainsResidualAndTheList) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        uint32_t analogCode, digitalCode;
        float analogReal, digitalReal, isp;
        std::vector<std::pair<const char*, uint32_t>> list;  // (addr, data) in order
    };
    // For varnik the analog code counts in 1/32 and the digital code in 1/256, both cut down to
    // whole steps. Gain 3.3 gives 105 (3.28125), then 257 (1.00390625), and 3.3 divided by their
    // product leaves 1.00180101. Gain 300 stops at 512 and 4096, which is 16 x 16 = 256, and
    // leaves 300 / 256 = 1.171875. Without options the lines are 1000 and the frame length 1200.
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
        // An ASSERT ends the whole test, not just this case, so the JSON is not read after a
        // failed run.
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Json j = r.json();
        const Json& res = j["out"]["calculate"]["result"];
        EXPECT_EQ(res["analogGainCode"], c.analogCode);
        EXPECT_EQ(res["digitalGainCode"], c.digitalCode);
        // Gains are compared by their bits, so a difference of one unit in the last place already
        // fails.
        EXPECT_EQ(bits(res["analogRealGain"]), bitsOf(c.analogReal));
        EXPECT_EQ(bits(res["digitalRealGain"]), bitsOf(c.digitalReal));
        EXPECT_EQ(bits(res["ispDigitalGain"]), bitsOf(c.isp));
        EXPECT_EQ(j["out"]["settings"]["returned"], 1);
        const Json& entries = j["out"]["settings"]["list"]["entries"];
        // The order counts: entry i has to be the case's pair i. Entries beyond the case's list
        // are not looked at.
        for (size_t i = 0; i < c.list.size(); ++i) {
            EXPECT_EQ(entries[i]["addr"], c.list[i].first) << i;
            EXPECT_EQ(entries[i]["data"], c.list[i].second) << i;
            EXPECT_EQ(entries[i]["auxWord"], 0) << i;
            // null marks a word that the plug-in left as the host had set it, unlike auxWord,
            // which it wrote as 0.
            EXPECT_TRUE(entries[i]["reserved0"].is_null()) << i;
        }
    }
}

// Giving B and C gains is enough to get the 3HDR list; neither --hdr nor a sensor mode is passed.
// The map file adds the group hold around the plug-in's own writes.
TEST_F(CliTest, ExposureThreeExposuresUseThe3HdrListAndShowWriteBacks) {
    const ToolOutcome r =
            run({"exposure", "varnik", "--gain", "8", "--gain-b", "2", "--gain-c", "1.5", "--lines",
                 "5", "--lines-b", "250", "--lines-c", "60", "--map",
                 std::string(SENSORHOST_EXAMPLES_DIR) + "/group_hold_map.json", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Json j = r.json();
    const Json& res = j["out"]["calculate"]["result"];
    // The three exposures share one analog code, taken from the smallest gain: C's 1.5 x 32 = 48.
    // The digital codes make up the rest: A needs 8 / 1.5 x 256 = 1365.3, cut to 1365, and B needs
    // 2 / 1.5 x 256 = 341.3, cut to 341.
    EXPECT_EQ(res["gainCodeC"], 48);
    EXPECT_EQ(res["digitalGainCode"], 1365);
    EXPECT_EQ(res["digitalGainCodeB"], 341);
    // The 5 lines asked for A are raised to 10 in the request itself, and the same 10 shows up at
    // 0x0226 below.
    EXPECT_EQ(j["out"]["settings"]["requestWrittenBack"]["lineCount"], 10);
    const Json& list = j["out"]["settings"]["list"];
    ASSERT_EQ(list["count"], 10);  // group hold, eight 3HDR writes, group release
    // C takes the ordinary registers: 60 lines at 0x0202 and digital code 256, a gain of 1, at
    // 0x020E. B follows with 250 lines and 341, then A with 10 lines and 1365. The hold at 0x0104
    // has to open and close the list.
    const std::vector<std::pair<const char*, uint32_t>> expected = {
            {"0x0104", 1},   {"0x0340", 1200}, {"0x0202", 60}, {"0x0204", 48},   {"0x020E", 256},
            {"0x022C", 250}, {"0x0240", 341},  {"0x0226", 10}, {"0x0230", 1365}, {"0x0104", 0}};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(list["entries"][i]["addr"], expected[i].first) << i;
        EXPECT_EQ(list["entries"][i]["data"], expected[i].second) << i;
    }
    // A post-setting's auxWord is not carried over: the host's word stays.
    EXPECT_TRUE(list["entries"][9]["auxWord"].is_null());

    // Only --gain is given here, yet realGainC comes back filled. This write-back belongs to the
    // calculate call, while the line counts are written back by the settings call.
    const ToolOutcome teloma = run({"exposure", "teloma", "--gain", "1", "--json"});
    ASSERT_EQ(teloma.exitCode, 0) << teloma.err;
    EXPECT_EQ(bits(teloma.json()["out"]["calculate"]["requestWrittenBack"]["realGainC"]),
              bitsOf(1.0f));
    // brisca raises 0 lines to 4, so the lower bound differs from the 10 that varnik applies
    // above.
    const ToolOutcome brisca = run({"exposure", "brisca", "--gain", "1", "--lines", "0", "--json"});
    ASSERT_EQ(brisca.exitCode, 0) << brisca.err;
    EXPECT_EQ(brisca.json()["out"]["settings"]["requestWrittenBack"]["lineCount"], 4);
}

TEST_F(CliTest, Exposure3HdrTakesBAndCFromGainsOrRatiosAndRefusesNeither) {
    // The ratios are applied as scenarios apply them: B = A x ratioB in single precision.
    const ToolOutcome ratios = run({"exposure", "varnik", "--gain", "7.3", "--ratio-b", "0.25",
                                    "--ratio-c", "0.0625", "--sensor-mode", "2", "--json"});
    ASSERT_EQ(ratios.exitCode, 0) << ratios.err;
    const Json j = ratios.json();
    EXPECT_EQ(bits(j["in"]["gainB"]), bitsOf(7.3f * 0.25f));
    EXPECT_EQ(bits(j["in"]["gainC"]), bitsOf(7.3f * 0.0625f));
    EXPECT_EQ(j["in"]["hdr"], true);
    EXPECT_EQ(j["in"]["linesB"], 1000);
    // std::to_string keeps six decimals, so B and C are passed as 1.825000 and 0.456250. Comparing
    // the digital code that follows from them shows that both ways of giving B lead to the same
    // setting.
    const ToolOutcome gains =
            run({"exposure", "varnik", "--gain", "7.3", "--gain-b", std::to_string(7.3f * 0.25f),
                 "--gain-c", std::to_string(7.3f * 0.0625f), "--sensor-mode", "2", "--json"});
    ASSERT_EQ(gains.exitCode, 0) << gains.err;
    EXPECT_EQ(gains.json()["out"]["calculate"]["result"]["digitalGainCodeB"],
              j["out"]["calculate"]["result"]["digitalGainCodeB"]);

    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    // Mode 2 and --hdr each ask for three exposures, so each needs both B and C. The last case
    // shows that one of the two is not enough.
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
        // The refusal comes before any result is printed: standard output stays empty and the
        // message goes to standard error.
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

// Two views of the list are checked: the raw entries, each of which must carry a name, and
// values16, where a register's 16-bit value stands as one number with its address, the exposures
// it serves and, for some, the effective line count.
TEST_F(CliTest, RegisterListsNameEveryWriteAndRecombineBytePairs) {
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
    // teloma shifts long exposures to fit 16 bits. 50000 lines fit as they are, with a frame
    // length of 50004. 200000 lines are shifted by two to 50000, and the frame length 200016 to
    // 50004; effectiveLines multiplies both by 4 again. In brisca's digital gains 0x200 stands for
    // 1.0, not 256 as in varnik's.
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
        // The exposure command makes two calls and nests its list under settings; wb makes one and
        // has its list directly under out.
        const Json& list =
                j["out"].contains("settings") ? j["out"]["settings"]["list"] : j["out"]["list"];
        for (const Json& e : list["entries"]) {
            EXPECT_TRUE(e["name"].is_string()) << e.dump();
            // The width is shown in bits, while dataSize counts bytes.
            EXPECT_EQ(e["width"], e["dataSize"].get<uint32_t>() * 8);
        }
        // The cursor only moves forward and is not reset between values, so the expected names
        // must appear in list order, with others allowed in between. A name that is absent or out
        // of order runs it to the end, and the ASSERT below then prints the list.
        size_t at = 0;
        for (const Value16& v : c.values) {
            SCOPED_TRACE(v.name);
            while (at < list["values16"].size() && list["values16"][at]["name"] != v.name) {
                ++at;
            }
            ASSERT_LT(at, list["values16"].size()) << list["values16"].dump();
            const Json& got = list["values16"][at];
            EXPECT_EQ(got["address"], v.address);
            EXPECT_EQ(got["value"], v.value);
            // A register tied to no exposure may lack the key; the empty default then matches the
            // case's empty string.
            EXPECT_EQ(got.value("exposure", std::string()), v.exposure);
            if (v.effectiveLines >= 0) {
                EXPECT_EQ(got["effectiveLines"], v.effectiveLines);
            }
        }
    }
}

// The same command is run in different sensor modes to show that both the data and the return
// value depend on the mode.
TEST_F(CliTest, SessionCallsFollowTheSensorMode) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<uint32_t> data;  // register data in list order
        int returned;
    };
    // White balance gains of 1 give 256 three times in mode 0 but 179, 256 and 332 in mode 2. The
    // tone curve in mode 1, and a switch to the mode already set, return 0 with no writes, which
    // still counts as a successful run with exit code 0.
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
        // The size must match exactly, so an empty data list proves that nothing was written. It
        // also keeps the index below within the entries.
        ASSERT_EQ(entries.size(), c.data.size());
        for (size_t i = 0; i < c.data.size(); ++i) {
            EXPECT_EQ(entries[i]["data"], c.data[i]) << i;
        }
    }
    // The negative override does not replace the sensitivity, and the fraction is cut off: 123.9
    // becomes 123, where rounding would give 124.
    const ToolOutcome iso = run({"iso", "teloma", "123.9", "--override", "-2", "--json"});
    ASSERT_EQ(iso.exitCode, 0) << iso.err;
    EXPECT_EQ(iso.json()["out"]["iso"], 123);
}

}  // namespace
}  // namespace sensorhost
