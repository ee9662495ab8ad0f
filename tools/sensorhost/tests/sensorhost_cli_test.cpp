// SPDX-License-Identifier: Apache-2.0
// sensorhost end to end: the built tool run as a process against the built plug-ins; JSON output
// checked, golden traces replayed, footer fixtures decoded, every error one stderr line.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/json_values.h"
#include "host/thumb_text.h"
#include "render/png_image.h"

namespace sensorhost {
namespace {

namespace fs = std::filesystem;

struct Outcome {
    int exitCode = -1;  // -1: did not exit normally (a crash)
    std::string out;
    std::string err;
    Json json() const { return Json::parse(out); }
};

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void spit(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// A scratch directory per test, removed afterwards.
class CliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/sensorhost_cli_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    Outcome run(const std::vector<std::string>& args, const fs::path& cwd = {}) {
        const fs::path outPath = dir_ / ".stdout";
        const fs::path errPath = dir_ / ".stderr";
        const pid_t pid = fork();
        if (pid == 0) {
            if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
                _exit(127);
            }
            FILE* o = std::freopen(outPath.c_str(), "w", stdout);
            FILE* e = std::freopen(errPath.c_str(), "w", stderr);
            if (o == nullptr || e == nullptr) {
                _exit(127);
            }
            std::vector<char*> argv;
            std::string binary = SENSORHOST_BINARY;
            argv.push_back(binary.data());
            std::vector<std::string> copies(args);
            for (std::string& a : copies) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            execv(binary.c_str(), argv.data());
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        Outcome r;
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = slurp(outPath);
        r.err = slurp(errPath);
        return r;
    }

    fs::path dir_;
};

uint32_t bits(const Json& f) {
    return static_cast<uint32_t>(std::stoul(f["bits"].get<std::string>(), nullptr, 16));
}
uint32_t bitsOf(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof(b));
    return b;
}

// --- info --------------------------------------------------------------------------------------

TEST_F(CliTest, InfoReportsSonameVersionWordsAndFilledSlots) {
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
        const Outcome r = run({"info", c.sensor, "--json"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Json j = r.json();
        EXPECT_EQ(j["soname"], std::string("com.quorlen.sensor.") + c.sensor + ".so");
        EXPECT_EQ(j["apiVersionMajor"], c.major);
        EXPECT_EQ(j["apiVersionMinor"], c.minor);
        EXPECT_EQ(j["hostBytesTouched"], 0);
        size_t filled = 0;
        for (auto it = j["slots"].begin(); it != j["slots"].end(); ++it) {
            const bool expected =
                    std::find_if(c.filled.begin(), c.filled.end(),
                                 [&](const char* n) { return it.key() == n; }) != c.filled.end();
            EXPECT_EQ(it.value().get<bool>(), expected) << it.key();
            filled += it.value().get<bool>();
        }
        EXPECT_EQ(filled, c.filled.size());
    }
}

TEST_F(CliTest, InfoTakesALibraryPathAndTheTableByDefault) {
    const std::string path = std::string(QUORLEN_PLUGIN_DIR) + "/com.quorlen.sensor.brisca.so";
    const Outcome r = run({"info", path});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("SONAME    com.quorlen.sensor.brisca.so"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("version   9.14"), std::string::npos) << r.out;
}

// --- exposure ----------------------------------------------------------------------------------

TEST_F(CliTest, ExposureShowsCodesRealGainsResidualAndTheList) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        uint32_t analogCode, digitalCode;
        float analogReal, digitalReal, isp;
        std::vector<std::pair<const char*, uint32_t>> list;  // (addr, data) in order
    };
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
        const Outcome r = run(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Json j = r.json();
        const Json& res = j["out"]["calculate"]["result"];
        EXPECT_EQ(res["analogGainCode"], c.analogCode);
        EXPECT_EQ(res["digitalGainCode"], c.digitalCode);
        EXPECT_EQ(bits(res["analogRealGain"]), bitsOf(c.analogReal));
        EXPECT_EQ(bits(res["digitalRealGain"]), bitsOf(c.digitalReal));
        EXPECT_EQ(bits(res["ispDigitalGain"]), bitsOf(c.isp));
        EXPECT_EQ(j["out"]["settings"]["returned"], 1);
        const Json& entries = j["out"]["settings"]["list"]["entries"];
        for (size_t i = 0; i < c.list.size(); ++i) {
            EXPECT_EQ(entries[i]["addr"], c.list[i].first) << i;
            EXPECT_EQ(entries[i]["data"], c.list[i].second) << i;
            EXPECT_EQ(entries[i]["auxWord"], 0) << i;
            EXPECT_TRUE(entries[i]["reserved0"].is_null()) << i;
        }
    }
}

TEST_F(CliTest, ExposureThreeExposuresUseThe3HdrListAndShowWriteBacks) {
    const Outcome r =
            run({"exposure", "varnik", "--gain", "8", "--gain-b", "2", "--gain-c", "1.5", "--lines",
                 "5", "--lines-b", "250", "--lines-c", "60", "--map",
                 std::string(SENSORHOST_EXAMPLES_DIR) + "/group_hold_map.json", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Json j = r.json();
    const Json& res = j["out"]["calculate"]["result"];
    EXPECT_EQ(res["gainCodeC"], 48);
    EXPECT_EQ(res["digitalGainCode"], 1365);
    EXPECT_EQ(res["digitalGainCodeB"], 341);
    EXPECT_EQ(j["out"]["settings"]["requestWrittenBack"]["lineCount"], 10);
    const Json& list = j["out"]["settings"]["list"];
    ASSERT_EQ(list["count"], 10);  // group hold, eight 3HDR writes, group release
    const std::vector<std::pair<const char*, uint32_t>> expected = {
            {"0x0104", 1},   {"0x0340", 1200}, {"0x0202", 60}, {"0x0204", 48},   {"0x020E", 256},
            {"0x022C", 250}, {"0x0240", 341},  {"0x0226", 10}, {"0x0230", 1365}, {"0x0104", 0}};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(list["entries"][i]["addr"], expected[i].first) << i;
        EXPECT_EQ(list["entries"][i]["data"], expected[i].second) << i;
    }
    // A post-setting's auxWord is not carried over: the host's word stays.
    EXPECT_TRUE(list["entries"][9]["auxWord"].is_null());

    const Outcome teloma = run({"exposure", "teloma", "--gain", "1", "--json"});
    ASSERT_EQ(teloma.exitCode, 0) << teloma.err;
    EXPECT_EQ(bits(teloma.json()["out"]["calculate"]["requestWrittenBack"]["realGainC"]),
              bitsOf(1.0f));
    const Outcome brisca = run({"exposure", "brisca", "--gain", "1", "--lines", "0", "--json"});
    ASSERT_EQ(brisca.exitCode, 0) << brisca.err;
    EXPECT_EQ(brisca.json()["out"]["settings"]["requestWrittenBack"]["lineCount"], 4);
}

TEST_F(CliTest, SessionCallsFollowTheSensorMode) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<uint32_t> data;  // register data in list order
        int returned;
    };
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
        const Outcome r = run(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Json j = r.json();
        EXPECT_EQ(j["out"]["returned"], c.returned);
        const Json& entries = j["out"]["list"]["entries"];
        ASSERT_EQ(entries.size(), c.data.size());
        for (size_t i = 0; i < c.data.size(); ++i) {
            EXPECT_EQ(entries[i]["data"], c.data[i]) << i;
        }
    }
    const Outcome iso = run({"iso", "teloma", "123.9", "--override", "-2", "--json"});
    ASSERT_EQ(iso.exitCode, 0) << iso.err;
    EXPECT_EQ(iso.json()["out"]["iso"], 123);
}

// --- replay ------------------------------------------------------------------------------------

TEST_F(CliTest, ReplayOfTheExampleMatchesItsGoldenTrace) {
    const std::string examples = SENSORHOST_EXAMPLES_DIR;
    const fs::path trace = dir_ / "trace.jsonl";
    const Outcome r = run({"replay", examples + "/basic.json", "--trace", trace.string(),
                           "--expect", examples + "/basic.golden.jsonl", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.json()["matches"], true);
    EXPECT_EQ(slurp(trace), slurp(examples + "/basic.golden.jsonl"));
}

TEST_F(CliTest, ReplayReportsTheFirstDifferenceWithBothValues) {
    const std::string examples = SENSORHOST_EXAMPLES_DIR;
    std::string golden = slurp(examples + "/basic.golden.jsonl");
    // One ulp of varnik's residual gain for 3.3 in the first call.
    const std::string exact = "\"bits\":\"0x3f803b04\"";
    const size_t at = golden.find(exact);
    ASSERT_NE(at, std::string::npos);
    golden.replace(at, exact.size(), "\"bits\":\"0x3f803b05\"");
    spit(dir_ / "changed.jsonl", golden);
    const Outcome r = run(
            {"replay", examples + "/basic.json", "--expect", (dir_ / "changed.jsonl").string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("line 1: call 1 (exposure varnik): out.calculate.result.ispDigitalGain"),
              std::string::npos)
            << r.err;
    EXPECT_NE(r.err.find("0x3f803b05"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("0x3f803b04"), std::string::npos) << r.err;

    // A golden trace that ends early is a difference too.
    const std::string original = slurp(examples + "/basic.golden.jsonl");
    spit(dir_ / "short.jsonl", original.substr(0, original.find('\n') + 1));
    const Outcome shortRun =
            run({"replay", examples + "/basic.json", "--expect", (dir_ / "short.jsonl").string()});
    EXPECT_EQ(shortRun.exitCode, 1);
    EXPECT_NE(shortRun.err.find("the golden trace ends after 1 calls"), std::string::npos)
            << shortRun.err;
}

// --- footer decode -----------------------------------------------------------------------------

TEST_F(CliTest, FooterDecodeOfTheFixtureParsesAndRendersThePlanes) {
    const std::string fixture = std::string(QUORLEN_TEST_DATA_DIR) + "/sensorhost_footer_0100.bin";
    const fs::path png = dir_ / "png";
    const Outcome r = run({"footer", "decode", fixture, "--png", png.string(), "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Json j = r.json();
    EXPECT_EQ(j["header"]["tag"], "0xF00D");
    EXPECT_EQ(j["header"]["frameNumber"], 100);
    EXPECT_EQ(j["header"]["primary"]["descriptors"][0]["valid"], false);
    EXPECT_EQ(j["header"]["secondary"]["blockCount"], 2);
    const Json& record = j["parse"]["out"]["record"];
    EXPECT_EQ(record["primaryPresent"], 1);
    EXPECT_EQ(record["primaryBufferCount"], 3);
    EXPECT_EQ(record["primaryStatsCode"], 5992704);
    EXPECT_EQ(record["secondaryBufferCount"], 1);
    EXPECT_EQ(record["thumbSampleCount"], 3072);
    EXPECT_EQ(record["thumbParam2"], 7);
    EXPECT_EQ(record["thumbParam3"], 9);
    EXPECT_EQ(record["thumbSampleBits"], 12);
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
        const DecodedPng picture = readGreyPng(
                (png / ("sensorhost_footer_0100_plane" + std::to_string(plane) + ".png")).string());
        ASSERT_EQ(picture.width, 64u);
        ASSERT_EQ(picture.height, 48u);
        EXPECT_EQ(picture.bitDepth, 16);
        EXPECT_EQ(picture.significantBits, 12);
        for (uint32_t y = 0; y < 48; ++y) {
            for (uint32_t x = 0; x < 64; ++x) {
                ASSERT_EQ(picture.values[y * 64 + x] >> 4, expected(plane, x, y))
                        << "x " << x << " y " << y;
            }
        }
    }
    const DecodedPng overview = readGreyPng((png / "sensorhost_footer_0100_overview.png").string());
    EXPECT_EQ(overview.bitDepth, 8);
    EXPECT_GT(overview.width, 4u * 64u * 4u);
}

TEST_F(CliTest, FooterDecodeReadsAThumbnailTextDump) {
    std::string text;
    for (uint32_t plane = 0; plane < 4; ++plane) {
        for (uint32_t line = 0; line < 48; ++line) {
            for (uint32_t v = 0; v < 64; ++v) {
                text += std::to_string(line == 0 && v < 6 ? (v % 2 == 0 ? 4095 : 0) : plane) + "\t";
            }
            text += "\n";
        }
        text += "\n\n\n";
    }
    spit(dir_ / "footer_thumb_0100_2x2.txt", text);
    const Outcome r =
            run({"footer", "decode", (dir_ / "footer_thumb_0100_2x2.txt").string(), "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Json j = r.json();
    EXPECT_EQ(j["kind"], "thumbnail text dump");
    EXPECT_EQ(j["planes"][0]["max"], 4095);
    EXPECT_EQ(j["planes"][3]["min"], 0);

    text.erase(text.find('\t'), 1);  // 63 values on the first line
    spit(dir_ / "broken.txt", text);
    const Outcome broken = run({"footer", "decode", (dir_ / "broken.txt").string()});
    EXPECT_EQ(broken.exitCode, 2);
    EXPECT_NE(broken.err.find("line 1:"), std::string::npos) << broken.err;
}

// --- errors: one line on stderr, exit 2, never a crash -----------------------------------------

TEST_F(CliTest, ErrorsAreOneLineAndANonZeroExit) {
    const std::string fixture =
            slurp(std::string(QUORLEN_TEST_DATA_DIR) + "/sensorhost_footer_0100.bin");
    spit(dir_ / "truncated.bin", fixture.substr(0, 400));
    spit(dir_ / "short_planes.bin", fixture.substr(0, 0x3000));
    std::string wrongTag = fixture;
    std::swap(wrongTag[0x100], wrongTag[0x101]);
    spit(dir_ / "wrong_tag.bin", wrongTag);
    spit(dir_ / "bad.json", "{\"steps\": [ {\"call\": \"exposure\", }");
    spit(dir_ / "unknown_call.json", R"({"steps": [{"call": "teleport", "sensor": "varnik"}]})");
    spit(dir_ / "missing_gain.json", R"({"steps": [{"call": "exposure", "sensor": "varnik"}]})");
    spit(dir_ / "ok.json", R"({"steps": [{"call": "iso", "sensor": "varnik", "value": 100}]})");
    spit(dir_ / "golden.jsonl", "{\"seq\": 1}\nnot json\n");
    spit(dir_ / "not_a_plugin.so", "plain text");
    fs::create_directories(dir_ / "cut");
    fs::create_directories(dir_ / "empty");
    spit(dir_ / "cut" / "com.quorlen.sensor.varnik.so",
         slurp(std::string(QUORLEN_PLUGIN_DIR) + "/com.quorlen.sensor.varnik.so").substr(0, 4096));

    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string message;  // part of the one stderr line
    };
    const std::string d = dir_.string();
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
            {"wrong tag", {"footer", "decode", d + "/wrong_tag.bin"}, "footer tag is 0x0DF0"},
            {"missing footer", {"footer", "decode", d + "/none.bin"}, "cannot open"},
            {"malformed scenario", {"replay", d + "/bad.json"}, "not valid JSON at line 1"},
            {"unknown call", {"replay", d + "/unknown_call.json"}, "unknown call \"teleport\""},
            {"missing field",
             {"replay", d + "/missing_gain.json"},
             "step 1 (exposure): missing \"gain\""},
            {"malformed golden",
             {"replay", d + "/ok.json", "--expect", d + "/golden.jsonl"},
             "golden.jsonl: line 2: not valid JSON"},
            {"bad option", {"exposure", "varnik"}, "--gain is required"},
            {"bad prop", {"--prop", "novalue", "iso", "varnik", "1"}, "expected KEY=VALUE"},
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome r = run(c.args);
        EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.rfind("sensorhost: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

// --- compare -----------------------------------------------------------------------------------

TEST_F(CliTest, CompareOfABuildWithItselfIsIdenticalInEveryRow) {
    const std::string plugins = QUORLEN_PLUGIN_DIR;
    const std::string scenario = std::string(SENSORHOST_EXAMPLES_DIR) + "/basic.json";
    const Outcome r = run({"compare", plugins, plugins, "--cases", "300", "--float-stride",
                           "1048576", "--scenario", scenario, "-j", "2", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;  // no progress line when the output is no terminal
    const Json j = r.json();
    EXPECT_EQ(j["identical"], true);
    // 7 + 4 + 3 functions with random cases, 5 + 4 + 3 sweeps, the scenario.
    ASSERT_EQ(j["functions"].size(), 27u);
    for (const Json& row : j["functions"]) {
        SCOPED_TRACE(row["sensor"].get<std::string>() + " " + row["function"].get<std::string>());
        EXPECT_EQ(row["differences"], 0);
        EXPECT_GT(row["calls"].get<uint64_t>(), 0u);
        EXPECT_TRUE(row["examples"].empty());
    }
    // Two files of one sensor.
    const Outcome files = run({"compare", plugins + "/com.quorlen.sensor.brisca.so",
                               plugins + "/com.quorlen.sensor.brisca.so", "--cases", "100",
                               "--float-stride", "1048576", "--json"});
    ASSERT_EQ(files.exitCode, 0) << files.err;
    EXPECT_EQ(files.json()["functions"].size(), 6u);
}

// --- sweep -------------------------------------------------------------------------------------

TEST_F(CliTest, SweepWritesCsvAndSvg) {
    const fs::path csv = dir_ / "sweep.csv";
    const fs::path svg = dir_ / "sweep.svg";
    const Outcome r = run({"sweep", "varnik", "--from", "1", "--to", "300", "--steps", "5", "--csv",
                           csv.string(), "--svg", svg.string(), "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Json j = r.json();
    ASSERT_EQ(j["points"].size(), 5u);
    EXPECT_EQ(j["points"][4]["analogGainCode"], 512);
    EXPECT_EQ(bits(j["points"][4]["ispDigitalGain"]), bitsOf(1.171875f));
    const std::string table = slurp(csv);
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 6);
    EXPECT_NE(table.find("300,512,16,4096,16,1.171875,256"), std::string::npos) << table;
    const std::string plot = slurp(svg);
    for (const char* label : {"<svg", "analog gain (sensor)", "residual gain (ISP)",
                              "requested total gain (x, log scale)", "</svg>"}) {
        EXPECT_NE(plot.find(label), std::string::npos) << label;
    }
}

// --- demo --------------------------------------------------------------------------------------

TEST_F(CliTest, DemoRunsWithoutSetupAndWritesDumpsAndPictures) {
    const Outcome r = run({"demo"}, dir_);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    EXPECT_NE(r.out.find("gain split"), std::string::npos);
    const fs::path dumps = dir_ / "demo-out/device/data/vendor/camera";
    for (const char* stem : {"0100_2x2", "0200_3HDR"}) {
        SCOPED_TRACE(stem);
        const std::string full = slurp(dumps / (std::string("footer_full_") + stem + ".bin"));
        ASSERT_GT(full.size(), 0x25Eu);
        // The full dump is footerLength bytes, and footerLength is the whole synthetic footer.
        const uint32_t length = (uint8_t(full[0x108]) << 24) | (uint8_t(full[0x109]) << 16) |
                                (uint8_t(full[0x10A]) << 8) | uint8_t(full[0x10B]);
        EXPECT_EQ(full.size(), length);
        const auto planes =
                parseThumbText(slurp(dumps / (std::string("footer_thumb_") + stem + ".txt")), stem);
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
        for (size_t i = 0; i < planes[3].size(); ++i) {
            ASSERT_EQ(plane3.values[i] >> 4, planes[3][i]) << i;
        }
    }
    // Only frames 100 and 200 dump: 300 comes after the dump property is switched off.
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dumps)) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 4u);
    EXPECT_TRUE(fs::exists(dir_ / "demo-out/demo-trace.jsonl"));
}

}  // namespace
}  // namespace sensorhost
