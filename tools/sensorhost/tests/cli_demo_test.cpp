// SPDX-License-Identifier: Apache-2.0
// `demo` end to end: it runs without setup and writes its dumps, pictures and trace.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_test.h"
#include "host/footer/thumb_text.h"
#include "host/io/json_values.h"
#include "render/png_image.h"

namespace sensorhost {
namespace {

namespace fs = std::filesystem;

using test::readText;
using test::ToolOutcome;

TEST_F(CliTest, DemoRunsWithoutSetupAndWritesDumpsAndPictures) {
    const ToolOutcome r = run({"demo"}, dir_);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    EXPECT_NE(r.out.find("gain split"), std::string::npos);
    const fs::path dumps = dir_ / "demo-out/device/data/vendor/camera";
    for (const char* stem : {"0100_2x2", "0200_3HDR"}) {
        SCOPED_TRACE(stem);
        const std::string full = readText(dumps / (std::string("footer_full_") + stem + ".bin"));
        ASSERT_GT(full.size(), 0x25Eu);
        // The full dump is footerLength bytes, and footerLength is the whole synthetic footer.
        const uint32_t length = (uint8_t(full[0x108]) << 24) | (uint8_t(full[0x109]) << 16) |
                                (uint8_t(full[0x10A]) << 8) | uint8_t(full[0x10B]);
        EXPECT_EQ(full.size(), length);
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
