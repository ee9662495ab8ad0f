// SPDX-License-Identifier: Apache-2.0
// simulate's arguments read and checked by their rows.
#include "sim/simulate_request.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "sim/seeds.h"

namespace sensorhost {

namespace simarg {

// Reads a call's arguments into SimSettings in two stages. parseSimulate looks at each value's
// kind and throws ArgumentError; simulateOptions then runs the checks of simOptions and rewords a
// HostError that speaks of a command-line option into an ArgumentError with the argument's name.
// An argument not given keeps the default of SimSettings, or stays an empty optional so that the
// tuning's value holds. This table drives the rewording and is walked up to its closing nullptr,
// so a new row needs an entry here and a larger size in both declarations.
const ArgSpec* const kAll[24] = {
        &kFrames,   &kSeed,         &kSeeds,        &kJobs,       &kScene,       &kSceneSteps,
        &kFlicker,  &kCct,          &kSensorModel,  &kTarget,     &kMaxStep,     &kDamping,
        &kDeadband, &kMaxFrameTime, &kMaxGain,      &kPercentile, &kAntibanding, &kModeSteps,
        &kRatioB,   &kRatioC,       &kWhiteBalance, &kMap,        &kFaults,      nullptr};

}  // namespace simarg

namespace {

using namespace simarg;

// A number row as the command line's double options take it.
double number(const CallArgs& args, const ArgSpec& param, double fallback) {
    if (!args.given(param)) {
        return fallback;
    }
    const Json& v = args.raw(param);
    // Whole numbers are taken too, 1 becoming 1.0, but a text such as "1" is refused rather than
    // parsed.
    if (!v.is_number() || v.is_boolean()) {
        throw ArgumentError(param.name, "expected a number, got " + jsonKindText(v));
    }
    return v.get<double>();
}

// A text row; `alsoJson` takes any other JSON value as its text (scene steps as a list), and a
// number stands for its digits (antibanding 50).
std::string text(const CallArgs& args, const ArgSpec& param, const std::string& fallback,
                 bool alsoJson = false) {
    if (!args.given(param)) {
        return fallback;
    }
    const Json& v = args.raw(param);
    // Strings are returned before dump is considered, because dump would wrap them in quotes. With
    // alsoJson the number 50 becomes "50", which the settings know, while 50.0 becomes "50.0",
    // which they refuse.
    if (v.is_string()) {
        return v.get<std::string>();
    }
    if (alsoJson && !v.is_boolean()) {
        return v.dump();
    }
    throw ArgumentError(param.name, "expected a str, got " + jsonKindText(v));
}

// A row that, given, replaces the tuning's value; not given, leaves it.
std::optional<double> optionalNumber(const CallArgs& args, const ArgSpec& param) {
    // The 0.0 is never used, as given has just been tested. An explicit 0 therefore stays distinct
    // from an absent argument, which matters for percentile, where 0 overrides the tuning.
    return args.given(param) ? std::optional<double>(number(args, param, 0.0)) : std::nullopt;
}

// An empty string that is given still counts as given: antibanding "" reaches the settings and is
// refused there as an unknown word.
std::optional<std::string> optionalText(const CallArgs& args, const ArgSpec& param,
                                        bool alsoJson = false) {
    return args.given(param) ? std::optional<std::string>(text(args, param, "", alsoJson))
                             : std::nullopt;
}

std::vector<std::string> faultsOf(const CallArgs& args) {
    std::vector<std::string> out;
    if (!args.given(kFaults)) {
        return out;
    }
    const Json& faults = args.raw(kFaults);
    // A lone value is wrapped into a list of one so that a single loop serves both forms; an empty
    // list gives no faults. Only the kind is checked here, the names later by parseFault.
    for (const Json& f : faults.is_array() ? faults : Json::array({faults})) {
        if (!f.is_string()) {
            throw ArgumentError(kFaults.name, "expected fault names (str), got " + jsonKindText(f));
        }
        out.push_back(f.get<std::string>());
    }
    return out;
}

// "--max-gain: 5000 is outside 1 .. 4096" as the refusal of max_gain, other options it names
// as {name}; a message naming no simulate option stays as it is.
[[noreturn]] void refuseByName(const HostError& e) {
    const std::string message = e.what();
    for (const ArgSpec* const* p = kAll; *p != nullptr; ++p) {
        const std::string spelled = cliName(**p);
        // The ": " is part of the match so that "--seed" does not claim a message that begins
        // "--seeds: ".
        if (message.rfind(spelled + ": ", 0) != 0) {
            continue;
        }
        std::string reason = message.substr(spelled.size() + 2);
        for (const ArgSpec* const* q = kAll; *q != nullptr; ++q) {
            const std::string other = cliName(**q);
            // After a replacement the search resumes at the same place. That ends, because the
            // inserted "{max_gain}" does not contain the spelling "--max-gain" being searched for.
            for (size_t at = reason.find(other); at != std::string::npos;
                 at = reason.find(other, at)) {
                const size_t end = at + other.size();
                // A hit that runs on into a longer option is stepped over: "--seed" inside
                // "--seeds" is followed by a letter and stays for the longer row. The cast is
                // needed because std::isalnum is undefined for negative char values.
                if (end < reason.size() &&
                    (std::isalnum(static_cast<unsigned char>(reason[end])) || reason[end] == '-')) {
                    at = end;
                    continue;
                }
                reason.replace(at, other.size(), std::string("{") + (*q)->name + "}");
            }
        }
        throw ArgumentError((*p)->name, reason);
    }
    // Reached when the message starts with no known option, such as one that begins with a tuning
    // file's path; its wording is kept.
    throw e;
}

}  // namespace

SimulateRequest parseSimulate(const std::string& sensor, const CallArgs& args) {
    SimulateRequest r;
    sim::SimSettings& s = r.settings;
    s.sensor = sensor;
    // Each fallback is the field's present value, so the defaults are stated once, in SimSettings,
    // and not repeated here.
    s.frames = static_cast<uint32_t>(args.integer(kFrames, s.frames));
    s.seed = static_cast<uint64_t>(args.integer(kSeed, static_cast<int64_t>(s.seed)));
    r.seeds = text(args, kSeeds, "");
    // The fallback 0 lies below the row's minimum of 1, which keeps "not given" apart from a
    // number within the row's range.
    r.jobs = static_cast<unsigned>(args.integer(kJobs, 0));
    s.scene = text(args, kScene, s.scene);
    s.sceneSteps = text(args, kSceneSteps, s.sceneSteps, true);
    s.flicker = text(args, kFlicker, s.flicker);
    s.cct = number(args, kCct, s.cct);
    s.modelPath = text(args, kSensorModel, s.modelPath);
    s.target = optionalNumber(args, kTarget);
    s.maxStep = optionalNumber(args, kMaxStep);
    s.damping = optionalNumber(args, kDamping);
    s.deadband = optionalNumber(args, kDeadband);
    s.maxFrameTime = optionalNumber(args, kMaxFrameTime);
    s.maxGain = optionalNumber(args, kMaxGain);
    s.percentile = optionalNumber(args, kPercentile);
    s.antibanding = optionalText(args, kAntibanding, true);
    s.modeSteps = text(args, kModeSteps, s.modeSteps);
    s.ratioB = number(args, kRatioB, s.ratioB);
    s.ratioC = number(args, kRatioC, s.ratioC);
    s.whiteBalance = args.flag(kWhiteBalance, s.whiteBalance);
    s.mapPath = text(args, kMap, s.mapPath);
    s.faults = faultsOf(args);
    return r;
}

sim::SimOptions simulateOptions(const SimulateRequest& request) {
    try {
        if (!request.seeds.empty()) {
            // Parsed only for its refusal; the list is dropped. Standing first, it reports a bad
            // seed list ahead of a bad setting.
            sim::parseSeeds(request.seeds);
        }
        return sim::simOptions(request.settings);
    } catch (const ArgumentError&) {
        // An error that already names its argument passes unchanged; the handler below is for
        // those still in the command line's wording.
        throw;
    } catch (const HostError& e) {
        refuseByName(e);
    }
}

}  // namespace sensorhost
