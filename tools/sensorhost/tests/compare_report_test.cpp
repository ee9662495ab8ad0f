// SPDX-License-Identifier: Apache-2.0
// compare against builds with one constant changed: the differences are found where the change
// is and only there, each example shows both sides' values with register names, and the
// differing inputs of a sweep come as ranges.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tool_process.h"

namespace sensorhost {
namespace {

namespace fs = std::filesystem;

const std::string kPlugins = QUORLEN_PLUGIN_DIR;
const std::string kVariants = SENSORHOST_VARIANTS_DIR;
const std::string kBrisca = kPlugins + "/com.quorlen.sensor.brisca.so";
const std::string kBriscaCeiling =
        kVariants + "/brisca_digital_ceiling/com.quorlen.sensor.brisca.so";
const std::string kVarnik = kPlugins + "/com.quorlen.sensor.varnik.so";
const std::string kVarnikWb = kVariants + "/varnik_wb_address/com.quorlen.sensor.varnik.so";

class CompareReportTest : public test::ScratchToolTest {
  protected:
    CompareReportTest() : ScratchToolTest(120) {}
};

const Json& rowOf(const Json& report, const std::string& function) {
    for (const Json& row : report["functions"]) {
        if (row["function"] == function) {
            return row;
        }
    }
    static const Json kNone;
    ADD_FAILURE() << "no row " << function;
    return kNone;
}

// A digital ceiling lowered from 16x to 15.5x: every total gain above 248 differs, up to and
// including infinity, and nothing else; NaNs and negatives saturate alike.
TEST_F(CompareReportTest, ALoweredCeilingIsOneRangeOfInputs) {
    const auto r = run({"--json", "compare", kBrisca, kBriscaCeiling, "--cases", "0",
                        "--float-stride", "4096", "-j", "2"});
    ASSERT_EQ(r.exitCode, 1) << r.err;
    const Json j = r.json();
    struct Case {
        const char* row;
        std::vector<std::pair<const char*, const char*>> ranges;  // first and last pattern
    };
    const Case cases[] = {
            {"CalculateExposure sweep", {{"0x43781000", "0x7f800000"}}},
            {"GetSensitivity sweep, override -1", {}},
            {"GetSensitivity sweep, override -2", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        const Json& row = rowOf(j, c.row);
        ASSERT_EQ(row["ranges"].size(), c.ranges.size()) << row["ranges"].dump();
        uint64_t inRanges = 0;
        for (size_t i = 0; i < c.ranges.size(); ++i) {
            const Json& range = row["ranges"][i];
            EXPECT_EQ(range["firstPattern"], c.ranges[i].first);
            EXPECT_EQ(range["first"]["bits"], c.ranges[i].first);
            EXPECT_EQ(range["lastPattern"], c.ranges[i].second);
            EXPECT_EQ(range["last"]["f32"], "inf");
            // Contiguous: every sample from the first to the last.
            const uint64_t first = std::stoull(c.ranges[i].first, nullptr, 16);
            const uint64_t last = std::stoull(c.ranges[i].second, nullptr, 16);
            EXPECT_EQ(range["count"], (last - first) / 4096 + 1);
            inRanges += range["count"].get<uint64_t>();
        }
        EXPECT_EQ(row["differences"], inRanges);
        EXPECT_EQ(row["unrangedDifferences"], 0);
    }
    // The range starts where the builds part: the sample before it answers alike.
    for (const auto& [gain, differs] : {std::pair{"248.0625", true}, {"248", false}}) {
        SCOPED_TRACE(gain);
        const auto left = run({"--json", "exposure", kBrisca, "--gain", gain});
        const auto right = run({"--json", "exposure", kBriscaCeiling, "--gain", gain});
        ASSERT_EQ(left.exitCode, 0) << left.err;
        EXPECT_EQ(left.json()["out"] != right.json()["out"], differs);
    }
    const auto text =
            run({"compare", kBrisca, kBriscaCeiling, "--cases", "0", "--float-stride", "4096"});
    EXPECT_NE(text.out.find("differs in 1 range of inputs:\n"
                            "        0x43781000 (248.0625) to 0x7f800000 (inf): 245888 inputs"),
              std::string::npos)
            << text.out;
}

// Every example: the inputs, then only the fields that differ, each with both sides' values;
// registers by address and sheet name; the sides as left and right, never A and B.
TEST_F(CompareReportTest, ExamplesShowBothSidesOfTheFieldsThatDiffer) {
    const auto r = run({"--json", "compare", kVarnik, kVarnikWb, "--cases", "300", "--float-stride",
                        "1048576", "-j", "2"});
    ASSERT_EQ(r.exitCode, 1) << r.err;
    const Json j = r.json();
    EXPECT_EQ(j["left"]["name"], kVarnik);
    EXPECT_EQ(j["right"]["name"], kVarnikWb);
    EXPECT_EQ(j["left"]["libraries"][0]["path"], fs::absolute(kVarnik).lexically_normal().string());
    EXPECT_EQ(j["right"]["libraries"][0]["path"],
              fs::absolute(kVarnikWb).lexically_normal().string());
    EXPECT_NE(j["left"]["libraries"][0]["buildId"], j["right"]["libraries"][0]["buildId"]);
    bool sawRegister = false;
    for (const Json& row : j["functions"]) {
        const std::string function = row["function"];
        SCOPED_TRACE(function);
        // The white-balance address is written by white balance alone.
        const bool whiteBalance = function.rfind("FillAutoWhiteBalanceSettings", 0) == 0;
        EXPECT_EQ(row["differences"].get<uint64_t>() > 0, whiteBalance);
        for (const Json& example : row["examples"]) {
            ASSERT_TRUE(example.contains("input")) << example.dump();
            ASSERT_FALSE(example["fields"].empty());
            for (const Json& field : example["fields"]) {
                EXPECT_FALSE(field.contains("a") || field.contains("b")) << field.dump();
                ASSERT_TRUE(field.contains("left") && field.contains("right")) << field.dump();
                EXPECT_NE(field["left"], field["right"]) << field.dump();
                if (field["field"] == "register 0x0D84 wb_gain1") {
                    sawRegister = true;
                    EXPECT_TRUE(field["left"].is_object()) << field.dump();
                    EXPECT_EQ(field["right"], "absent or not written");
                }
            }
        }
    }
    EXPECT_TRUE(sawRegister);
    const auto text =
            run({"compare", kVarnik, kVarnikWb, "--cases", "50", "--float-stride", "1048576"});
    EXPECT_NE(text.out.find("left   " + kVarnik + "\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("right  " + kVarnikWb + "\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("register 0x0D84 wb_gain1: left {"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find(": A "), std::string::npos) << text.out;
}

// The report is the plan's, not the threads': with several tasks per row, each finding
// differences, the examples are those of the first tasks in the plan whatever -j is.
TEST_F(CompareReportTest, TheReportIsTheSameWhateverTheNumberOfJobs) {
    std::string reports[2];
    const char* jobs[2] = {"1", "4"};
    for (int i = 0; i < 2; ++i) {
        const auto r = run({"--json", "compare", kVarnik, kVarnikWb, "--cases", "30000",
                            "--float-stride", "1048576", "-j", jobs[i]});
        ASSERT_EQ(r.exitCode, 1) << r.err;
        reports[i] = r.out;
    }
    EXPECT_EQ(rowOf(Json::parse(reports[0]), "FillAutoWhiteBalanceSettings")["examples"].size(),
              3u);
    EXPECT_TRUE(reports[0] == reports[1]) << "-j 1:\n" << reports[0] << "\n-j 4:\n" << reports[1];
}

// A scenario's calls that differ show each field with the value of each side.
TEST_F(CompareReportTest, ScenarioExamplesCarryAValueForEachSide) {
    test::writeText(dir_ / "high_gain.json",
                    R"({"steps": [{"call": "exposure", "sensor": "brisca", "gain": 300,
                                   "lines": 10},
                                  {"call": "iso", "sensor": "brisca", "value": 100}]})");
    const auto r =
            run({"--json", "compare", kBrisca, kBriscaCeiling, "--cases", "0", "--float-stride",
                 "1048576", "--scenario", (dir_ / "high_gain.json").string()});
    ASSERT_EQ(r.exitCode, 1) << r.err;
    const Json j = r.json();
    const Json& row = rowOf(j, "high_gain.json");
    EXPECT_EQ(row["calls"], 2);
    EXPECT_EQ(row["differences"], 1);
    ASSERT_EQ(row["examples"].size(), 1u);
    const Json& example = row["examples"][0];
    EXPECT_EQ(example["step"], 1);
    EXPECT_EQ(example["call"], "exposure brisca");
    bool sawCode = false;
    for (const Json& field : example["fields"]) {
        SCOPED_TRACE(field.dump());
        EXPECT_FALSE(field["left"].is_null());
        EXPECT_FALSE(field["right"].is_null());
        EXPECT_NE(field["left"], field["right"]);
        if (field["field"] == "out.calculate.result.digitalGainCode") {
            sawCode = true;
            EXPECT_EQ(field["left"], 8191);
            EXPECT_EQ(field["right"], 7936);
        }
    }
    EXPECT_TRUE(sawCode);
}

}  // namespace
}  // namespace sensorhost
