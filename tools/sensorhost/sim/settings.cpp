// SPDX-License-Identifier: Apache-2.0
// The settings of a closed-loop run checked and turned into its options.
#include "sim/settings.h"

#include <fmt/format.h>

#include <optional>

#include "host/io/host_error.h"
#include "host/io/input_file.h"
#include "render/png_image.h"

namespace sensorhost::sim {

namespace {

void checkRange(double v, double lo, double hi, const char* what) {
    if (!(v >= lo && v <= hi)) {
        throw HostError(fmt::format("{}: {} is outside {} .. {}", what, v, lo, hi));
    }
}

}  // namespace

SimOptions simOptions(const SimSettings& o) {
    if (o.frames < 1 || o.frames > kMaxFrames) {
        throw HostError(fmt::format("--frames: {} is outside 1 .. {}", o.frames, kMaxFrames));
    }
    SimOptions s;
    s.sensor = o.sensor;
    s.frames = o.frames;
    s.seed = o.seed;
    if (o.scene.rfind("png:", 0) == 0) {
        // png:FILE or png:FILE:LEVEL, a greyscale PNG of 8 or 16 bits as the scene's light.
        std::string file = o.scene.substr(4);
        const size_t colon = file.rfind(':');
        if (colon != std::string::npos &&
            file.find_first_not_of("0123456789.eE+-", colon + 1) == std::string::npos &&
            colon + 1 < file.size()) {
            parseScenePattern("flat:" + file.substr(colon + 1), s.scene);
            file = file.substr(0, colon);
        }
        std::optional<SceneImageGrid> grid;
        readGreyPngRows(
                file, "PNG scene",
                [&](const PngShape& shape) { grid.emplace(shape.width, shape.height); },
                [&](uint32_t y, const uint16_t* values) { grid->addRow(y, values); });
        grid->finish(s.scene);
    } else {
        parseScenePattern(o.scene, s.scene);
    }
    s.scene.steps = parseSceneSteps(o.sceneSteps);
    if (o.cct != 0.0) {
        parseSceneCct(o.cct, s.scene);
    }
    if (!o.flicker.empty()) {
        parseFlicker(o.flicker, s.scene);
    }
    s.model = o.modelPath.empty()
                      ? builtinModel(o.sensor)
                      : modelFromJson(o.sensor,
                                      parseJsonText(readInputFile(o.modelPath, kSensorModelFile),
                                                    o.modelPath),
                                      o.modelPath);
    checkRange(o.target, 0.01, 0.9, "--target");
    checkRange(o.maxStep, 0.01, 8.0, "--max-step");
    checkRange(o.damping, 0.05, 1.0, "--damping");
    checkRange(o.deadband, 0.0, 1.0, "--deadband");
    checkRange(o.maxFrameTime, 0.0, 600000.0, "--max-frame-time");
    const double modeFrameMs = s.model.frameLength * s.model.lineTimeUs / 1000.0;
    if (o.maxFrameTime > 0.0 && o.maxFrameTime < modeFrameMs) {
        // The controller never shortens the mode's frame: a shorter limit would only cap the
        // exposure, silently.
        throw HostError(fmt::format(
                "--max-frame-time: {} ms is shorter than the mode's frame of {} ms, which the "
                "controller never shortens",
                o.maxFrameTime, modeFrameMs));
    }
    checkRange(o.maxGain, 1.0, 4096.0, "--max-gain");
    checkRange(o.ratioB, 1.0 / 4096, 1.0, "--ratio-b");
    checkRange(o.ratioC, 1.0 / 4096, 1.0, "--ratio-c");
    s.controller.target = o.target;
    s.controller.maxStepEv = o.maxStep;
    s.controller.damping = o.damping;
    s.controller.deadbandEv = o.deadband;
    s.controller.maxFrameTimeMs = o.maxFrameTime;
    s.controller.maxGain = o.maxGain;
    if (o.percentile != 0.0) {
        checkRange(o.percentile, 1.0, 99.9, "--percentile");
    }
    s.controller.percentile = o.percentile;
    if (o.antibanding == "50" || o.antibanding == "60") {
        s.controller.antibandingHz = std::stod(o.antibanding);
    } else if (o.antibanding == "auto") {
        s.antibandingAuto = true;
    } else if (o.antibanding != "off") {
        throw HostError(fmt::format("--antibanding: \"{}\" is not 50, 60, auto or off",
                                    clippedText(o.antibanding)));
    }
    s.modeSteps = parseModeSteps(o.modeSteps);
    s.ratioB = o.ratioB;
    s.ratioC = o.ratioC;
    s.whiteBalance = o.whiteBalance;
    if (!o.mapPath.empty()) {
        s.map = parseJsonText(readInputFile(o.mapPath, kRegisterMapFile), o.mapPath);
    }
    for (const std::string& f : o.faults) {
        s.faults.push_back(parseFault(f));
    }
    return s;
}

}  // namespace sensorhost::sim
