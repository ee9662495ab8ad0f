// SPDX-License-Identifier: Apache-2.0
// simulate's inputs under hostile values: scene steps (decimal frame numbers, the EV caps), PNG
// scenes read a row at a time into the thumbnail grid, and a golden trace compared as it is
// read, its differences named by the path they were found at.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/io/host_error.h"
#include "render/png_image.h"
#include "sim/scene.h"
#include "sim/trace_check.h"
#include "tool_process.h"

namespace sensorhost::test {
namespace {

namespace fs = std::filesystem;

// Turns a refusal into a value the tables can hold: the text of the HostError that f throws, or ""
// when f returns. An exception of another type passes through and fails the test, so it can't be
// taken for acceptance.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const HostError& e) {
        return e.what();
    }
    return "";
}

// The cap holds for the running sum as well as for a single step: 30 EV and then 30 more are
// refused at frame 5, where the sum becomes 60.
TEST(SceneSteps, RefusesWhatIsNoDecimalStepAndCapsTheSum) {
    std::string forty;
    for (int i = 0; i < 40; ++i) {
        // Builds 0:+40,2:+40,4:+40 and so on. Without the parentheses the rest of the line would
        // belong to the else branch, and the first pass would add no step. The first step just
        // reaches the cap and the second makes 80, which is why the expected message names frame 2
        // and not the last frame.
        forty += (i == 0 ? "" : ",") + std::to_string(2 * i) + ":+40";
    }
    struct Case {
        const char* name;
        std::string text;
        std::string message;  // "" when accepted
    };
    // The accepted rows mark the border of the refused ones. The sums 40, 0, 40, 0, -40 touch the
    // cap at both ends without passing it, though the steps' sizes add up to 200. An exponent is
    // refused in a frame number (1e2) but taken in an EV (1e1).
    const Case cases[] = {
            {"hex frame", "0x10:1", "\"0x10\" is not a frame number (decimal, 0 to 100000000)"},
            {"exponent frame", "1e2:1", "\"1e2\" is not a frame number"},
            {"signed frame", "+5:1", "\"+5\" is not a frame number"},
            {"frame past the cap", "100000001:1", "is not a frame number"},
            {"hex ramp", "10:+3/0x5", "\"0x5\" is not a frame number"},
            {"hex EV", "10:0x1p3", "\"0x1p3\" is not a number"},
            {"infinite EV", "10:inf", "\"inf\" is not a number"},
            {"blank before the EV", "10: 3", "\" 3\" is not a number"},
            {"one step past 40 EV", "10:+40.5", "a change of at most 40 EV"},
            {"forty steps of +40 EV", forty,
             "the steps reach +80 EV at frame 2; the scene stays "
             "within 40 EV of its level"},
            {"two steps of -30 EV", "0:-30,10:-30", "the steps reach -60 EV at frame 10"},
            {"the same in JSON", R"([{"frame": 0, "ev": 30}, {"frame": 5, "ev": 30}])",
             "the steps reach +60 EV at frame 5"},
            {"up and down within the cap", "0:+40,10:-40,20:+40,30:-40,40:-40", ""},
            {"decimal steps and ramps", "0:0,100:+3/20,200:-6.5,300:1e1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = errorOf([&] { sim::parseSceneSteps(c.text); });
        // Acceptance needs its own branch: a search for "" succeeds in any string, so the check
        // below would pass whatever the error.
        if (c.message.empty()) {
            EXPECT_EQ(message, "");
        } else {
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
        }
    }
}

// The grid by its definition: cell (gx, gy) is the mean of x in [gx w / 64, (gx + 1) w / 64)
// and likewise y over 48 (at least one sample each), the grid scaled to a mean of 1.
std::vector<double> gridByDefinition(uint32_t w, uint32_t h, const std::vector<uint16_t>& v) {
    std::vector<double> grid;
    double total = 0;
    for (uint32_t gy = 0; gy < 48; ++gy) {
        for (uint32_t gx = 0; gx < 64; ++gx) {
            // Integer division leaves no sample out and cells differ in size: at 200 columns cell
            // 0 covers 0 to 2 and cell 1 covers 3 to 5, while at 65 columns only the last cell
            // gets two.
            const uint32_t x0 = gx * w / 64, y0 = gy * h / 48;
            // Below 64 columns a range can be empty: at width 3, cell 0 would run from 0 to 3 / 64
            // = 0. The floor of x0 + 1 gives it column 0, which cells 1 to 21 take as well, so a
            // small picture repeats its samples. As x0 is below w, the floor stays inside the
            // picture.
            const uint32_t x1 = std::max(x0 + 1, (gx + 1) * w / 64);
            const uint32_t y1 = std::max(y0 + 1, (gy + 1) * h / 48);
            double sum = 0;
            for (uint32_t y = y0; y < y1; ++y) {
                for (uint32_t x = x0; x < x1; ++x) {
                    sum += v[size_t{y} * w + x];
                }
            }
            grid.push_back(sum / ((x1 - x0) * (y1 - y0)));
            total += grid.back();
        }
    }
    // Divides by the mean of the cells. A picture of zeros would give 0 / 0 here, so the input
    // needs a sample above 0. The result is compared exactly, and another form of the same
    // arithmetic, such as g * size / total, could round differently.
    for (double& g : grid) {
        g /= total / grid.size();
    }
    return grid;
}

TEST(SceneImage, RowsAddUpToTheGridWhateverThePictureSize) {
    struct Case {
        uint32_t width;
        uint32_t height;
    };
    // The sizes cover pictures smaller than the grid, one sample per cell, one row and column too
    // many, more columns but fewer rows than cells, and sides that don't divide evenly.
    for (const Case c :
         {Case{1, 1}, Case{3, 2}, Case{64, 48}, Case{65, 49}, Case{200, 7}, Case{641, 479}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        std::vector<uint16_t> values(size_t{c.width} * c.height);
        for (size_t i = 0; i < values.size(); ++i) {
            // Scatters the values so that a misplaced row or column shows in the means. The cast
            // keeps the low 16 bits, so a later sample may be 0, but the first is 1, which keeps
            // even the 1 x 1 picture from being black.
            values[i] = static_cast<uint16_t>(1 + ((i * 2654435761u) >> 20));
        }
        sim::SceneImageGrid grid(c.width, c.height);
        for (uint32_t y = 0; y < c.height; ++y) {
            grid.addRow(y, values.data() + size_t{y} * c.width);
        }
        sim::SceneDescription scene;
        grid.finish(scene);
        EXPECT_EQ(scene.pattern, "image");
        // Compares doubles without a tolerance. The sums of whole samples are exact in a double,
        // so only the divisions round, and they must be done alike on both sides.
        EXPECT_EQ(scene.image, gridByDefinition(c.width, c.height, values));
    }
    sim::SceneDescription scene;
    EXPECT_NE(errorOf([&] { sim::SceneImageGrid(0, 5); }).find("empty"), std::string::npos);
    // One row of the four is added, so finish has to notice the missing ones instead of averaging
    // what came.
    sim::SceneImageGrid cut(4, 4);
    const uint16_t row[4] = {1, 2, 3, 4};
    cut.addRow(0, row);
    EXPECT_NE(errorOf([&] { cut.finish(scene); }).find("cut short"), std::string::npos);
    // Complete this time, but with a mean of 0 there is no factor that scales the grid to a mean
    // of 1.
    sim::SceneImageGrid black(4, 1);
    const uint16_t zeros[4] = {};
    black.addRow(0, zeros);
    EXPECT_NE(errorOf([&] { black.finish(scene); }).find("black"), std::string::npos);
}

// A greyscale PNG written with libpng directly, for pictures the tool itself never writes.
void writeTestPng(const std::string& path, uint32_t w, uint32_t h, int depth, int colorType,
                  int interlace) {
    FILE* f = std::fopen(path.c_str(), "wb");
    // ASSERT returns from this helper only; the calling test goes on and fails at its own checks.
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, depth, colorType, interlace, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const int channels = colorType == PNG_COLOR_TYPE_RGB ? 3 : 1;
    // Every byte is alike, so a 16-bit sample reads 0x4040 in either byte order and no swap is
    // needed before writing.
    std::vector<uint8_t> row(size_t{w} * channels * (depth / 8), 0x40);
    // Returns 7 for Adam7 and 1 without interlacing. libpng then expects the whole picture once
    // per pass, in full-width rows, and picks each pass's pixels itself; writing the rows once
    // would leave an interlaced file unfinished.
    const int passes = png_set_interlace_handling(png);
    for (int p = 0; p < passes; ++p) {
        for (uint32_t y = 0; y < h; ++y) {
            png_write_row(png, row.data());
        }
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

class PngSceneTest : public ScratchToolTest {};

// Goes through the reader directly for each kind of file, then through the command for one refused
// and one accepted picture.
TEST_F(PngSceneTest, RefusesPicturesItCannotReadARowAtATime) {
    const std::string good = (dir_ / "good.png").string();
    writeTestPng(good, 100, 80, 16, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE);
    // Kept as bytes so that the cases can write the good file whole or cut. The PNG signature and
    // the IHDR chunk take 33 bytes, so the first 60 still hold a sound header and the fault lies
    // in what follows.
    const std::string bytes = readText(good);
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        std::string message;  // "" when read
    };
    const Case cases[] = {
            {"16-bit greyscale", [&](const std::string& p) { writeText(p, bytes); }, ""},
            {"8-bit greyscale",
             [](const std::string& p) {
                 writeTestPng(p, 30, 20, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE);
             },
             ""},
            {"interlaced",
             [](const std::string& p) {
                 writeTestPng(p, 30, 20, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_ADAM7);
             },
             "not a readable PNG: an interlaced picture; save it without interlacing"},
            {"colour",
             [](const std::string& p) {
                 writeTestPng(p, 30, 20, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE);
             },
             "not an 8- or 16-bit greyscale picture of at most 16384 x 16384"},
            {"too wide",
             [](const std::string& p) {
                 // One column past the limit; a height of 1 keeps the file small and leaves the
                 // width as the only reason to refuse.
                 writeTestPng(p, 16385, 1, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE);
             },
             "of at most 16384 x 16384"},
            {"cut in its data", [&](const std::string& p) { writeText(p, bytes.substr(0, 60)); },
             "not a readable PNG"},
            {"text", [](const std::string& p) { writeText(p, "not a picture\n"); },
             "not a readable PNG"},
            {"empty", [](const std::string& p) { writeText(p, ""); }, "not a readable PNG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir_ / "scene.png").string();
        c.make(path);
        uint32_t rows = 0;
        PngShape shape;
        // Row numbers must come as 0, 1, 2 and so on. A skipped, repeated or misplaced row adds
        // 1000, so the count can't end at the height of 80 or 20 that the accepted pictures have.
        const std::string message = errorOf([&] {
            readGreyPngRows(
                    path, "PNG scene", [&](const PngShape& s) { shape = s; },
                    [&](uint32_t y, const uint16_t*) { rows += y == rows ? 1 : 1000; });
        });
        if (c.message.empty()) {
            EXPECT_EQ(message, "");
            EXPECT_EQ(rows, shape.height);
        } else {
            // rfind with position 0 looks only at the start, so this demands that the message
            // begin with the file's path.
            EXPECT_EQ(message.rfind(path + ": ", 0), 0u) << message;
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
        }
    }
    // The command names the file and stops at once.
    writeTestPng((dir_ / "rgb.png").string(), 8, 8, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE);
    const ToolOutcome r = run({"simulate", "varnik", "--frames", "3", "--scene",
                               "png:" + (dir_ / "rgb.png").string()});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("rgb.png: not a readable PNG"), std::string::npos) << r.err;
    // The same option with a readable picture succeeds, so the refusal above comes from the colour
    // picture and not from how the scene is given.
    const ToolOutcome ok =
            run({"simulate", "varnik", "--frames", "3", "--scene", "png:" + good + ":0.2"});
    EXPECT_EQ(ok.exitCode, 0) << ok.err;
}

// In a difference, "expected" is the golden's value and "got" the run's. Plain keys are joined by
// dots; a key that holds dots, brackets or a newline is quoted in brackets, so "a.b.c" can't be
// read as three nested keys.
TEST(GoldenFrames, ADifferenceIsNamedByThePathItWasFoundAt) {
    const Json run = Json::parse(R"({"frame": 4, "realised": {"lines": 3295, "a.b.c": 1},
        "list": [1, 2, 3], "f": {"f32": "nan", "bits": "0x7fc00001"}, "s": "x"})");
    struct Case {
        const char* name;
        std::string golden;  // the run's line with this change
        std::string difference;
    };
    // Each golden differs from the run in one place at most, so nothing here fixes which of
    // several differences is named first. Two NaNs count as alike whatever their bits. In the raw
    // string, \n inside the last key is a JSON escape that the parser turns into a real newline.
    const Case cases[] = {
            {"alike", run.dump(), ""},
            {"NaN of other bits", R"({"frame": 4, "realised": {"lines": 3295, "a.b.c": 1},
                "list": [1, 2, 3], "f": {"f32": "nan", "bits": "0x7fc00000"}, "s": "x"})",
             ""},
            {"a value", R"({"frame": 4, "realised": {"lines": 3296, "a.b.c": 1},
                "list": [1, 2, 3], "f": {"f32": "nan", "bits": "0x7fc00001"}, "s": "x"})",
             "frame 4: realised.lines: expected 3296, got 3295"},
            {"a key with dots", R"({"frame": 4, "realised": {"lines": 3295, "a.b.c": 2},
                "list": [1, 2, 3], "f": {"f32": "nan", "bits": "0x7fc00001"}, "s": "x"})",
             "frame 4: realised[\"a.b.c\"]: expected 2, got 1"},
            {"a key with brackets only the golden has", R"({"frame": 4, "frame[x]": 7,
                "realised": {"lines": 3295, "a.b.c": 1}, "list": [1, 2, 3],
                "f": {"f32": "nan", "bits": "0x7fc00001"}, "s": "x"})",
             "frame 4: [\"frame[x]\"]: expected 7, got nothing"},
            {"a key only the run has", R"({"frame": 4, "realised": {"lines": 3295},
                "list": [1, 2, 3], "f": {"f32": "nan", "bits": "0x7fc00001"}, "s": "x"})",
             "frame 4: realised[\"a.b.c\"]: expected nothing, got 1"},
            {"an array element", R"({"frame": 4, "realised": {"lines": 3295, "a.b.c": 1},
                "list": [1, 5, 3], "f": {"f32": "nan", "bits": "0x7fc00001"}, "s": "x"})",
             "frame 4: list[1]: expected 5, got 2"},
            {"a longer array", R"({"frame": 4, "realised": {"lines": 3295, "a.b.c": 1},
                "list": [1, 2, 3, 4], "f": {"f32": "nan", "bits": "0x7fc00001"}, "s": "x"})",
             "frame 4: list[3]: expected 4, got nothing"},
            {"a kind", R"({"frame": 4, "realised": {"lines": 3295, "a.b.c": 1},
                "list": [1, 2, 3], "f": {"f32": "nan", "bits": "0x7fc00001"}, "s": 1})",
             "frame 4: s: expected 1, got \"x\""},
            {"a key with a newline", R"({"frame": 4, "realised": {"lines": 3295, "a.b.c": 1},
                "list": [1, 2, 3], "f": {"f32": "nan", "bits": "0x7fc00001"}, "s": "x",
                "n\nl": 0})",
             "frame 4: [\"n\\nl\"]: expected 0, got nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Compares the whole text, unlike the searches in the tests above, so a change of wording
        // fails here.
        EXPECT_EQ(sim::frameDifference(run, Json::parse(c.golden), 4), c.difference);
    }
}

class GoldenSimTraceTest : public ScratchToolTest {};

TEST_F(GoldenSimTraceTest, SimulateNamesTheChangedKeyOfItsGolden) {
    const fs::path trace = dir_ / "run.jsonl";
    // The cases below repeat this command with the same arguments, so the "unchanged" one also
    // needs two runs to produce the same trace.
    ASSERT_EQ(run({"simulate", "varnik", "--frames", "4", "--trace", trace.string()}).exitCode, 0);
    std::vector<Json> lines;
    {
        std::istringstream in(readText(trace));
        for (std::string line; std::getline(in, line);) {
            lines.push_back(Json::parse(line));
        }
    }
    ASSERT_EQ(lines.size(), 5u);  // four frames and the build
    // Applies one change to a copy, so that no case sees another's edit, and writes it back one
    // object per line. The file is replaced on each call, so the run must follow before the next
    // call.
    const auto golden = [&](const std::function<void(std::vector<Json>&)>& change) {
        std::vector<Json> copy = lines;
        change(copy);
        std::string text;
        for (const Json& l : copy) {
            text += l.dump() + "\n";
        }
        const fs::path path = dir_ / "golden.jsonl";
        writeText(path, text);
        return path.string();
    };
    struct Case {
        const char* name;
        std::function<void(std::vector<Json>&)> change;
        int exitCode;
        std::string message;  // on stdout (a difference) or stderr (an error)
    };
    const Case cases[] = {
            {"unchanged", [](std::vector<Json>&) {}, 0, "matches"},
            {"key frame[x] added", [](std::vector<Json>& l) { l[2]["frame[x]"] = 1; }, 1,
             "frame 2: [\"frame[x]\"]: expected 1, got nothing"},
            {"key a.b.c added", [](std::vector<Json>& l) { l[1]["realised"]["a.b.c"] = 1; }, 1,
             "frame 1: realised[\"a.b.c\"]: expected 1, got nothing"},
            {"a frame more", [](std::vector<Json>& l) { l.insert(l.begin() + 4, l[3]); }, 1,
             "4 frames, the golden trace has 5"},
            {"a frame fewer", [](std::vector<Json>& l) { l.erase(l.begin() + 3); }, 1,
             "frame 3: not in the golden trace"},
            {"a line that is no object", [](std::vector<Json>& l) { l[2] = Json::array(); }, 2,
             "golden.jsonl: line 3 is not a JSON object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolOutcome r =
                run({"simulate", "varnik", "--frames", "4", "--expect", golden(c.change)});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        // Exit code 1 means the traces differ, which is a result and goes to stdout; 2 means the
        // golden couldn't be used, which goes to stderr.
        EXPECT_NE((c.exitCode == 2 ? r.err : r.out).find(c.message), std::string::npos)
                << r.out << r.err;
    }
}

}  // namespace
}  // namespace sensorhost::test
