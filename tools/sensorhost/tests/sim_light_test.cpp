// SPDX-License-Identifier: Apache-2.0
// simulate under changing light: the illuminant's channel weights and timeline, the grey-world
// white balance against a modelled plant, AWB's settling per phase end to end; and the mains
// found in a rolling shutter's bands for anti-banding's auto.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/io/host_error.h"
#include "host/io/json_values.h"
#include "sim/awb.h"
#include "sim/illuminant.h"
#include "sim/mains_detect.h"
#include "sim/model.h"
#include "sim/scene.h"
#include "tool_process.h"

namespace sensorhost::sim {
namespace {

namespace fs = std::filesystem;
using test::readText;
using test::ToolOutcome;
using test::traceLines;

TEST(SimIlluminant, WeightsAreOneAtTheReferenceAndRedderBelowIt) {
    const std::array<double, 3> reference = illuminantWeights(kReferenceCct);
    EXPECT_EQ(reference, (std::array<double, 3>{{1.0, 1.0, 1.0}}));
    // Black-body figures at 600, 540 and 460 nm over the same at 6500 K.
    struct Case {
        double cct;
        double red;
        double blue;
    };
    const Case cases[] = {
            {2800.0, 1.7044, 0.3932}, {4000.0, 1.2825, 0.6454}, {10000.0, 0.8790, 1.2595}};
    double lastRed = 10.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cct);
        const std::array<double, 3> w = illuminantWeights(c.cct);
        EXPECT_EQ(w[1], 1.0);
        EXPECT_NEAR(w[0], c.red, 1e-4);
        EXPECT_NEAR(w[2], c.blue, 1e-4);
        EXPECT_LT(w[0], lastRed);  // red falls as the temperature rises
        lastRed = w[0];
        // The ideal gains undo the light and the responses together: a grey surface is grey.
        const std::array<double, 3> response{{0.62, 1.0, 0.78}};
        const std::array<double, 3> ideal = idealWhiteBalance(response, c.cct);
        for (size_t ch = 0; ch < 3; ++ch) {
            EXPECT_NEAR(response[ch] * w[ch] * ideal[ch], 1.0, 1e-12) << ch;
        }
    }
}

TEST(SimIlluminant, StepsSetTheTemperatureAndRampInMired) {
    SceneDescription scene;
    scene.steps = parseSceneSteps("0:0,10:cct=2500,20:+1,30:cct=5000/4");
    EXPECT_EQ(phaseStarts(scene), (std::vector<uint32_t>{0, 10, 20, 30}));
    struct Case {
        uint32_t frame;
        double cct;
    };
    // The ramp's first frame, 30, is a fifth of the way from 400 to 200 mired; its fourth, 33,
    // four fifths.
    const Case cases[] = {{9, kReferenceCct}, {10, 2500},      {29, 2500},
                          {30, 1e6 / 360},    {33, 1e6 / 240}, {34, 5000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        EXPECT_NEAR(sceneCct(scene, c.frame), c.cct, 1e-9);
    }
    // A temperature step changes no brightness.
    EXPECT_EQ(sceneEv(scene, 19), 0.0);
    const std::vector<SceneStep> json =
            parseSceneSteps(R"([{"frame": 0, "ev": 0}, {"frame": 5, "cct": 3200, "ramp": 2}])");
    ASSERT_EQ(json.size(), 2u);
    EXPECT_EQ(json[1].cct, 3200.0);
    EXPECT_EQ(json[1].ev, 0.0);
    EXPECT_EQ(json[1].ramp, 2u);
    for (const char* bad : {"0:cct=1000", "0:cct=20000", "0:cct=warm",
                            "0:cct=", R"([{"frame": 0, "cct": 3000, "ev": 1}])"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(parseSceneSteps(bad), HostError);
    }
    EXPECT_THROW(parseSceneCct(900.0, scene), HostError);
}

// A plant of the loop: the frame's colour means are the light's times the gains the sensor had
// in effect (written `latency` frames before, less one). Grey world must reach the aim without
// overshooting it, whatever the latency, and correct at once with damping 1.
TEST(SimAwb, GreyWorldConvergesWithoutOvershootWhateverTheLatency) {
    const std::array<double, 3> light{{400.0, 1000.0, 300.0}};  // above a black level of 64
    const double aim[3] = {2.5, 1.0, 1000.0 / 300.0};
    struct Case {
        const char* name;
        uint32_t latency;
        double damping;
        uint32_t within;
    };
    const Case cases[] = {{"latency 1, damping 1", 1, 1.0, 2},
                          {"latency 3, damping 1", 3, 1.0, 4},
                          {"latency 2, damping 0.5", 2, 0.5, 12},
                          {"latency 4, damping 0.5", 4, 0.5, 14}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AwbOptions options;
        options.damping = c.damping;
        GreyWorldAwb awb(options, c.latency, 64.0, 100);
        std::vector<std::array<double, 3>> written;
        std::array<double, 3> gains{{1.0, 1.0, 1.0}};
        uint32_t settledAt = 0;
        for (uint32_t f = 0; f < 40; ++f) {
            if (const auto g = awb.next(f)) {
                gains = *g;
            }
            written.push_back(gains);
            const std::array<double, 3> effect = f + 1 >= c.latency
                                                         ? written[f + 1 - c.latency]
                                                         : std::array<double, 3>{{1.0, 1.0, 1.0}};
            std::array<double, 3> sums{};
            for (size_t ch = 0; ch < 3; ++ch) {
                sums[ch] = (light[ch] * effect[ch] + 64.0) * 100;
            }
            awb.measured(f, sums);
            for (size_t ch : {size_t{0}, size_t{2}}) {
                EXPECT_LE(gains[ch], aim[ch] * (1 + 1e-9)) << "frame " << f;
            }
            if (std::fabs(gains[0] / aim[0] - 1) > options.band ||
                std::fabs(gains[2] / aim[2] - 1) > options.band) {
                settledAt = f + 1;
            }
        }
        EXPECT_LE(settledAt, c.within);
        EXPECT_NEAR(gains[0], aim[0], aim[0] * 0.01);
    }
}

TEST(SimAwb, PhaseFiguresSettleOnceEveryFrameStaysInTheBand) {
    auto at = [](double red) { return AwbFacts{3000.0, {{red, 1.0, 2.0}}, {{2.0, 1.0, 2.0}}}; };
    // Out of the band, in, out again (3 %), then in to the end: settled from frame 4.
    const std::vector<AwbFacts> facts = {at(1.0), at(1.9), at(1.99), at(2.06), at(2.01), at(2.0)};
    const std::vector<double> starts = {0, 100, 200, 300, 400, 500};
    const Json j = awbPhaseJson(facts, starts, 30, AwbOptions{});
    EXPECT_EQ(j["state"], "settled");
    EXPECT_EQ(j["settleFrames"], 4);
    EXPECT_DOUBLE_EQ(j["settleMs"].get<double>(), 0.4);
    EXPECT_DOUBLE_EQ(j["worst"].get<double>(), 0.5);
    EXPECT_EQ(j["cct"], 3000.0);
    const Json out = awbPhaseJson({at(2.0), at(1.5)}, {0, 100}, 30, AwbOptions{});
    EXPECT_EQ(out["state"], "not settled");
    EXPECT_TRUE(out["settleFrames"].is_null());
}

// Frames of a scene under mains flicker as the rows see it, with noise of the row means: the
// detector finds the mains the light flickers at, and nothing in a steady vertical pattern, in
// noise alone, or in bands too faint to see.
TEST(SimMains, FindsTheMainsInTheBandsAndNothingInAPatternOrNoise) {
    const ModelDescription model = builtinModel("varnik");  // rows over 3000 lines of 10 us
    struct Case {
        const char* name;
        double hz;
        double amplitude;
        double verticalSlope;  // a steady pattern from the top row to the bottom
        double expected;       // 0: nothing found
    };
    const Case cases[] = {
            {"50 Hz", 50, 0.3, 0.0, 50},
            {"60 Hz", 60, 0.3, 0.0, 60},
            {"50 Hz over a vertical gradient", 50, 0.3, 0.2, 50},
            {"no flicker, a vertical gradient", 0, 0.0, 0.2, 0},
            {"no flicker, noise alone", 0, 0.0, 0.0, 0},
            {"bands of a fifth of a percent", 50, 0.01, 0.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneDescription scene;
        scene.flickerHz = c.hz;
        scene.flickerAmplitude = c.amplitude;
        MainsDetector detector(model);
        Random random(3);
        std::optional<MainsDetection> found;
        const double durationUs = 7300.0;  // no whole period of either light
        for (uint32_t f = 0; f < MainsDetector::kWindow; ++f) {
            const double startUs = f * 33000.0;
            std::array<double, 48> rows{};
            for (size_t r = 0; r < 48; ++r) {
                const double light = flickerFactor(scene, startUs + r * 625.0, durationUs) *
                                     (1.0 + c.verticalSlope * (r / 47.0 - 0.5));
                rows[r] = 64.0 + 700.0 * light + 1.5 * random.normal();
            }
            found = detector.frame(rows, startUs, durationUs);
        }
        EXPECT_EQ(found ? found->hz : 0.0, c.expected);
        if (found) {
            EXPECT_GT(found->amplitude, 0.01);
        }
    }
}

class SimulateLight : public test::ScratchToolTest {};

// Anti-banding's auto on a flat scene whose frames band under the mains: it switches to the
// mains found, the loop then settles with a shutter of whole half periods; without flicker it
// stays off.
TEST_F(SimulateLight, AntiBandingAutoSwitchesToTheMainsItFinds) {
    const fs::path rows = dir_ / "rows.json";
    std::ofstream(rows) << R"({"pixel": {"activeLines": 300}})";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        double hz;             // 0: stays off
        uint32_t periodLines;  // the half period in lines
    };
    const Case cases[] = {
            {"50 Hz, a short readout",
             {"--scene", "flat:1.0", "--sensor-model", rows.string(), "--flicker", "50:0.3"},
             50,
             1000},
            {"60 Hz", {"--scene", "flat:0.3", "--flicker", "60:0.3"}, 60, 834},
            {"no flicker", {"--scene", "flat:0.3"}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path trace = dir_ / "t.jsonl";
        std::vector<std::string> args = {"--json",       "simulate",        "varnik", "--frames",
                                         "100",          "--antibanding",   "auto",   "--trace",
                                         trace.string(), "--expect-settle", "30"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolOutcome r = run(args);
        ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
        const Json s = Json::parse(r.out);
        const Json& ab = s["antibanding"];
        EXPECT_EQ(ab["mode"], "auto");
        EXPECT_EQ(s["phases"][0]["state"], "settled");
        if (c.hz == 0) {
            EXPECT_TRUE(ab["hz"].is_null());
            EXPECT_TRUE(ab["switches"].empty());
            continue;
        }
        EXPECT_EQ(ab["hz"], c.hz);
        ASSERT_EQ(ab["switches"].size(), 1u);
        const uint32_t switched = ab["switches"][0]["frame"].get<uint32_t>();
        EXPECT_LE(switched, 12u);
        for (const Json& line : traceLines(trace)) {
            const uint32_t f = line["frame"].get<uint32_t>();
            EXPECT_EQ(line.contains("antibanding"), f == switched) << f;
            if (f > switched + 3) {
                // Whole half periods, rounded up to a line.
                const uint64_t lines = line["realised"]["lines"].get<uint64_t>();
                const double periods = lines / (1e6 / (2 * c.hz) / 10.0);
                EXPECT_NEAR(periods, std::round(periods), 0.01) << f;
            }
        }
    }
    const ToolOutcome text = run({"simulate", "varnik", "--frames", "60", "--scene", "flat:0.3",
                                  "--flicker", "50:0.3", "--antibanding", "auto"});
    EXPECT_NE(text.out.find("anti-banding auto: 50 Hz from frame"), std::string::npos) << text.out;
}

// A step to a warm light mid-run: each phase's white balance settles to the ideal gains for
// its illuminant, the gate holds, and a sensor without a white-balance call reports none.
TEST_F(SimulateLight, EachPhasesWhiteBalanceSettlesToItsIlluminant) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<double> ccts;
        bool balanced;
    };
    const Case cases[] = {
            {"varnik, a step to 2800 K",
             {"varnik", "--frames", "200", "--scene-steps", "0:0,100:cct=2800"},
             {kReferenceCct, 2800},
             true},
            {"teloma from 3500 K, a ramp to 9000 K",
             {"teloma", "--frames", "160", "--cct", "3500", "--scene-steps", "0:0,80:cct=9000/10"},
             {3500, 9000},
             true},
            {"brisca renders the light but has no white balance",
             {"brisca", "--frames", "60", "--scene-steps", "0:0,30:cct=3000"},
             {0, 0},
             false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--json", "simulate"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"--expect-settle", "20"});
        const ToolOutcome r = run(args);
        ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
        const Json phases = Json::parse(r.out)["phases"];
        ASSERT_EQ(phases.size(), c.ccts.size());
        for (size_t p = 0; p < phases.size(); ++p) {
            const Json& awb = phases[p]["awb"];
            if (!c.balanced) {
                EXPECT_TRUE(awb.is_null());
                continue;
            }
            SCOPED_TRACE(awb.dump());
            EXPECT_EQ(awb["state"], "settled");
            EXPECT_LE(awb["settleFrames"].get<int>(), 15);
            EXPECT_LT(awb["error"].get<double>(), 0.01);
            EXPECT_EQ(awb["cct"].get<double>(), c.ccts[p]);
            EXPECT_NEAR(awb["gains"][0].get<double>(), awb["ideal"][0].get<double>(), 0.02);
            EXPECT_NEAR(awb["gains"][2].get<double>(), awb["ideal"][2].get<double>(), 0.05);
        }
    }
    // The text summary says it too; a gate tighter than the balance's settling fails.
    const ToolOutcome text =
            run({"simulate", "varnik", "--frames", "200", "--scene-steps", "0:0,100:cct=2800"});
    EXPECT_NE(text.out.find("white balance at 2800 K settled in"), std::string::npos) << text.out;
    EXPECT_EQ(run({"simulate", "varnik", "--frames", "200", "--scene-steps", "0:0,100:cct=2800",
                   "--expect-settle", "3"})
                      .exitCode,
              1);
    EXPECT_EQ(run({"simulate", "varnik", "--cct", "99"}).exitCode, 2);
}

}  // namespace
}  // namespace sensorhost::sim
