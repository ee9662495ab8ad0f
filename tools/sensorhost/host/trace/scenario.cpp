// SPDX-License-Identifier: Apache-2.0
// The scenario format: steps of property changes, mode switches, exposures, white balance, tone
// curve, sensitivity, footers and frame ramps, and how each becomes host calls.
#include "host/trace/scenario.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <set>

#include "host/catalog/catalog.h"
#include "host/footer/footer_files.h"
#include "host/footer/footer_synth.h"
#include "host/io/host_error.h"
#include "host/io/input_file.h"
#include "host/plugin/calls.h"
#include "host/records/register_map.h"

namespace sensorhost {

namespace {

// Parses a scenario, checks the whole of it, then turns its steps into plug-in calls whose records
// go to a trace. The constructor checks each step through checkStep, so a Scenario that exists has
// passed, and run relies on that when it reads required fields without testing for them. The check
// and the run share the helpers that build call inputs, so both apply the same defaults and
// limits. A frames step expands into several calls per frame, each tagged with its frame number.
// Inputs are rebuilt at run time, so files named by steps must stay in place until the run ends.
const std::set<std::string>& allowedKeys(const std::string& call) {
    static const std::map<std::string, std::set<std::string>> keys = {
            {"property", {"key", "value"}},
            {"mode", {"sensor", "mode"}},
            {"exposure",
             {"sensor", "gain", "gainB", "gainC", "lines", "linesB", "linesC", "modeIndex",
              "frameLength", "hdr", "snapLines", "snapLinesC", "requestedFrameLength",
              "frameLengthMode", "map"}},
            {"wb", {"sensor", "gains"}},
            {"iso", {"sensor", "value", "override"}},
            {"tone-curve", {"sensor", "ratio", "level", "params"}},
            {"footer", {"sensor", "file", "generate", "statsType", "statsSubType"}},
            {"frames", {"first", "last", "gain", "lines", "exposures", "footer"}},
    };
    // An unknown call gets this empty set, which checkStep takes to mean that the call does not
    // exist. A new call therefore needs at least one key in the table.
    static const std::set<std::string> none;
    const auto it = keys.find(call);
    return it == keys.end() ? none : it->second;
}

// Works on a step of any JSON kind, because checkStep builds its message prefix before it knows
// the step is an object. The number counts from 1, while the "$.steps[i]" path in the same
// messages counts from 0: the third step reads "step 3 (exposure)" and "$.steps[2]".
std::string stepName(size_t index, const Json& step) {
    std::string call = step.is_object() && step.contains("call") && step["call"].is_string()
                               ? clippedText(step["call"].get<std::string>())
                               : std::string("?");
    return fmt::format("step {} ({})", index + 1, call);
}

// Refuses misspelt fields instead of letting them fall back to a default unnoticed. "call" and
// "comment" pass at every level this is used on, including exposures, gain ramps and footers
// inside a frames step.
void checkKeys(const Json& object, const std::set<std::string>& allowed, const std::string& where) {
    if (!object.is_object()) {
        throw HostError(where + ": expected an object, got " + jsonKindText(object));
    }
    for (const auto& item : object.items()) {
        if (item.key() != "call" && item.key() != "comment" && allowed.count(item.key()) == 0) {
            throw HostError(
                    fmt::format("{}: unknown field \"{}\"", where, clippedText(item.key())));
        }
    }
}

// Relative names are taken from the scenario's own directory, not the working directory: with
// baseDir "runs", "map.json" becomes "runs/map.json". With an empty baseDir the name stays as
// written.
std::string resolve(const std::string& baseDir, const std::string& file) {
    const std::filesystem::path p(file);
    return p.is_absolute() || baseDir.empty() ? file
                                              : (std::filesystem::path(baseDir) / p).string();
}

// A map given inline or by file name, checked as a whole where it is read, so that a bad map is
// refused before anything runs.
Json loadMap(const Json& step, const std::string& baseDir, const std::string& where) {
    if (!hasField(step, "map")) {
        return nullptr;
    }
    const Json& map = step.at("map");
    if (map.is_string()) {
        const std::string path = resolve(baseDir, map.get<std::string>());
        Json loaded = parseJsonText(readInputFile(path, kRegisterMapFile), path);
        // Called only for the errors it raises; its result is dropped and the map is passed on as
        // it was written.
        normalizedRegisterMap(loaded, path + ": $");
        return loaded;
    }
    if (!map.is_object()) {
        throw HostError(where + ".map: expected a file name or a map object, got " +
                        jsonKindText(map));
    }
    normalizedRegisterMap(map, where + ".map");
    return map;
}

// Only "gain" is required. Used by the check for its errors and by the run for its result, so a
// default changed here applies to both.
ExposureInput exposureInput(const Json& step, const std::string& baseDir,
                            const std::string& where) {
    ExposureInput in;
    in.gain = f32Field(step, "gain", where);
    in.gainB = f32FieldOr(step, "gainB", 0.0f, where);
    in.gainC = f32FieldOr(step, "gainC", 0.0f, where);
    in.lines = u32FieldOr(step, "lines", 1000, where);
    // A second or third exposure that is given a gain but no line count borrows the first one's.
    // {"gain": 4, "gainB": 1, "lines": 800} gives linesB 800 and linesC 0, and hdr defaults to
    // true because gainB is present.
    in.linesB = u32FieldOr(step, "linesB", hasField(step, "gainB") ? in.lines : 0, where);
    in.linesC = u32FieldOr(step, "linesC", hasField(step, "gainC") ? in.lines : 0, where);
    in.modeIndex = u32FieldOr(step, "modeIndex", 0, where);
    in.frameLength = u32FieldOr(step, "frameLength", 0, where);
    // An explicit "hdr" wins over the presence of gainB or gainC, so a step can pass those gains
    // with hdr off.
    in.hdr = boolFieldOr(step, "hdr", hasField(step, "gainB") || hasField(step, "gainC"), where);
    in.snapLines = s32FieldOr(step, "snapLines", 0, where);
    in.snapLinesC = s32FieldOr(step, "snapLinesC", 0, where);
    in.requestedFrameLength = s32FieldOr(step, "requestedFrameLength", 0, where);
    in.frameLengthMode = u32FieldOr(step, "frameLengthMode", 0, where);
    in.map = loadMap(step, baseDir, where);
    return in;
}

// One exposure of a frame in a "frames" step, at the frame's gain and line count.
ExposureInput frameExposure(const Json& e, float gain, uint32_t lines, const std::string& baseDir,
                            const std::string& where) {
    ExposureInput in;
    in.gain = gain;
    in.lines = lines;
    in.modeIndex = u32FieldOr(e, "modeIndex", 0, where);
    in.hdr = boolFieldOr(e, "hdr", false, where);
    // The ratios and line counts are read even when hdr is off, so that a value of the wrong type
    // is still refused.
    const float ratioB = f32FieldOr(e, "ratioB", 0.25f, where);
    const float ratioC = f32FieldOr(e, "ratioC", 0.0625f, where);
    const uint32_t linesB = u32FieldOr(e, "linesB", lines, where);
    const uint32_t linesC = u32FieldOr(e, "linesC", lines, where);
    // B and C are fractions of the frame's gain and so follow the ramp: at gain 8 the default
    // ratios give gainB 2 and gainC 0.5. Without hdr the four fields keep the defaults of
    // ExposureInput.
    if (in.hdr) {
        in.gainB = gain * ratioB;
        in.gainC = gain * ratioC;
        in.linesB = linesB;
        in.linesC = linesC;
    }
    in.map = loadMap(e, baseDir, where);
    return in;
}

// Missing params mean three zeros, but a list that is present must hold exactly three values.
std::array<uint16_t, 3> toneCurveParams(const Json& step, const std::string& where) {
    std::array<uint16_t, 3> params = {0, 0, 0};
    if (!hasField(step, "params")) {
        return params;
    }
    const Json& list = step["params"];
    if (!list.is_array() || list.size() != 3) {
        throw HostError(
                where + ".params: expected three 16-bit numbers, got " +
                (list.is_array() ? fmt::format("{} values", list.size()) : jsonKindText(list)));
    }
    for (size_t k = 0; k < 3; ++k) {
        // The 0xFFFF limit passed to uintValue is what keeps this narrowing cast from changing the
        // number.
        params[k] = static_cast<uint16_t>(
                uintValue(list[k], 0xFFFF, fmt::format("{}.params[{}]", where, k)));
    }
    return params;
}

// Unlike the tone curve's params, the gains have no default: a missing list is an error.
std::array<float, 3> whiteBalanceGains(const Json& step, const std::string& where) {
    if (!hasField(step, "gains") || !step["gains"].is_array() || step["gains"].size() != 3) {
        throw HostError(where + ".gains: expected three numbers");
    }
    std::array<float, 3> gains{};
    for (size_t k = 0; k < 3; ++k) {
        gains[k] = f32Value(step["gains"][k], fmt::format("{}.gains[{}]", where, k));
    }
    return gains;
}

// Gives the gain of one frame: a plain number holds for every frame, an object is a ramp from
// "from" to "to". The ramp runs over the step's own first and last frames unless "over" names
// others, so several steps can each play a part of one longer ramp.
float rampGain(const Json& gain, uint32_t frame, uint32_t first, uint32_t last,
               const std::string& where) {
    const std::string at = where + ".gain";
    if (gain.is_number()) {
        return f32Value(gain, at);
    }
    if (!gain.is_object()) {
        throw HostError(at + ": expected a number or {\"from\", \"to\"}, got " +
                        jsonKindText(gain));
    }
    checkKeys(gain, {"from", "to", "scale", "over"}, at);
    const double from = f32Field(gain, "from", at);
    const double to = f32Field(gain, "to", at);
    double a = first;
    double b = last;
    if (hasField(gain, "over")) {
        const Json& over = gain.at("over");
        if (!over.is_array() || over.size() != 2) {
            throw HostError(at + ".over: expected [firstFrame, lastFrame]");
        }
        a = static_cast<double>(uintValue(over[0], kMaxFrameNumber, at + ".over[0]"));
        b = static_cast<double>(uintValue(over[1], kMaxFrameNumber, at + ".over[1]"));
    }
    const std::string scale = hasField(gain, "scale") ? stringField(gain, "scale", at) : "log";
    if (scale != "log" && scale != "linear") {
        throw HostError(at + ".scale: expected \"log\" or \"linear\"");
    }
    // The log formula divides by "from" and raises the ratio to a power, which needs positive
    // finite ends. A linear ramp may start or end at 0.
    if (scale == "log" &&
        (!(from > 0.0) || !(to > 0.0) || !std::isfinite(from) || !std::isfinite(to))) {
        throw HostError(at + ": a log gain ramp needs finite gains above 0");
    }
    // Position along the ramp, 0 at its start and 1 at its end, and not clamped: with "over" [0,
    // 10], frame 20 gives t = 2, so a log ramp from 1 to 2 reaches 4. A ramp of a single frame, or
    // one whose end comes before its start, stays at "from".
    const double t = b > a ? (static_cast<double>(frame) - a) / (b - a) : 0.0;
    // Gains are what a host's exposure control would ask for: rounded to 1/1000.
    const double g = scale == "log" ? from * std::pow(to / from, t) : from + (to - from) * t;
    const double rounded = std::round(g * 1000.0) / 1000.0;
    // Far outside the ramp's own frames a ramp can leave the float range.
    if (!(std::fabs(rounded) <= static_cast<double>(std::numeric_limits<float>::max()))) {
        throw HostError(
                fmt::format("{}: frame {} lies outside the float range of the ramp", at, frame));
    }
    return static_cast<float>(rounded);
}

}  // namespace

// Throws unless the whole scenario passes. The name starts each error message, and check and run
// later look for it there to tell whether a message has already been placed.
Scenario::Scenario(const std::string& text, const std::string& name, const std::string& baseDir)
    : root_(parseJsonText(text, name)), name_(name), baseDir_(baseDir) {
    if (!root_.is_object() || !root_.contains("steps") || !root_["steps"].is_array()) {
        throw HostError(name_ + ": a scenario is an object with a \"steps\" array");
    }
    for (const auto& item : root_.items()) {
        if (item.key() != "description" && item.key() != "steps" && item.key() != "comment") {
            throw HostError(fmt::format("{}: unknown top-level field \"{}\"", name_,
                                        clippedText(item.key())));
        }
    }
    // The description is optional, but when given it must be a string.
    if (hasField(root_, "description")) {
        description_ = stringField(root_, "description", name_ + ": $");
    }
    check();
}

// The path serves as the name in messages, and its parent directory as the base for files the
// steps mention. A bare file name has an empty parent, which resolve treats as no base at all.
Scenario Scenario::fromFile(const std::string& path) {
    return Scenario(readInputFile(path, kScenarioFile), path,
                    std::filesystem::path(path).parent_path().string());
}

size_t Scenario::stepCount() const {
    return root_["steps"].size();
}

// Goes through the steps in file order and stops at the first bad one. The call count runs across
// all steps, so the limit applies to the scenario as a whole.
void Scenario::check() const {
    const Json& steps = root_["steps"];
    uint64_t calls = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
        try {
            checkStep(i, calls);
        } catch (const HostError& e) {
            // A file the step names reports under its own name; say which step named it.
            const std::string message = e.what();
            // Messages built from checkStep's own prefix already begin with the scenario's name
            // and pass unchanged. Others, such as one about a map file that starts with that
            // file's path, get the scenario and step put in front, and keep their exit code.
            if (message.rfind(name_, 0) == 0) {
                throw;
            }
            throw HostError(name_ + ": " + stepName(i, steps[i]) + ": " + message, e.exitCode());
        }
    }
}

namespace {

// A footer step's checks: a file or a description, never both.
void checkFooterStep(const Json& step, const std::string& where, const std::string& baseDir) {
    // Equal answers mean that both are present or neither is, and both cases are refused.
    if (hasField(step, "file") == hasField(step, "generate")) {
        throw HostError(where + ": give either \"file\" or \"generate\"");
    }
    if (hasField(step, "sensor")) {
        stringField(step, "sensor", where);
    }
    // These values are read only so that a wrong type fails now; runFooterStep reads them again
    // with the same defaults, which have to stay in step.
    s32FieldOr(step, "statsType", 2, where);
    s32FieldOr(step, "statsSubType", 15, where);
    if (hasField(step, "generate")) {
        // The bytes are thrown away: building the footer once shows that the description is
        // acceptable.
        synthesizeFooter(step["generate"], where + ".generate");
    } else {
        checkInputFile(resolve(baseDir, stringField(step, "file", where)), kFooterFile);
    }
}

// A frames step's checks; returns the calls it makes.
uint64_t checkFramesStep(const Json& step, const std::string& where, const std::string& baseDir) {
    const uint32_t first = uintField(step, "first", kMaxFrameNumber, where);
    const uint32_t last = uintField(step, "last", kMaxFrameNumber, where);
    if (last < first) {
        throw HostError(
                fmt::format("{}: \"last\" ({}) comes before \"first\" ({})", where, last, first));
    }
    if (!hasField(step, "gain")) {
        throw HostError(where + ": missing \"gain\"");
    }
    const float gain = rampGain(step["gain"], first, first, last, where);
    // Both kinds of ramp move in one direction only, so if the gains of the first and last frames
    // fit a float, those of the frames between do too.
    rampGain(step["gain"], last, first, last, where);
    const uint32_t lines = u32FieldOr(step, "lines", 1000, where);
    if (!hasField(step, "exposures") || !step["exposures"].is_array()) {
        throw HostError(where + ".exposures: expected an array");
    }
    uint64_t perFrame = 0;
    for (size_t k = 0; k < step["exposures"].size(); ++k) {
        const Json& e = step["exposures"][k];
        const std::string at = fmt::format("{}.exposures[{}]", where, k);
        checkKeys(e,
                  {"sensor", "hdr", "ratioB", "ratioC", "linesB", "linesC", "modeIndex", "iso",
                   "map"},
                  at);
        stringField(e, "sensor", at);
        frameExposure(e, gain, lines, baseDir, at);
        // An exposure that asks for its sensitivity costs two calls per frame, otherwise one.
        perFrame += boolFieldOr(e, "iso", false, at) ? 2 : 1;
    }
    if (hasField(step, "footer")) {
        checkKeys(step["footer"], {"sensor", "generate"}, where + ".footer");
        if (hasField(step["footer"], "sensor")) {
            stringField(step["footer"], "sensor", where + ".footer");
        }
        // Works on a copy, since the frame number is written into it. The number replaces any
        // "frameNumber" in the description, and a footer without "generate" starts from an empty
        // one.
        Json d = step["footer"].value("generate", Json::object());
        d["frameNumber"] = first;
        synthesizeFooter(d, where + ".footer.generate");
        ++perFrame;
    }
    // Both ends of the range count, and widening to 64 bits first keeps the sum from wrapping.
    // Frames 0 to 9 with one exposure, its iso and a footer come to 3 * 10 = 30 calls.
    return perFrame * (uint64_t{last} - first + 1);
}

// What a step's calls need: the session, the scenario's directory, the step's place in the
// file, and where each call's record goes (with its frame, or null).
struct StepRun {
    // The session, directory and place are references, so a StepRun must not outlive the step it
    // was made for.
    Session& session;
    const std::string& baseDir;
    const std::string& where;
    std::function<void(Json record, const Json& frame)> emit;
};

// Unlike the check, which only tests a named file, this reads its contents. The source recorded is
// the name as the scenario wrote it, not the resolved path.
void runFooterStep(const Json& step, const StepRun& s) {
    FooterInput input;
    if (hasField(step, "generate")) {
        input.bytes = synthesizeFooter(step["generate"], s.where + ".generate");
        input.source = "generated";
    } else {
        const std::string file = step["file"].get<std::string>();
        const std::string text = readInputFile(resolve(s.baseDir, file), kFooterFile);
        input.bytes.assign(text.begin(), text.end());
        input.source = file;
    }
    input.statsType = s32FieldOr(step, "statsType", 2, s.where);
    input.statsSubType = s32FieldOr(step, "statsSubType", 15, s.where);
    // A footer step may leave out its sensor; the catalog's footer sensor then parses it.
    const std::string sensor =
            hasField(step, "sensor") ? stringField(step, "sensor", s.where) : footerSensor().name();
    s.emit(callStatsParse(s.session.plugin(sensor), input), nullptr);
}

// Every frame from first to last: each exposure (and its sensitivity when asked), then the
// frame's footer.
void runFramesStep(const Json& step, const StepRun& s) {
    const uint32_t first = u32Field(step, "first", s.where);
    const uint32_t last = u32Field(step, "last", s.where);
    const uint32_t lines = u32FieldOr(step, "lines", 1000, s.where);
    for (uint32_t frame = first; frame <= last; ++frame) {
        // Computed once per frame and shared by all of its exposures, so sensors driven in the
        // same frame get the same base gain.
        const float gain = rampGain(step["gain"], frame, first, last, s.where);
        for (size_t k = 0; k < step["exposures"].size(); ++k) {
            const Json& e = step["exposures"][k];
            const std::string at = fmt::format("{}.exposures[{}]", s.where, k);
            const std::string sensor = e["sensor"].get<std::string>();
            // Each record is emitted before the next call is made, so the trace keeps the order of
            // the calls: exposure, its sensitivity, the next exposure, and the footer last.
            s.emit(callExposure(s.session.plugin(sensor),
                                frameExposure(e, gain, lines, s.baseDir, at)),
                   frame);
            if (boolFieldOr(e, "iso", false, at)) {
                // The frame's sensitivity: ISO 100 at unity gain.
                s.emit(callSensitivity(s.session.plugin(sensor), 100.0f * gain, -1), frame);
            }
        }
        if (hasField(step, "footer")) {
            const Json& f = step["footer"];
            // A fresh copy for each frame, so the scenario's own description stays untouched while
            // the frame number changes.
            Json d = f.value("generate", Json::object());
            d["frameNumber"] = frame;
            FooterInput input;
            input.bytes = synthesizeFooter(d, s.where + ".footer.generate");
            input.source = "generated";
            const std::string sensor = hasField(f, "sensor") ? stringField(f, "sensor", s.where)
                                                             : footerSensor().name();
            s.emit(callStatsParse(s.session.plugin(sensor), input), frame);
        }
    }
}

}  // namespace

// Checks one step and adds its calls to the running total. The order matters: the step must be an
// object before its call is read, and the call must be known before its fields can be compared
// with the allowed ones.
void Scenario::checkStep(size_t i, uint64_t& calls) const {
    const Json& step = root_["steps"][i];
    const std::string where = fmt::format("{}: {}: $.steps[{}]", name_, stepName(i, step), i);
    if (!step.is_object()) {
        throw HostError(where + ": a step is a JSON object, got " + jsonKindText(step));
    }
    const std::string call = stringField(step, "call", where);
    if (allowedKeys(call).empty()) {
        throw HostError(
                fmt::format("{}: unknown call \"{}\" (property, mode, exposure, wb, "
                            "iso, tone-curve, footer, frames)",
                            where, clippedText(call)));
    }
    checkKeys(step, allowedKeys(call), where);
    ++calls;
    if (call == "property") {
        stringField(step, "key", where);
        stringField(step, "value", where);
    } else if (call == "mode") {
        stringField(step, "sensor", where);
        // The 255 limit lets run narrow the mode to a uint8_t without changing it.
        uintField(step, "mode", 255, where);
    } else if (call == "exposure") {
        stringField(step, "sensor", where);
        exposureInput(step, baseDir_, where);
    } else if (call == "wb") {
        stringField(step, "sensor", where);
        whiteBalanceGains(step, where);
    } else if (call == "iso") {
        stringField(step, "sensor", where);
        f32Field(step, "value", where);
        s32FieldOr(step, "override", -1, where);
    } else if (call == "tone-curve") {
        stringField(step, "sensor", where);
        s32Field(step, "ratio", where);
        s32Field(step, "level", where);
        toneCurveParams(step, where);
    } else if (call == "footer") {
        checkFooterStep(step, where, baseDir_);
    } else if (call == "frames") {
        // Comes on top of the one already counted for the step itself, so a frames step of 30
        // calls adds 31 to the total.
        calls += checkFramesStep(step, where, baseDir_);
    }
    // The count of a frames step is worked out from its range, not by walking it, so a huge range
    // is refused at once and before any call runs.
    if (calls > kMaxScenarioCalls) {
        throw HostError(fmt::format("{}: the scenario comes to more than {} calls", where,
                                    kMaxScenarioCalls));
    }
}

// Plays the steps in file order and stops at the first error. Records of the calls made before it
// have already been added to the trace by then. The observer is optional and is told of each
// record right after the trace has it.
void Scenario::run(Session& session, TraceWriter& trace,
                   const std::function<void(const Json&)>& observe) const {
    const Json& steps = root_["steps"];
    auto emit = [&](Json record, size_t stepIndex, const Json& frame) {
        // Puts the step's number, counted from 1, ahead of the call's own fields, and the frame
        // number too when the call belongs to a frames step: {"step": 2, "frame": 7, ...}. The
        // record's fields are copied last, so one of the same name would replace the tag.
        Json tagged = Json::object();
        tagged["step"] = stepIndex + 1;
        if (!frame.is_null()) {
            tagged["frame"] = frame;
        }
        for (auto it = record.begin(); it != record.end(); ++it) {
            tagged[it.key()] = it.value();
        }
        trace.add(tagged);
        if (observe) {
            // Parsed back from the line the trace just stored, so the observer sees what the trace
            // holds and not the record before it was written.
            observe(Json::parse(trace.lines().back()));
        }
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        const Json& step = steps[i];
        const std::string name = name_ + ": " + stepName(i, step);
        const std::string where = fmt::format("{}: $.steps[{}]", name, i);
        const std::string call = step["call"].get<std::string>();
        // Binds this step's index, so the helpers for footer and frames steps only have to supply
        // a record and its frame.
        const StepRun run{session, baseDir_, where, [&](Json record, const Json& frame) {
                              emit(std::move(record), i, frame);
                          }};
        try {
            if (call == "property") {
                const std::string key = step["key"].get<std::string>();
                const std::string value = step["value"].get<std::string>();
                session.setProperty(key, value);
                // Setting a property goes to the session and not to a plug-in, so its record is
                // put together here in the same call, in and out form, with nothing in "out".
                Json record = Json::object();
                record["call"] = "property";
                record["in"] = {{"key", key}, {"value", value}};
                record["out"] = Json::object();
                emit(record, i, nullptr);
            } else if (call == "mode") {
                emit(callModeSwitch(session.plugin(step["sensor"].get<std::string>()),
                                    static_cast<uint8_t>(uintField(step, "mode", 255, where))),
                     i, nullptr);
            } else if (call == "exposure") {
                emit(callExposure(session.plugin(step["sensor"].get<std::string>()),
                                  exposureInput(step, baseDir_, where)),
                     i, nullptr);
            } else if (call == "wb") {
                const std::array<float, 3> g = whiteBalanceGains(step, where);
                emit(callWhiteBalance(session.plugin(step["sensor"].get<std::string>()), g[0], g[1],
                                      g[2]),
                     i, nullptr);
            } else if (call == "iso") {
                emit(callSensitivity(session.plugin(step["sensor"].get<std::string>()),
                                     f32Field(step, "value", where),
                                     s32FieldOr(step, "override", -1, where)),
                     i, nullptr);
            } else if (call == "tone-curve") {
                emit(callToneCurve(session.plugin(step["sensor"].get<std::string>()),
                                   s32Field(step, "ratio", where), s32Field(step, "level", where),
                                   toneCurveParams(step, where)),
                     i, nullptr);
            } else if (call == "footer") {
                runFooterStep(step, run);
            } else if (call == "frames") {
                runFramesStep(step, run);
            }
        } catch (const RunnerStopped&) {
            throw;  // names its library already
        } catch (const HostError& e) {
            // Name the step in front of what went wrong, once.
            const std::string message = e.what();
            // The same test as in check: errors raised with this step's place in front pass
            // unchanged, while those from a call or a file get the step's name first and keep
            // their exit code.
            if (message.rfind(name_, 0) == 0) {
                throw;
            }
            throw HostError(name + ": " + message, e.exitCode());
        }
    }
}

}  // namespace sensorhost
