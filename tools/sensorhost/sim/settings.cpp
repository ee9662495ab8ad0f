// SPDX-License-Identifier: Apache-2.0
// The settings of a closed-loop run checked and turned into its options, a group at a time.
#include "sim/settings.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <optional>

#include "host/io/host_error.h"
#include "host/io/input_file.h"
#include "render/png_image.h"
#include "sim/tuning.h"

namespace sensorhost::sim {

namespace {

// Turns the user's words and numbers into SimOptions, stopping with a HostError at the first value
// refused. simOptions calls the group helpers in turn: the scene, then the sensor model, then the
// controller, whose frame-time check reads the model. Within the controller the tuning comes first
// and the settings given are laid over it, so checks on combinations see the merged result.
// Refusals written here for an option begin with its command-line spelling and a colon, a form
// refuseByName in simulate_request.cpp matches on.
constexpr InputKind kTuningFile{"tuning", kDescriptionFileMaxBytes};

// Both ends are accepted. The test is a negated "inside" because a NaN fails both comparisons and
// so is refused; written as v < lo || v > hi it would let NaN through.
void checkRange(double v, double lo, double hi, const char* what) {
    if (!(v >= lo && v <= hi)) {
        throw HostError(fmt::format("{}: {} is outside {} .. {}", what, v, lo, hi));
    }
}

// The scene: its picture or pattern, its steps and its flicker.
void sceneOptions(const SimSettings& o, SimOptions& s) {
    if (o.scene.rfind("png:", 0) == 0) {
        // png:FILE or png:FILE:LEVEL, a greyscale PNG of 8 or 16 bits as the scene's light.
        std::string file = o.scene.substr(4);
        // The last colon is tried as the start of a level, and only number characters after it
        // make it one: "png:shot.png:0.2" gives shot.png at 0.2, while in "png:C:/shot.png" the
        // tail "/shot.png" is no number and the whole text stays the file. The size test keeps a
        // trailing colon from reading as an empty level.
        const size_t colon = file.rfind(':');
        if (colon != std::string::npos &&
            file.find_first_not_of("0123456789.eE+-", colon + 1) == std::string::npos &&
            colon + 1 < file.size()) {
            // The level borrows the flat pattern's parser, so it is checked by the same rules as
            // "flat:0.2". This must see the text after the colon before the next line cuts it off.
            parseScenePattern("flat:" + file.substr(colon + 1), s.scene);
            file = file.substr(0, colon);
        }
        // Empty until the PNG's size is known. The row callback and finish both dereference it, so
        // they rely on the reader reporting the shape before the first row.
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
    // 0 stands for "not set", so an explicit 0 behaves the same as leaving the setting out.
    if (o.cct != 0.0) {
        parseSceneCct(o.cct, s.scene);
    }
    if (!o.flicker.empty()) {
        parseFlicker(o.flicker, s.scene);
    }
}

// A setting given on its own replaces the tuning's value, within the setting's range.
void setting(const std::optional<double>& given, double lo, double hi, const char* what,
             double& field) {
    // A refused value throws before the field is touched. Only a given value is checked against
    // this range; one already in the field stays as it is.
    if (given) {
        checkRange(*given, lo, hi, what);
        field = *given;
    }
}

// Must run after the tuning and the percentile are in place, since the second check reads the
// merged values. A tuning with percentile 95 plus --metering spot is refused, but adding
// --percentile 0 makes the same pair acceptable.
void meteringOptions(const SimSettings& o, ControllerOptions& c) {
    if (o.metering) {
        if (std::none_of(std::begin(kMeteringModes), std::end(kMeteringModes),
                         [&](const char* m) { return *o.metering == m; })) {
            throw HostError(
                    fmt::format("--metering: \"{}\" is not average, centre-weighted or spot",
                                clippedText(*o.metering)));
        }
        c.metering.mode = *o.metering;
    }
    if (c.percentile > 0.0 && c.metering.mode != "average") {
        // The grid weighs the mean, which a percentile replaces.
        throw HostError(
                fmt::format("--metering: {} weighs the mean, which --percentile {} replaces",
                            c.metering.mode, c.percentile));
    }
}

// The controller: the tuning file's (or the built-in) parameters, then the settings given.
void controllerOptions(const SimSettings& o, SimOptions& s) {
    ControllerOptions& c = s.controller;
    // The file replaces the whole ControllerOptions, so it has to be read before any single
    // setting is applied; later it would wipe them out.
    if (!o.tuningPath.empty()) {
        c = tuningFromJson(parseJsonText(readInputFile(o.tuningPath, kTuningFile), o.tuningPath),
                           o.tuningPath);
    }
    setting(o.target, 0.01, 0.9, "--target", c.target);
    setting(o.maxStep, 0.01, 8.0, "--max-step", c.maxStepEv);
    setting(o.damping, 0.05, 1.0, "--damping", c.damping);
    setting(o.deadband, 0.0, 1.0, "--deadband", c.deadbandEv);
    setting(o.maxFrameTime, 0.0, 600000.0, "--max-frame-time", c.maxFrameTimeMs);
    setting(o.maxGain, 1.0, 4096.0, "--max-gain", c.maxGain);
    // 0 is accepted although the range starts at 1, and it switches off a percentile that came
    // from the tuning. A value such as 0.5 is neither and is refused.
    if (o.percentile) {
        // 0 steers the mean.
        c.percentile = 0.0;
        if (*o.percentile != 0.0) {
            setting(o.percentile, 1.0, 99.9, "--percentile", c.percentile);
        }
    }
    if (o.statsDelay) {
        checkRange(*o.statsDelay, 0, 16, "--stats-delay");
        c.statsDelay = *o.statsDelay;
    }
    // An empty optional equals none of these words, so a setting not given falls through the whole
    // chain and keeps the tuning's value. The last branch is reached with a value only when the
    // word is unknown. std::stod sees nothing but "50" or "60" here.
    if (o.antibanding == "50" || o.antibanding == "60") {
        c.antibandingHz = std::stod(*o.antibanding);
    } else if (o.antibanding == "auto") {
        c.antibandingHz = 0.0;  // until the mains are found
        s.antibandingAuto = true;
    } else if (o.antibanding == "off") {
        c.antibandingHz = 0.0;
    } else if (o.antibanding) {
        throw HostError(fmt::format("--antibanding: \"{}\" is not 50, 60, auto or off",
                                    clippedText(*o.antibanding)));
    }
    // Looked up among the profiles of the tuning now in force, so a name is valid only if that
    // tuning has it.
    if (o.profile) {
        if (c.profiles.count(*o.profile) == 0) {
            throw HostError(fmt::format("--profile: \"{}\" is not {}", clippedText(*o.profile),
                                        profileNames(c)));
        }
        c.profile = *o.profile;
    }
    meteringOptions(o, c);
    if (o.ratioControl == "auto" || o.ratioControl == "fixed") {
        c.ratioControl.automatic = *o.ratioControl == "auto";
    } else if (o.ratioControl) {
        throw HostError(fmt::format("--ratio-control: \"{}\" is not fixed or auto",
                                    clippedText(*o.ratioControl)));
    }
    // Lines times microseconds a line, over 1000, gives milliseconds: 3000 lines of 10 us make 30
    // ms, so a limit of 20 is refused and 30 passes. A limit of 0 skips the check. It is made on
    // the merged value, as the limit may come from the tuning.
    const double modeFrameMs = s.model.frameLength * s.model.lineTimeUs / 1000.0;
    if (c.maxFrameTimeMs > 0.0 && c.maxFrameTimeMs < modeFrameMs) {
        // The controller never shortens the mode's frame: a shorter limit would only cap the
        // exposure, silently.
        throw HostError(fmt::format(
                "{}: {} ms is shorter than the mode's frame of {} ms, which the controller "
                "never shortens",
                o.maxFrameTime ? "--max-frame-time" : o.tuningPath + ": \"maxFrameTimeMs\"",
                c.maxFrameTimeMs, modeFrameMs));
    }
}

}  // namespace

SimOptions simOptions(const SimSettings& o) {
    // Checked before any file is opened. The run keeps a record for each frame, so the upper bound
    // also bounds its memory.
    if (o.frames < 1 || o.frames > kMaxFrames) {
        throw HostError(fmt::format("--frames: {} is outside 1 .. {}", o.frames, kMaxFrames));
    }
    SimOptions s;
    s.sensor = o.sensor;
    s.frames = o.frames;
    s.seed = o.seed;
    sceneOptions(o, s);
    // Has to precede controllerOptions, which computes the mode's frame time from s.model.
    s.model = o.modelPath.empty()
                      ? builtinModel(o.sensor)
                      : modelFromJson(o.sensor,
                                      parseJsonText(readInputFile(o.modelPath, kSensorModelFile),
                                                    o.modelPath),
                                      o.modelPath);
    controllerOptions(o, s);
    // The ratios are relative exposures of at most 1; the lower end, 1/4096, also keeps zero and
    // negative values out.
    checkRange(o.ratioB, 1.0 / 4096, 1.0, "--ratio-b");
    checkRange(o.ratioC, 1.0 / 4096, 1.0, "--ratio-c");
    s.modeSteps = parseModeSteps(o.modeSteps);
    s.ratioB = o.ratioB;
    s.ratioC = o.ratioC;
    s.whiteBalance = o.whiteBalance;
    if (!o.mapPath.empty()) {
        s.map = parseJsonText(readInputFile(o.mapPath, kRegisterMapFile), o.mapPath);
    }
    // Order and repeats are kept: the same fault named twice gives two entries, each with its own
    // frames.
    for (const std::string& f : o.faults) {
        s.faults.push_back(parseFault(f));
    }
    return s;
}

}  // namespace sensorhost::sim
