// SPDX-License-Identifier: Apache-2.0
// `sensorhost simulate`'s reference controller: its tuning file, writes aligned across the
// register groups' latencies, the statistics' delay, exposure profiles, metering and the 3HDR
// ratios' control, run end to end against the built plug-ins.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/io/json_values.h"
#include "render/png_image.h"
#include "tool_process.h"

namespace sensorhost {
namespace {

namespace fs = std::filesystem;
using test::readText;
using test::ToolOutcome;

class SimControl : public test::ScratchToolTest {
  protected:
    fs::path file(const std::string& name, const std::string& text) const {
        const fs::path p = dir_ / name;
        std::ofstream(p) << text;
        return p;
    }
    std::vector<Json> trace(const fs::path& path) const {
        std::vector<Json> lines;
        std::istringstream in(readText(path));
        for (std::string line; std::getline(in, line);) {
            Json j = Json::parse(line);
            if (!j.contains("build")) {
                lines.push_back(std::move(j));
            }
        }
        return lines;
    }
};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(SimControl, TuningFileReplacesTheBuiltInParametersAndRefusesWhatItCannotHold) {
    struct Case {
        const char* name;
        const char* text;
        const char* error;  // nullptr: accepted
    };
    const Case cases[] = {
            {"unknown key", R"({"target": 0.2, "tagret": 0.3})", "t.json: \"tagret\": unknown key"},
            {"a number as text", R"({"target": "0.2"})",
             "t.json: \"target\": expected a number, got"},
            {"out of range", R"({"damping": 2})", "t.json: \"damping\": 2 is outside 0.05 .. 1"},
            {"a fractional delay", R"({"statsDelay": 1.5})",
             "t.json: \"statsDelay\": expected a whole number"},
            {"a flag as a number", R"({"alignWrites": 1})",
             "t.json: \"alignWrites\": expected true or false"},
            {"mains of 55 Hz", R"({"antibanding": 55})",
             "t.json: \"antibanding\": expected 0 (off), 50 or 60"},
            {"not an object", R"([1])", "t.json: expected an object"},
            {"a frame shorter than the mode's", R"({"maxFrameTimeMs": 5})",
             "t.json: \"maxFrameTimeMs\": 5 ms is shorter than the mode's frame"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path t = file("t.json", c.text);
        const ToolOutcome r = run({"simulate", "varnik", "--frames", "3", "--tuning", t.string()});
        EXPECT_EQ(r.exitCode, 2) << r.out;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
    // A file's values steer the run and the summary states them; an option given wins.
    const fs::path t = file("t.json", R"({"comment": "bright", "target": 0.3, "statsDelay": 0})");
    const std::vector<std::string> args = {"--json", "simulate",        "varnik",   "--frames",
                                           "60",     "--tuning",        t.string(), "--seed",
                                           "3",      "--expect-settle", "20"};
    for (const auto& [extra, target] : std::vector<std::pair<std::vector<std::string>, double>>{
                 {{}, 0.3}, {{"--target", "0.1"}, 0.1}}) {
        SCOPED_TRACE(target);
        const ToolOutcome r = run(with(args, extra));
        ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
        const Json s = Json::parse(r.out);
        EXPECT_EQ(s["tuning"]["target"].get<double>(), target);
        EXPECT_EQ(s["tuning"]["statsDelay"], 0);
        EXPECT_EQ(s["tuning"]["maxGain"], 256);
        EXPECT_NEAR(s["phases"][0]["levelReached"].get<double>(), target, 0.05 * target);
    }
}

// Whatever the groups' latencies, each group of a request is written early by its own latency:
// the lines and the gains realised on a frame are those of one request, the one made the
// longest latency minus one frames before.
TEST_F(SimControl, LinesAndGainsOfOneRequestLandOnTheSameFrame) {
    struct Case {
        const char* name;
        const char* latency;
        uint32_t longest;
        const char* within;  // frames to settle, from a black frame at power-on
        // Whether the level stays in the band once in it: with three frames of latency the
        // clipped frames' largest steps down pile up and pass the target once.
        bool inBand;
    };
    const Case cases[] = {
            {"the sensor's own", R"({})", 2, "10", true},
            {"digital gain a frame late", R"({"digitalGain": 2})", 2, "10", true},
            {"gains after the lines", R"({"analogGain": 3, "digitalGain": 3})", 3, "12", false},
            {"lines three frames, gains one", R"({"lines": 3, "frameLength": 3})", 3, "12", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path model = file("m.json", std::string(R"({"latency": )") + c.latency + "}");
        const fs::path t = dir_ / "t.jsonl";
        // Dark enough for digital gain past varnik's analog range, then 4 EV brighter.
        const ToolOutcome r =
                run({"--json", "simulate", "varnik", "--frames", "80", "--scene", "flat:0.004",
                     "--scene-steps", "0:0,40:+4", "--sensor-model", model.string(), "--trace",
                     t.string(), "--expect-settle", c.within, "--expect-realised", "0.02"});
        ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
        const Json summary = Json::parse(r.out);
        for (const Json& p : summary["phases"]) {
            EXPECT_EQ(p["state"], "settled") << p.dump();
            EXPECT_LE(p["bandExits"].get<int>(), c.inBand ? 0 : 1) << p.dump();
        }
        const std::vector<Json> frames = trace(t);
        bool digital = false;
        for (size_t f = c.longest - 1; f < frames.size(); ++f) {
            SCOPED_TRACE(f);
            const Json& real = frames[f]["realised"];
            const Json& asked = frames[f + 1 - c.longest]["requested"];
            EXPECT_EQ(real["lines"], asked["lines"]);
            EXPECT_NEAR(real["totalGain"].get<double>() / asked["gain"].get<double>(), 1.0, 0.01);
            digital = digital || real["digitalGain"].get<double>() > 1.0;
        }
        EXPECT_TRUE(digital) << "the scene never needed digital gain";
    }
}

// The statistics of frame f reach the controller `--stats-delay` frames after f ends: a scene
// step on frame S first moves the request of frame S + 1 + N.
TEST_F(SimControl, StatisticsSteerTheRequestsAfterTheirDelay) {
    for (const uint32_t delay : {0u, 1u, 3u}) {
        SCOPED_TRACE(delay);
        const fs::path t = dir_ / "t.jsonl";
        const ToolOutcome r =
                run({"--json", "simulate", "varnik", "--frames", "80", "--scene-steps", "0:0,40:+2",
                     "--stats-delay", std::to_string(delay), "--trace", t.string(),
                     "--expect-settle", "20"});
        ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
        const std::vector<Json> frames = trace(t);
        for (uint32_t f = 39; f <= 40 + delay; ++f) {
            EXPECT_EQ(frames[f]["requested"], frames[38]["requested"]) << f;
        }
        EXPECT_LT(frames[41 + delay]["requested"]["gain"].get<double>(),
                  frames[38]["requested"]["gain"].get<double>());
    }
    EXPECT_EQ(run({"simulate", "varnik", "--frames", "3", "--stats-delay", "17"}).exitCode, 2);
}

// The scene of varnik's default run needs 84.8 ms at unity: each profile shares it between shutter
// and gain by its stages, and anti-banding quantises the shutter within the stage it reaches.
TEST_F(SimControl, ProfilesShareTheExposureBetweenShutterAndGainByTheirStages) {
    const fs::path night = file("night.json", R"({"profiles": {"night": [
        {"shutterMs": 100, "gain": 1}, {"shutterMs": 100, "gain": 16}]}})");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        double shutterMs;  // of the settled frames
        double gain;
    };
    const Case cases[] = {
            {"normal: the mode's frame, then gain", {"--profile", "normal"}, 32.96, 2.57},
            {"normal: 33.3 ms before gain where longer frames are allowed",
             {"--max-frame-time", "200"},
             33.3,
             2.54},
            {"sport: gain 8 at 5 ms, then the shutter", {"--profile", "sport"}, 10.6, 8.0},
            {"long: the shutter first",
             {"--profile", "long", "--max-frame-time", "200"},
             84.85,
             1.0},
            {"the tuning file's own",
             {"--tuning", night.string(), "--profile", "night", "--max-frame-time", "200"},
             84.85,
             1.0},
            {"normal at 50 Hz: three half periods",
             {"--antibanding", "50", "--flicker", "50:0.3"},
             30.0,
             2.82},
            {"sport at 50 Hz: one half period",
             {"--profile", "sport", "--antibanding", "50"},
             10.0,
             8.47},
            {"sport at 60 Hz", {"--profile", "sport", "--antibanding", "60"}, 8.34, 10.16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path t = dir_ / "t.jsonl";
        const ToolOutcome r =
                run(with({"simulate", "varnik", "--frames", "40", "--trace", t.string(),
                          "--expect-settle", "10", "--expect-realised", "0.02"},
                         c.args));
        ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
        const std::vector<Json> frames = trace(t);
        for (size_t f = 20; f < frames.size(); ++f) {
            const Json& real = frames[f]["realised"];
            EXPECT_NEAR(real["lines"].get<double>() * 0.01, c.shutterMs, 0.01) << f;
            EXPECT_NEAR(real["totalGain"].get<double>(), c.gain, 0.02) << f;
        }
    }
    struct Refusal {
        std::vector<std::string> args;
        const char* says;
    };
    const fs::path down = file("down.json", R"({"profiles": {"down": [
        {"shutterMs": 100, "gain": 2}, {"shutterMs": 50, "gain": 4}]}})");
    const fs::path unnamed = file("unnamed.json", R"({"profile": "fast"})");
    const Refusal refusals[] = {
            {{"--profile", "fast"}, "--profile: \"fast\" is not long, normal, sport"},
            {{"--tuning", down.string()},
             "down.json: \"profiles\".\"down\"[1]: a stage's shutter and gain are at least"},
            {{"--tuning", unnamed.string()},
             "unnamed.json: \"profile\": expected the name of a profile (long, normal, sport)"},
            {{"--tuning", night.string(), "--profile", "day"}, "is not long, night, normal, sport"},
    };
    for (const Refusal& c : refusals) {
        SCOPED_TRACE(c.says);
        const ToolOutcome r = run(with({"simulate", "varnik", "--frames", "3"}, c.args));
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

// A 64 x 48 scene of 12-bit samples, one per thumbnail sample: `bright` where `lit` says, `dark`
// elsewhere.
template <typename Lit>
fs::path sceneOf(const fs::path& path, uint16_t bright, uint16_t dark, Lit lit) {
    std::vector<uint16_t> samples(64 * 48);
    for (uint32_t y = 0; y < 48; ++y) {
        for (uint32_t x = 0; x < 64; ++x) {
            samples[y * 64 + x] = lit(x, y) ? bright : dark;
        }
    }
    writeSamplesPng(path.string(), 64, 48, samples);
    return path;
}

// The settled exposure (lines x total gain, the last frame's) of a run.
double settledExposure(const std::vector<Json>& frames) {
    const Json& real = frames.back()["realised"];
    return real["lines"].get<double>() * real["totalGain"].get<double>();
}

// A bright middle (the 5 x 5 grid's middle cell, four times the rest): spot exposes for it
// alone, centre-weighted for the grid's weights, average for the mean; the exposures' ratios are
// those of the weighted means of the scene.
TEST_F(SimControl, MeteringWeighsTheThumbnailByItsGrid) {
    const auto middle = [](uint32_t x, uint32_t y) {
        return x / 12.8 >= 2 && x / 12.8 < 3 && y / 9.6 >= 2 && y / 9.6 < 3;
    };
    const fs::path png = sceneOf(dir_ / "middle.png", 4000, 1000, middle);
    const fs::path grid = file("grid.json", R"({"metering": {"weights": {"centre-weighted":
        [[0, 0, 0], [0, 1, 0], [0, 0, 0]]}}})");
    // The weighted mean of the scene under a grid (rows x cols over the 64 x 48 samples).
    const auto weighted = [&](const std::vector<std::vector<double>>& w) {
        double sum = 0, weights = 0;
        for (uint32_t y = 0; y < 48; ++y) {
            for (uint32_t x = 0; x < 64; ++x) {
                const double weight = w[y * w.size() / 48][x * w[0].size() / 64];
                sum += weight * (middle(x, y) ? 4000 : 1000);
                weights += weight;
            }
        }
        return sum / weights;
    };
    const std::vector<std::vector<double>> centre = {
            {1, 1, 1, 1, 1}, {1, 2, 2, 2, 1}, {1, 2, 4, 2, 1}, {1, 2, 2, 2, 1}, {1, 1, 1, 1, 1}};
    const std::vector<std::vector<double>> spot = {
            {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 1, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}};
    struct Case {
        const char* name;
        std::vector<std::string> args;
        double mean;  // the scene's mean under the mode's weights
    };
    const Case cases[] = {
            {"average", {}, weighted({{1}})},
            {"centre-weighted", {"--metering", "centre-weighted"}, weighted(centre)},
            {"spot", {"--metering", "spot"}, weighted(spot)},
            {"the tuning file's grid",
             {"--metering", "centre-weighted", "--tuning", grid.string()},
             weighted({{0, 0, 0}, {0, 1, 0}, {0, 0, 0}})},
    };
    double averageExposure = 0.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path t = dir_ / "t.jsonl";
        const ToolOutcome r = run(with(
                {"simulate", "varnik", "--frames", "40", "--scene", "png:" + png.string() + ":0.05",
                 "--trace", t.string(), "--expect-settle", "12"},
                c.args));
        ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
        const double exposure = settledExposure(trace(t));
        if (averageExposure == 0.0) {
            averageExposure = exposure;
        }
        EXPECT_NEAR(exposure / averageExposure, weighted({{1}}) / c.mean, 0.03);
    }
    const ToolOutcome refused = run(
            {"simulate", "varnik", "--frames", "3", "--metering", "spot", "--percentile", "50"});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("--metering: spot weighs the mean, which --percentile 50 replaces"),
              std::string::npos)
            << refused.err;
}

// The top three rows twelve times the scene's mean: at the target they clip. Kept below the
// highlight constraint's level, their 98th percentile lands on it, the mean below the target,
// and the phase says the highlights hold it.
TEST_F(SimControl, HighlightConstraintKeepsTheBrightPercentileBelowItsLevel) {
    const fs::path png =
            sceneOf(dir_ / "sky.png", 4000, 100, [](uint32_t, uint32_t y) { return y < 3; });
    const double brightOverMean = 4000.0 / ((192 * 4000.0 + 2880 * 100.0) / 3072);
    const fs::path on = file("on.json", R"({"metering": {"highlight": {"percentile": 98,
        "level": 0.9}}})");
    const fs::path off = file("off.json", R"({"metering": {"highlight": null}})");
    struct Case {
        const char* name;
        const fs::path* tuning;
        double mean;  // the level reached
        const char* state;
    };
    const Case cases[] = {
            {"constrained", &on, 0.9 / brightOverMean, "unreachable"},
            {"unconstrained", &off, 0.18, "settled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolOutcome r = run({"--json", "simulate", "varnik", "--frames", "60", "--scene",
                                   "png:" + png.string(), "--tuning", c.tuning->string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Json phase = Json::parse(r.out)["phases"][0];
        EXPECT_EQ(phase["state"], c.state) << phase.dump();
        EXPECT_NEAR(phase["levelReached"].get<double>(), c.mean, 0.05 * c.mean) << phase.dump();
        if (std::string(c.state) == "unreachable") {
            EXPECT_EQ(phase["limit"], "highlight");
        }
    }
    const fs::path bad = file("bad.json", R"({"metering": {"highlight": {"level": 2}}})");
    const ToolOutcome r = run({"simulate", "varnik", "--frames", "3", "--tuning", bad.string()});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find(R"(bad.json: "metering"."highlight"."level": 2 is outside 0.01 .. 1)"),
              std::string::npos)
            << r.err;
}

// 3HDR ratios steered from their own statistics: with nothing to hold they go to their most (the
// merge's noise falls); a sky that clips A shortens B until B holds it; a brighter sun shortens
// B further and C until it holds the sun. The ratios then hold still
// (no hunting about the clipping point) and the realised ratios follow the requests.
TEST_F(SimControl, RatioControlSteersBAndCFromTheirStatistics) {
    struct Case {
        const char* name;
        uint16_t bright;  // the top `rows` rows (`cols` of them), the rest 10
        uint32_t rows;
        uint32_t cols;
        double bLow, bHigh;  // the settled ratios' bounds
        double cLow, cHigh;
    };
    const Case cases[] = {
            {"flat: both at their most", 10, 0, 64, 0.4999, 0.5001, 0.1249, 0.1251},
            {"a sky that clips A: B shorter", 1000, 3, 64, 0.1, 0.49, 0.05, 0.1251},
            {"a sun: B shorter still, C clear below it", 4095, 1, 32, 0.03, 0.17, 0.005, 0.05},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path png = sceneOf(dir_ / "hdr.png", c.bright, 10, [&](uint32_t x, uint32_t y) {
            return y < c.rows && x < c.cols;
        });
        const ToolOutcome r = run({"--json", "simulate", "varnik", "--frames", "100",
                                   "--mode-steps", "0:2", "--scene", "png:" + png.string(),
                                   "--ratio-control", "auto", "--expect-realised", "0.02"});
        ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
        const Json s = Json::parse(r.out);
        const Json& ratios = s["ratios"];
        SCOPED_TRACE(ratios.dump());
        const double b = ratios["b"]["realised"].get<double>();
        const double cr = ratios["c"]["realised"].get<double>();
        EXPECT_GT(b, c.bLow);
        EXPECT_LT(b, c.bHigh);
        EXPECT_GT(cr, c.cLow);
        EXPECT_LT(cr, c.cHigh);
        EXPECT_LE(cr, b * 1.01);
        EXPECT_NEAR(ratios["b"]["requested"].get<double>(), b, 0.01 * b);
        const Json& steady = s["phases"][0]["realisedPeakToPeak"];
        EXPECT_EQ(steady["linesB"], 0) << steady.dump();
        EXPECT_LE(steady["linesC"].get<int>(), 1) << steady.dump();
    }
    struct Refusal {
        std::vector<std::string> args;
        const char* says;
    };
    const fs::path limits =
            file("limits.json", R"({"ratioControl": {"b": {"min": 0.5, "max": 0.25}}})");
    const Refusal refusals[] = {
            {{"--ratio-control", "auto"}, "--ratio-control auto: no frame of this run is in 3HDR"},
            {{"--ratio-control", "on", "--mode-steps", "0:2"},
             "--ratio-control: \"on\" is not fixed or auto"},
            {{"--tuning", limits.string()},
             "limits.json: \"ratioControl\".\"b\": min 0.5 is above max 0.25"},
    };
    for (const Refusal& c : refusals) {
        SCOPED_TRACE(c.says);
        const ToolOutcome r = run(with({"simulate", "varnik", "--frames", "3"}, c.args));
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace sensorhost
