// SPDX-License-Identifier: Apache-2.0
// `plot`: traces, a simulation's per-frame lines and a dump directory drawn over frames, several
// overlaid; what it read is stated in its JSON, the picture is a real PNG or SVG.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tool_process.h"

namespace sensorhost::test {
namespace {

namespace fs = std::filesystem;

// A simulation's per-frame lines: floats plain and as {"f32", "bits"}, 3HDR from frame 3 on.
std::string simulationLines() {
    std::string text;
    // Each entry is pasted into the line as raw JSON, so frames 1 and 4 carry a plain number and
    // frames 2 and 3 an object; plot has to read both forms within one run.
    const char* gains[] = {"1.5", R"({"f32": 2.0, "bits": "0x40000000"})",
                           R"({"f32": 4.0, "bits": "0x40800000"})", "8.0"};
    for (int frame = 1; frame <= 4; ++frame) {
        // Doubled braces are fmt's escape for a single one; the five single pairs take the values.
        // Frame 3, for example, gets mode 2, analogGainCode 96, the object holding 4.0 as
        // analogGain, and iso 300.
        text += fmt::format(
                R"({{"frame": {}, "mode": {}, "sceneLevel": 0.5, "targetLevel": 0.18, )"
                R"("measuredLevel": 0.2, "requested": {{"gain": 2.0, "lines": 1000}}, )"
                R"("codes": {{"analogGainCode": {}, "digitalGainCode": 256}}, )"
                R"("realised": {{"analogGain": {}, "digitalGain": 1.0, "ispDigitalGain": 1.0, )"
                R"("totalGain": 2.0, "lines": 1000, "linesB": 250, "linesC": 62, )"
                R"("frameLength": 1200}}, "iso": {}}})"
                "\n",
                frame, frame >= 3 ? 2 : 0, 32 * frame, gains[frame - 1], 100 * frame);
    }
    return text;
}

class PlotTest : public ScratchToolTest {
  protected:
    PlotTest() : ScratchToolTest(120) {}
};

TEST_F(PlotTest, DrawsEachKindOfInputOverFrames) {
    // The demo supplies two of the inputs below, its trace and its dump directory, so a failure
    // here has to end the test at once.
    const ToolOutcome demo = run({"demo", "--out", (dir_ / "demo").string(), "--json"});
    ASSERT_EQ(demo.exitCode, 0) << demo.err;
    writeText(dir_ / "sim.jsonl", simulationLines());
    // A real simulation's trace: 3HDR from frame 20 on, its last line the build's.
    const ToolOutcome sim = run({"simulate", "varnik", "--frames", "40", "--mode-steps", "20:2",
                                 "--trace", (dir_ / "simulate.jsonl").string()});
    ASSERT_EQ(sim.exitCode, 0) << sim.err;
    // teloma's mode 2 is no 3HDR: the switch is marked, nothing is shaded.
    const ToolOutcome teloma = run({"simulate", "teloma", "--frames", "40", "--mode-steps", "20:2",
                                    "--trace", (dir_ / "teloma.jsonl").string()});
    ASSERT_EQ(teloma.exitCode, 0) << teloma.err;
    const std::string trace = (dir_ / "demo" / "demo-trace.jsonl").string();
    const std::string dumps = (dir_ / "demo" / "device" / "data" / "vendor" / "camera").string();
    struct Case {
        const char* name;
        std::vector<std::string> inputs;
        const char* format;
        size_t runs;
        std::vector<std::string> panels;
        Json hdrSpans;      // of the first run
        Json modeSwitches;  // of the first run
    };
    // Panels expected for a trace of single calls. A simulation also has levels to draw, so its
    // list below starts with one more panel.
    const std::vector<std::string> calls = {"gains", "lines per exposure", "gain codes",
                                            "ISO reported"};
    const std::vector<std::string> simulated = {"levels", "gains", "lines per exposure",
                                                "gain codes", "ISO reported"};
    // A span reaches half a frame step beyond its first and last frame. The written simulation has
    // mode 2 in frames 3 and 4, which gives 2.5 to 4.5, with the switch at frame 3. Forty
    // simulated frames count from 0, so a change at 20 gives 19.5 to 39.5. The dumps are of frames
    // 100 and 200, a step of 100, so the span around 200 runs from 150 to 250 and the switch falls
    // midway, at 150.
    const Case cases[] = {
            {"the demo's trace, a run per sensor",
             {trace},
             "--png",
             3,
             calls,
             Json::parse("[[150.5, 220.5]]"),
             Json::parse("[150.5, 220.5]")},
            {"a simulation",
             {(dir_ / "sim.jsonl").string()},
             "--svg",
             1,
             simulated,
             Json::parse("[[2.5, 4.5]]"),
             Json::parse("[3]")},
            {"simulate --trace",
             {(dir_ / "simulate.jsonl").string()},
             "--png",
             1,
             simulated,
             Json::parse("[[19.5, 39.5]]"),
             Json::parse("[20]")},
            {"simulate --trace of teloma in its mode 2",
             {(dir_ / "teloma.jsonl").string()},
             "--svg",
             1,
             simulated,
             Json::array(),
             Json::parse("[20]")},
            {"a dump directory",
             {dumps},
             "--png",
             1,
             {"thumbnail plane 0"},
             Json::parse("[[150.0, 250.0]]"),
             Json::parse("[150.0]")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Index 2 is the first letter after the dashes, 'p' in "--png" and 's' in "--svg"; it
        // picks the extension here and the content check below.
        const fs::path out = dir_ / (std::string("plot") + (c.format[2] == 'p' ? ".png" : ".svg"));
        // Cases of one format share a file name, so a picture left by an earlier case could
        // otherwise pass for this one's.
        fs::remove(out);
        std::vector<std::string> args = {"--json", "plot"};
        args.insert(args.end(), c.inputs.begin(), c.inputs.end());
        args.insert(args.end(), {c.format, out.string()});
        const ToolOutcome r = run(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Json j = r.json();
        EXPECT_EQ(j["runs"].size(), c.runs);
        // JSON arrays compare element by element, so the order of the panels counts as well as
        // their names.
        EXPECT_EQ(j["panels"], Json(c.panels));
        EXPECT_EQ(j["runs"][0]["hdrSpans"], c.hdrSpans);
        EXPECT_EQ(j["runs"][0]["modeSwitches"], c.modeSwitches);
        const std::string bytes = readText(out);
        // The size the tool reports must be that of the finished file, which catches a picture cut
        // short or counted before it was complete.
        EXPECT_EQ(bytes.size(), j["bytes"].get<size_t>());
        if (c.format[2] == 'p') {
            // The eight-byte signature that opens every PNG file. SVG has no fixed first bytes, as
            // an XML declaration may come first, so there the tag is searched for anywhere.
            EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
        } else {
            EXPECT_NE(bytes.find("<svg"), std::string::npos);
        }
    }
}

TEST_F(PlotTest, OverlaysTwoTracesWithALegend) {
    const std::string scenario = std::string(SENSORHOST_EXAMPLES_DIR) + "/basic.json";
    for (const char* name : {"a.jsonl", "b.jsonl"}) {
        // Both traces come from the same scenario, so their curves must be equal and only the file
        // name tells their runs apart.
        const ToolOutcome r = run({"replay", scenario, "--trace", (dir_ / name).string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    const fs::path out = dir_ / "two.svg";
    const ToolOutcome r = run({"--json", "plot", (dir_ / "a.jsonl").string(),
                               (dir_ / "b.jsonl").string(), "--svg", out.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Json runs = r.json()["runs"];
    // Three sensors in each of two files. Runs are grouped by file, so index 3 is the second
    // file's first sensor, the counterpart of index 0; the fatal check guards those indexes.
    ASSERT_EQ(runs.size(), 6u);
    EXPECT_EQ(runs[0]["name"], "a.jsonl varnik");
    EXPECT_EQ(runs[3]["name"], "b.jsonl varnik");
    EXPECT_EQ(runs[0]["x"], "step");
    EXPECT_EQ(runs[0]["points"], runs[3]["points"]);
}

TEST_F(PlotTest, RefusesInputsItCannotDraw) {
    // One file is valid JSON of no known kind, the other breaks off after a key, so a refusal by
    // content and one by syntax are told apart.
    writeText(dir_ / "other.jsonl", "{\"a\": 1}\n");
    writeText(dir_ / "broken.jsonl", "{\"call\": \n");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* says;
    };
    // The case without a picture option reuses the file that cannot be drawn, yet must be told
    // about the option, so that complaint has to win over the one about the content.
    const Case cases[] = {
            {"neither trace nor simulation",
             {"plot", (dir_ / "other.jsonl").string(), "--png", (dir_ / "x.png").string()},
             "neither a trace"},
            {"malformed line",
             {"plot", (dir_ / "broken.jsonl").string(), "--png", (dir_ / "x.png").string()},
             "broken.jsonl: line 1"},
            {"no picture asked for",
             {"plot", (dir_ / "other.jsonl").string()},
             "give --png FILE or --svg FILE"},
            {"missing input",
             {"plot", (dir_ / "none.jsonl").string(), "--png", "x.png"},
             "none.jsonl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolOutcome r = run(c.args);
        EXPECT_EQ(r.exitCode, 2) << r.out;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // Where a case names this path, a refusal must leave nothing behind, not even an empty
        // file, so the input has to be judged before the picture is created.
        EXPECT_FALSE(fs::exists(dir_ / "x.png"));
    }
}

}  // namespace
}  // namespace sensorhost::test
