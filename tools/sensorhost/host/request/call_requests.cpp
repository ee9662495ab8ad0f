// SPDX-License-Identifier: Apache-2.0
// The single calls' requests: every argument read through its row, then the rules that depend on
// the sensor, with the defaults they imply.
#include "host/request/call_requests.h"

#include <fmt/format.h>

#include "host/catalog/catalog.h"
#include "host/io/input_file.h"
#include "host/records/register_map.h"

namespace sensorhost {

namespace {

// Builds one typed request per call from the loosely typed arguments, mostly with the request's
// own initial values as fallbacks. The parse functions know nothing of the sensor; for an
// exposure, completeExposure must follow parseExposure with the same arguments, since it relies on
// givenB and givenC to apply the sensor's rules. The first broken rule throws, so a caller gets no
// half-filled request from a parse function. Where a request has a sensor mode, -1 stands for no
// switch.
int sensorModeOf(const CallArgs& args) {
    return static_cast<int>(args.integer(arg::kSensorMode, -1));
}

// A register map: a file's path, or (from Python) the map itself as a dict.
void takeRegisterMap(const CallArgs& args, ExposureRequest& r) {
    if (!args.given(arg::kRegisterMap)) {
        return;
    }
    const Json& raw = args.raw(arg::kRegisterMap);
    // An inline map leaves mapPath empty. A value that is neither object nor array has to be a
    // path, and text() refuses it if it is not a string.
    if (raw.is_object() || raw.is_array()) {
        r.input.map = raw;
        normalizedRegisterMap(r.input.map, std::string(arg::kRegisterMap.name) + ": $");
        return;
    }
    r.mapPath = args.text(arg::kRegisterMap, "");
    // Absence was handled at the top, so an empty path here means that an empty string was passed.
    if (r.mapPath.empty()) {
        throw ArgumentError(arg::kRegisterMap.name, "empty; name a register map file");
    }
    r.input.map = parseJsonText(readInputFile(r.mapPath, kRegisterMapFile), r.mapPath);
    normalizedRegisterMap(r.input.map, r.mapPath + ": $");
}

// An argument for an exposure the sensor does not program would be dropped silently.
void refuseMissingExposures(const CallArgs& args, const SensorInfo& sensor) {
    const struct {
        char exposure;
        const ArgSpec& param;
    } rows[] = {{'B', arg::kGainB}, {'B', arg::kRatioB}, {'B', arg::kLinesB},
                {'C', arg::kGainC}, {'C', arg::kRatioC}, {'C', arg::kLinesC}};
    // The first matching row decides the message: when both gain_b and gain_c are given to a
    // sensor with exposure A alone, the error names gain_b. A line count counts here even without
    // a gain.
    for (const auto& row : rows) {
        if (args.given(row.param) && !sensor.programs(row.exposure)) {
            const std::string exposures = sensor.exposuresText();
            throw ArgumentError(
                    row.param.name,
                    fmt::format("{} has no exposure {} (it programs exposure{} {})", sensor.name(),
                                row.exposure, exposures.size() > 1 ? "s" : "", exposures));
        }
    }
}

// Host fields of the settings request that the sensor does not read would do nothing.
void refuseUnreadFields(const CallArgs& args, const SensorInfo& sensor) {
    const struct {
        const ArgSpec& param;
        bool read;
        const char* field;
    } rows[] = {{arg::kSnapLines, sensor.readsSnapLines(), "snapLineCount"},
                {arg::kSnapLinesC, sensor.readsSnapLines(), "snapLineCountC"},
                {arg::kRequestedFrameLength, sensor.readsHostFrameLength(),
                 "requestedFrameLengthLines"},
                {arg::kFrameLengthMode, sensor.readsHostFrameLength(), "frameLengthMode"}};
    // The test is whether the argument was given, not its value, so one that merely repeats the
    // default is refused as well.
    for (const auto& row : rows) {
        if (args.given(row.param) && !row.read) {
            throw ArgumentError(row.param.name,
                                fmt::format("{} does not read {} of the settings request; the "
                                            "value would do nothing",
                                            sensor.name(), row.field));
        }
    }
}

}  // namespace

ExposureRequest parseExposure(const CallArgs& args) {
    ExposureRequest r;
    ExposureInput& in = r.input;
    // Read first, because the ratios below multiply it.
    in.gain = args.requiredF32(arg::kGain);
    // Neither form takes precedence: giving both is an error, even if they agree. A null counts as
    // not given.
    if (args.given(arg::kGainB) && args.given(arg::kRatioB)) {
        throw ArgumentError(arg::kRatioB.name,
                            "B's gain is given twice (as a gain and as a ratio of A's)");
    }
    if (args.given(arg::kGainC) && args.given(arg::kRatioC)) {
        throw ArgumentError(arg::kRatioC.name,
                            "C's gain is given twice (as a gain and as a ratio of A's)");
    }
    in.gainB = args.f32(arg::kGainB, in.gainB);
    in.gainC = args.f32(arg::kGainC, in.gainC);
    if (args.given(arg::kRatioB)) {
        // With gain 8 and ratio_b 0.25, B's gain becomes 2. From here on the request holds gains
        // only, and the ratio is not kept.
        in.gainB = in.gain * args.f32(arg::kRatioB, 0.0f);
    }
    if (args.given(arg::kRatioC)) {
        in.gainC = in.gain * args.f32(arg::kRatioC, 0.0f);
    }
    // Records presence, not value, so a gain_b of 0 counts as given. The default line counts, the
    // HDR default and completeExposure depend on these two flags.
    r.givenB = args.given(arg::kGainB) || args.given(arg::kRatioB);
    r.givenC = args.given(arg::kGainC) || args.given(arg::kRatioC);
    // Has to be set before the counts of B and C, which fall back to it. The casts here narrow
    // from int64_t, so the range in each argument's row must fit the field's type.
    in.lines = static_cast<uint32_t>(args.integer(arg::kLines, in.lines));
    // B and C follow A's line count when their gain is given.
    in.linesB = static_cast<uint32_t>(args.integer(arg::kLinesB, r.givenB ? in.lines : 0));
    in.linesC = static_cast<uint32_t>(args.integer(arg::kLinesC, r.givenC ? in.lines : 0));
    in.modeIndex = static_cast<uint32_t>(args.integer(arg::kModeIndex, in.modeIndex));
    in.frameLength = static_cast<uint32_t>(args.integer(arg::kFrameLength, in.frameLength));
    // An HDR request when B's or C's gain is given, unless told.
    in.hdr = args.flag(arg::kHdr, r.givenB || r.givenC);
    in.snapLines = static_cast<int32_t>(args.integer(arg::kSnapLines, in.snapLines));
    in.snapLinesC = static_cast<int32_t>(args.integer(arg::kSnapLinesC, in.snapLinesC));
    in.requestedFrameLength =
            static_cast<int32_t>(args.integer(arg::kRequestedFrameLength, in.requestedFrameLength));
    in.frameLengthMode =
            static_cast<uint32_t>(args.integer(arg::kFrameLengthMode, in.frameLengthMode));
    r.sensorMode = sensorModeOf(args);
    takeRegisterMap(args, r);
    return r;
}

void completeExposure(ExposureRequest& r, const CallArgs& args, const std::string& sensor,
                      int modeInEffect) {
    // A library of no sensor the catalog knows: no sensor rule applies.
    const SensorInfo* info = findSensor(sensor);
    if (info == nullptr) {
        return;
    }
    // Run before the 3HDR rules, so an argument the sensor can't use is reported ahead of a
    // missing exposure.
    refuseMissingExposures(args, *info);
    refuseUnreadFields(args, *info);
    // In 3HDR the sensor programs three exposures; a request without B and C would send zero
    // gains to their registers, which no host means.
    const std::optional<int> hdrMode = info->hdrSensorMode();
    // Either the mode or the request is enough. Since hdr defaults to true once B or C has a gain,
    // gain 4 with only ratio_b 0.5 counts as 3HDR on a sensor that has such a mode, and is refused
    // below for want of C. A sensor without that mode stops here.
    const bool threeExposures = hdrMode && (modeInEffect == *hdrMode || r.input.hdr);
    if (!threeExposures) {
        return;
    }
    if (!r.givenB || !r.givenC) {
        // The doubled braces come out of fmt::format as single ones, leaving "{sensor_mode}" for
        // ArgumentError to spell; the plain "{hdr}" is not a format string and needs no doubling.
        // The mode is named as the cause when both causes hold.
        const std::string why = modeInEffect == *hdrMode
                                        ? fmt::format("{{sensor_mode}} {}", *hdrMode)
                                        : std::string("{hdr}");
        // Names the first exposure that is missing: B if it lacks a gain, otherwise C.
        throw ArgumentError(!r.givenB ? arg::kGainB.name : arg::kGainC.name,
                            fmt::format("{} in 3HDR ({}) needs exposures B and C: give "
                                        "{{gain_b}} and {{gain_c}}, or {{ratio_b}} and "
                                        "{{ratio_c}} (B = A x ratio)",
                                        sensor, why));
    }
    // Three exposures in 3HDR are always an HDR request.
    if (!args.given(arg::kHdr)) {
        // An hdr given as false stays false, even in the 3HDR sensor mode.
        r.input.hdr = true;
    }
}

WhiteBalanceRequest parseWhiteBalance(const CallArgs& args) {
    WhiteBalanceRequest r;
    // A braced list is evaluated from left to right, so the first missing gain is the one
    // reported.
    r.gains = {args.requiredF32(arg::kGain0), args.requiredF32(arg::kGain1),
               args.requiredF32(arg::kGain2)};
    r.sensorMode = sensorModeOf(args);
    return r;
}

SensitivityRequest parseSensitivity(const CallArgs& args) {
    SensitivityRequest r;
    r.value = args.requiredF32(arg::kValue);
    // An absent argument keeps the value the request was built with.
    r.isoOverride = static_cast<int32_t>(args.integer(arg::kIsoOverride, r.isoOverride));
    r.sensorMode = sensorModeOf(args);
    return r;
}

ToneCurveRequest parseToneCurve(const CallArgs& args) {
    ToneCurveRequest r;
    r.ratio = static_cast<int32_t>(args.requiredInteger(arg::kRatio));
    r.level = static_cast<int32_t>(args.integer(arg::kLevel, r.level));
    const std::vector<int64_t> params = args.integers(arg::kParams);
    // integers() gives either nothing or the row's full count. An absent argument thus leaves the
    // initial params in place, and the second bound keeps a larger count in the row from writing
    // past the end.
    for (size_t i = 0; i < params.size() && i < r.params.size(); ++i) {
        r.params[i] = static_cast<uint16_t>(params[i]);
    }
    r.sensorMode = sensorModeOf(args);
    return r;
}

ModeRequest parseMode(const CallArgs& args) {
    ModeRequest r;
    // The mode to call with, and required; sensor_mode below is a separate switch made before it.
    r.mode = static_cast<uint8_t>(args.requiredInteger(arg::kMode));
    r.sensorMode = sensorModeOf(args);
    return r;
}

StatsParseRequest parseStatsParse(const CallArgs& args) {
    StatsParseRequest r;
    // Both types are optional, and there is no sensor mode, so this request can't ask for a
    // switch.
    r.statsType = static_cast<int32_t>(args.integer(arg::kStatsType, r.statsType));
    r.statsSubType = static_cast<int32_t>(args.integer(arg::kStatsSubType, r.statsSubType));
    return r;
}

SweepRequest parseSweep(const CallArgs& args) {
    SweepRequest r;
    // Both ends are required and taken as given, without comparing them; steps and mode index have
    // defaults.
    r.from = args.requiredF32(arg::kFromGain);
    r.to = args.requiredF32(arg::kToGain);
    r.steps = static_cast<uint32_t>(args.integer(arg::kSteps, r.steps));
    r.modeIndex = static_cast<uint32_t>(args.integer(arg::kModeIndex, r.modeIndex));
    return r;
}

}  // namespace sensorhost
