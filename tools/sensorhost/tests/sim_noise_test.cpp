// SPDX-License-Identifier: Apache-2.0
// The modelled sensor's noise: shot noise before the gain, read noise after the analog stage and
// rounding in the converter, so that analog gain beats digital gain; the luma's signal-to-noise
// ratio and the banding beyond noise that the loop reports.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/io/json_values.h"
#include "sim/exposure_render.h"
#include "sim/frame_noise.h"
#include "sim/model.h"
#include "sim/scene.h"
#include "tool_process.h"

namespace sensorhost::sim {
namespace {

namespace fs = std::filesystem;
using test::ToolOutcome;

struct Exposure {
    double level;
    uint64_t lines;
    double analog;
    double digital;
    double flickerHz = 0.0;
};

// Exposure A of one frame, rendered sample by sample with the model given.
std::unique_ptr<ExposureImage> render(const ModelDescription& m, const Exposure& x, uint64_t seed) {
    SceneDescription scene;
    parseScenePattern("flat:" + std::to_string(x.level), scene);
    scene.flickerHz = x.flickerHz;
    scene.flickerAmplitude = x.flickerHz > 0 ? 0.2 : 0.0;
    SensorState state;
    state.lines = {x.lines, x.lines, x.lines};
    state.analogGain = x.analog;
    state.digitalGain = {x.digital, x.digital, x.digital};
    Random random(seed);
    auto image = std::make_unique<ExposureImage>();
    renderExposureSampleBySample(m, state, 0, scene, 3, 1000.0, random, *image);
    return image;
}

ModelDescription noisyModel() {
    ModelDescription m = builtinModel("varnik");
    m.pixelsPerSample = 1;
    m.readNoise = 12.0;
    return m;
}

TEST(SimNoise, AnalogGainBeatsDigitalGainOfTheSameTotal) {
    // About 30 electrons in green: read noise of 12 after an analog gain of 8 weighs 1.5 at the
    // input; after a digital gain of 8 it weighs 12, and the converter's step is 8 DN wide.
    const ModelDescription m = noisyModel();
    struct Case {
        const char* name;
        double analog;
        double digital;
    };
    const Case cases[] = {
            {"analog 8", 8.0, 1.0}, {"analog 2, digital 4", 2.0, 4.0}, {"digital 8", 1.0, 8.0}};
    double lastSnr = 1e9;
    double firstMean = 0.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto image = render(m, {0.012, 1000, c.analog, c.digital}, 5);
        const FrameNoise n = frameNoise(*image, m.blackLevel);
        ASSERT_TRUE(n.snr.has_value());
        EXPECT_LT(*n.snr, 0.8 * lastSnr);  // each split worse than the one before
        lastSnr = *n.snr;
        // The same signal whichever the split.
        const double mean = static_cast<double>(image->sumLuma) / kThumbSamples;
        if (firstMean == 0.0) {
            firstMean = mean;
        }
        EXPECT_NEAR(mean, firstMean, 0.03 * (firstMean - m.blackLevel));
    }
}

TEST(SimNoise, TheConverterRoundsBeforeTheDigitalGain) {
    // Almost no noise: what the digital gain scales is a whole number of converter steps, so
    // with a digital gain of 4 every colour sits a multiple of 4 above black; an analog gain
    // of 4 leaves every value reachable.
    ModelDescription m = builtinModel("varnik");
    m.readNoise = 0.0;
    m.pixelsPerSample = 1u << 20;
    struct Case {
        const char* name;
        double analog;
        double digital;
        bool multiplesOfFour;
    };
    const Case cases[] = {{"digital 4", 1.0, 4.0, true}, {"analog 4", 4.0, 1.0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneDescription scene;
        parseScenePattern("gradient:0.05", scene);
        SensorState state;
        state.lines = {900, 900, 900};
        state.analogGain = c.analog;
        state.digitalGain = {c.digital, c.digital, c.digital};
        Random random(1);
        auto image = std::make_unique<ExposureImage>();
        renderExposureSampleBySample(m, state, 0, scene, 0, 0.0, random, *image);
        bool allMultiples = true;
        for (size_t ch = 0; ch < 3; ++ch) {
            for (uint16_t v : image->rgb[ch]) {
                allMultiples = allMultiples && (v - m.blackLevel) % 4 == 0;
            }
        }
        EXPECT_EQ(allMultiples, c.multiplesOfFour);
    }
}

TEST(SimNoise, BandingIsWhatNoiseDoesNotExplain) {
    const ModelDescription noisy = noisyModel();
    const ModelDescription clean = builtinModel("varnik");
    struct Case {
        const char* name;
        const ModelDescription* model;
        Exposure exposure;
        double least;
        double most;
    };
    const Case cases[] = {
            {"flat, dark and noisy, no flicker", &noisy, {0.0004, 1000, 64.0, 4.0}, 0.0, 0.01},
            {"flat and bright, no flicker", &clean, {0.2, 1000, 1.0, 1.0}, 0.0, 0.002},
            // 8.25 ms is no whole period of 100 Hz light: bands of about 0.2 x 0.27 each way.
            {"50 Hz flicker", &clean, {0.2, 825, 1.0, 1.0, 50.0}, 0.08, 0.14},
            // A sample's noise a sixth of its signal, a row mean's a fiftieth: the bands stand
            // out of it.
            {"50 Hz flicker on a dim, noisy frame",
             &noisy,
             {0.02, 825, 8.0, 1.0, 50.0},
             0.07,
             0.16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (uint64_t seed = 1; seed <= 5; ++seed) {
            const auto image = render(*c.model, c.exposure, seed);
            const double banding = frameNoise(*image, c.model->blackLevel).banding;
            EXPECT_GE(banding, c.least) << "seed " << seed;
            EXPECT_LE(banding, c.most) << "seed " << seed;
        }
    }
}

class SimulateNoise : public test::ScratchToolTest {};

// The loop's figures: a dark scene at the highest gain, with much read noise, reads no banding
// (where the row means' noise read as 0.16 to 0.48 of the level); a scene under 50 Hz flicker
// reads its bands; the trace carries the luma's signal-to-noise ratio, higher where more light
// reaches the sensor.
TEST_F(SimulateNoise, DarkFramesReadNoBandingWithoutFlicker) {
    const fs::path model = dir_ / "noisy.json";
    std::ofstream(model) << R"({"pixel": {"readNoise": 40}})";
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        double least;
        double most;
    };
    const Case cases[] = {
            {"dark, no flicker", {"--scene", "flat:0.0001"}, 0.0, 0.005},
            {"50 Hz flicker", {"--scene", "flat:0.1", "--flicker", "50:0.3"}, 0.03, 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--json", "simulate",       "varnik",      "--frames",
                                         "40",     "--sensor-model", model.string()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const ToolOutcome r = run(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const double banding = Json::parse(r.out)["phases"][0]["flickerBanding"].get<double>();
        EXPECT_GE(banding, c.least);
        EXPECT_LE(banding, c.most);
    }
    double snr[2] = {0, 0};
    const char* scenes[2] = {"flat:0.001", "flat:0.1"};
    for (int i = 0; i < 2; ++i) {
        const fs::path trace = dir_ / "t.jsonl";
        const ToolOutcome r = run({"simulate", "varnik", "--frames", "30", "--scene", scenes[i],
                                   "--trace", trace.string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::ifstream in(trace);
        std::string line;
        Json last;
        while (std::getline(in, line)) {
            const Json j = Json::parse(line);
            if (j.contains("frame")) {
                last = j;
            }
        }
        ASSERT_TRUE(last["snr"].is_number()) << last.dump();
        snr[i] = last["snr"].get<double>();
    }
    // The same level at the target, from a hundred times the light: about ten times the ratio.
    EXPECT_GT(snr[1], 5.0 * snr[0]);
}

}  // namespace
}  // namespace sensorhost::sim
