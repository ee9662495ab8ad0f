// SPDX-License-Identifier: Apache-2.0
// `footer decode` end to end: the fixture parsed and its planes rendered, the mode taken from a
// dump's name, exports of buffers and planes, a capture longer than its file, thumbnail text dumps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_test.h"
#include "host/io/json_values.h"
#include "render/png_image.h"

namespace sensorhost {
namespace {

namespace fs = std::filesystem;

using test::readText;
using test::ToolOutcome;
using test::writeText;

// The numbers in the record are checked first, then every pixel of the four rendered planes
// against the formulas the fixture was filled with, so an error in stride, plane order or scaling
// shows up as a wrong pixel.
TEST_F(CliTest, FooterDecodeOfTheFixtureParsesAndRendersThePlanes) {
    const std::string fixture = std::string(QUORLEN_TEST_DATA_DIR) + "/sensorhost_footer_0100.bin";
    const fs::path png = dir_ / "png";
    const ToolOutcome r = run({"footer", "decode", fixture, "--png", png.string(), "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Json j = r.json();
    EXPECT_EQ(j["header"]["tag"], "0xF00D");
    EXPECT_EQ(j["header"]["frameNumber"], 100);
    // Descriptor 0 is invalid on purpose in this fixture; the tests below rely on the later
    // descriptors moving up into the first slots.
    EXPECT_EQ(j["header"]["primary"]["descriptors"][0]["valid"], false);
    EXPECT_EQ(j["header"]["secondary"]["blockCount"], 2);
    const Json& record = j["parse"]["out"]["record"];
    EXPECT_EQ(record["primaryPresent"], 1);
    EXPECT_EQ(record["primaryBufferCount"], 3);
    EXPECT_EQ(record["primaryStatsCode"], 5992704);
    EXPECT_EQ(record["secondaryBufferCount"], 1);
    // One sample for each pixel of a plane: 64 x 48 = 3072.
    EXPECT_EQ(record["thumbSampleCount"], 3072);
    EXPECT_EQ(record["thumbParam2"], 7);
    EXPECT_EQ(record["thumbParam3"], 9);
    EXPECT_EQ(record["thumbSampleBits"], 12);
    // Only bit 0 is compared, because the parser does not write the other bits of this word.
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
                // The 12-bit samples are scaled to 16 bits in the picture, so dropping the low
                // four bits gives the sample back. ASSERT stops at the first wrong pixel instead
                // of reporting thousands.
                ASSERT_EQ(picture.values[y * 64 + x] >> 4, expected(plane, x, y))
                        << "x " << x << " y " << y;
            }
        }
    }
    const DecodedPng overview = readGreyPng((png / "sensorhost_footer_0100_overview.png").string());
    EXPECT_EQ(overview.bitDepth, 8);
    // The overview has to be wider than 1024 pixels, which is four planes of 64 columns at four
    // times their size.
    EXPECT_GT(overview.width, 4u * 64u * 4u);
}

// The same bytes are written under several names, so any difference between the cases comes from
// the name or the option alone.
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
    // A name ending in _3HDR selects mode 2, _2x2 selects mode 0, and --sensor-mode wins over
    // both. Any other name falls back to mode 0. Outside mode 2 only slot 0 is filled from a
    // descriptor, and the reason given for the zeros tells the two situations apart.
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
        // This is the 5992704 of the previous test in hexadecimal.
        EXPECT_EQ(j["record"]["primaryStatsCode"]["hex"], "0x5B7100");
    }
    // This run reads the 3HDR dump that the loop above left in the directory, so it has to come
    // after it.
    const ToolOutcome text = run({"footer", "decode", (dir_ / "footer_full_0100_3HDR.bin").string(),
                                  "--png", (dir_ / "png").string()});
    EXPECT_NE(text.out.find("parsed in sensor mode 2 (3HDR) (from file name (_3HDR))"),
              std::string::npos)
            << text.out;
    EXPECT_NE(text.out.find("flags bit 0 = 1 (bits 1-31 not written)"), std::string::npos);
    EXPECT_NE(text.out.find("scaled to 16 bits, sBIT 12"), std::string::npos);
    // The number is 0x5C5C5C5D, four marker bytes of 0x5C with bit 0 set. The text must show the
    // flag bit by itself, not the whole word with the host's marker in it.
    EXPECT_EQ(text.out.find("1549556829"), std::string::npos) << text.out;
}

// The exports are compared with the footer's own bytes, located through the header that the tool
// reports.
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
    // The offset is a hexadecimal string, hence base 16. Descriptor 1 is the one to look up,
    // because descriptor 0 is invalid and slot 0 takes the next valid one.
    const size_t source = std::stoul(
            header["primary"]["descriptors"][1]["dataOffset"].get<std::string>(), nullptr, 16);
    ASSERT_EQ(primary0.size(), header["primary"]["areaBytes"].get<size_t>());
    EXPECT_EQ(primary0, bytes.substr(source, primary0.size()));
    // The fixture's name gives no mode, so it is parsed in mode 0 and slot 1 is filled with zeros.
    EXPECT_EQ(readText(out / "sensorhost_footer_0100_primary1.bin"),
              std::string(primary0.size(), '\0'));
    const std::string csv = readText(out / "sensorhost_footer_0100_plane0.csv");
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 48);
    // The first row must end in 4095, the value of plane 0 at x = 63. The text ",4095" has five
    // characters, so its last occurrence has to start five before the line break.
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
    const Json absentJson = absent.json();
    // The planes keep their places in the output, each as null, when the footer has no thumbnail.
    for (const Json& plane : absentJson["planes"]) {
        EXPECT_TRUE(plane.is_null());
    }
    // Even with --png given there is nothing to render, so the run succeeds and reports no
    // pictures.
    EXPECT_TRUE(absent.json()["png"].is_null());
}

// The generator accepts a footerLength larger than the file it writes, which gives a capture whose
// header can be read but whose content ends too early.
TEST_F(CliTest, FooterDecodeShowsTheHeaderOfACaptureLongerThanItsFile) {
    writeText(dir_ / "long.json", R"({"footerLength": 99999, "frameNumber": 42})");
    ASSERT_EQ(
            run({"footer", "generate", (dir_ / "long.json").string(), (dir_ / "long.bin").string()})
                    .exitCode,
            0);
    const ToolOutcome r = run({"footer", "decode", (dir_ / "long.bin").string(), "--json"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("full-footer dump (footerLength)"), std::string::npos) << r.err;
    // The error has to stay on a single line.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // Standard output still holds valid JSON after exit code 2: the header that could be read,
    // together with the error.
    const Json j = r.json();
    EXPECT_EQ(j["header"]["footerLength"], 99999);
    EXPECT_EQ(j["header"]["frameNumber"], 42);
    EXPECT_NE(j["error"].get<std::string>().find("lies outside"), std::string::npos);
}

TEST_F(CliTest, FooterDecodeReadsAThumbnailTextDump) {
    std::string text;
    for (uint32_t plane = 0; plane < 4; ++plane) {
        for (uint32_t line = 0; line < 48; ++line) {
            for (uint32_t v = 0; v < 64; ++v) {
                // Every value of a plane is the plane's number, except that the first line starts
                // with 4095 and 0 in turn, three times. That is why plane 0 has a maximum of 4095
                // and plane 3 a minimum of 0 rather than 3.
                text += std::to_string(line == 0 && v < 6 ? (v % 2 == 0 ? 4095 : 0) : plane) + "\t";
            }
            text += "\n";
        }
        // Three empty lines follow each plane, the last one included.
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

    // Without the first tab, 4095 and 0 run together into 40950, so the line is one value short.
    // The error has to name that line.
    text.erase(text.find('\t'), 1);  // 63 values on the first line
    writeText(dir_ / "broken.txt", text);
    const ToolOutcome broken = run({"footer", "decode", (dir_ / "broken.txt").string()});
    EXPECT_EQ(broken.exitCode, 2);
    EXPECT_NE(broken.err.find("line 1:"), std::string::npos) << broken.err;
}

}  // namespace
}  // namespace sensorhost
