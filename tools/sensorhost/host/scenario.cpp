// SPDX-License-Identifier: Apache-2.0
// The scenario format: steps of property changes, mode switches, exposures, white balance, tone
// curve, sensitivity, footers and frame ramps, and how each becomes host calls.
#include "host/scenario.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>

#include "host/calls.h"
#include "host/footer_synth.h"
#include "host/host_error.h"

namespace sensorhost {

namespace {

// Reads a JSON scenario, checks its steps when it is constructed, and later plays them in order
// against a session. The constructor parses the text and calls check, which goes through the steps
// with many of the field readers that run uses and drops their results, so that mistakes surface
// before the first call. run reads the fields again, makes the host calls and hands each record to
// the trace. The helpers here take a "where" text that places an error in its step, and relative
// file names start from the base directory.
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
    // An empty set stands for an unknown call, which check tests for. A new call therefore needs
    // at least one key in the table above.
    static const std::set<std::string> none;
    const auto it = keys.find(call);
    return it == keys.end() ? none : it->second;
}

// Must cope with any JSON value, because check builds the name before it knows that the step is an
// object. Such a step, or one without a text "call", is shown as "?". Index 0 is printed as step
// 1.
std::string stepName(size_t index, const Json& step) {
    std::string call = step.is_object() && step.contains("call") && step["call"].is_string()
                               ? step["call"].get<std::string>()
                               : std::string("?");
    return fmt::format("step {} ({})", index + 1, call);
}

// "call" and "comment" pass in every object checked here, nested ones included, so the allowed
// sets leave them out. Refusing the rest turns a misspelt optional field into an error; otherwise
// its default would be used silently.
void checkKeys(const Json& object, const std::set<std::string>& allowed, const std::string& where) {
    for (const auto& item : object.items()) {
        if (item.key() != "call" && item.key() != "comment" && allowed.count(item.key()) == 0) {
            throw HostError(fmt::format("{}: unknown field \"{}\"", where, item.key()));
        }
    }
}

std::string resolve(const std::string& baseDir, const std::string& file) {
    const std::filesystem::path p(file);
    return p.is_absolute() || baseDir.empty() ? file
                                              : (std::filesystem::path(baseDir) / p).string();
}

// Returns a null value when the step has no map. Text is taken as a file name and parsed from that
// file, with the path as the name for parse errors; an object is used inline.
Json loadMap(const Json& step, const std::string& baseDir, const std::string& where) {
    if (!hasField(step, "map")) {
        return nullptr;
    }
    const Json& map = step.at("map");
    if (map.is_string()) {
        const std::string path = resolve(baseDir, map.get<std::string>());
        return parseJsonText(readTextFile(path), path);
    }
    if (!map.is_object()) {
        throw HostError(where + ": \"map\" must be a file name or a map object");
    }
    return map;
}

// Shared by check and run, so both apply the same types and defaults. Only "gain" is required. A
// map file is read on each use, so check already fails on one that is absent or not valid JSON.
ExposureInput exposureInput(const Json& step, const std::string& baseDir,
                            const std::string& where) {
    ExposureInput in;
    in.gain = f32Field(step, "gain", where);
    in.gainB = f32FieldOr(step, "gainB", 0.0f, where);
    in.gainC = f32FieldOr(step, "gainC", 0.0f, where);
    in.lines = u32FieldOr(step, "lines", 1000, where);
    in.linesB = u32FieldOr(step, "linesB", hasField(step, "gainB") ? in.lines : 0, where);
    in.linesC = u32FieldOr(step, "linesC", hasField(step, "gainC") ? in.lines : 0, where);
    in.modeIndex = u32FieldOr(step, "modeIndex", 0, where);
    in.frameLength = u32FieldOr(step, "frameLength", 0, where);
    // Giving either extra gain turns HDR on by default; "hdr": false still overrides that.
    in.hdr = boolFieldOr(step, "hdr", hasField(step, "gainB") || hasField(step, "gainC"), where);
    in.snapLines = s32FieldOr(step, "snapLines", 0, where);
    in.snapLinesC = s32FieldOr(step, "snapLinesC", 0, where);
    in.requestedFrameLength = s32FieldOr(step, "requestedFrameLength", 0, where);
    in.frameLengthMode = u32FieldOr(step, "frameLengthMode", 0, where);
    in.map = loadMap(step, baseDir, where);
    return in;
}

// The gain for one frame of a ramp. From 1 to 16 over frames 0 to 100, frame 50 has t = 0.5: the
// log scale gives 1 * 16^0.5 = 4, the linear one 1 + 15 * 0.5 = 8.5. A plain number is the same
// gain for every frame and is returned without rounding.
float rampGain(const Json& gain, uint32_t frame, uint32_t first, uint32_t last,
               const std::string& where) {
    if (gain.is_number()) {
        return gain.get<float>();
    }
    if (!gain.is_object()) {
        throw HostError(where + ": \"gain\" must be a number or {\"from\", \"to\"}");
    }
    checkKeys(gain, {"from", "to", "scale", "over"}, where + " gain");
    const double from = f32Field(gain, "from", where + " gain");
    const double to = f32Field(gain, "to", where + " gain");
    // The ramp spans the step's own frames unless "over" names another span. t is not clamped, so
    // frames outside "over" carry the curve on: from 1 to 2 over [10, 20], frame 30 has t = 2 and
    // a log gain of 4.
    double a = first;
    double b = last;
    if (hasField(gain, "over")) {
        const Json& over = gain.at("over");
        if (!over.is_array() || over.size() != 2) {
            throw HostError(where + ": gain \"over\" must be [firstFrame, lastFrame]");
        }
        a = static_cast<double>(u32Value(over[0], where));
        b = static_cast<double>(u32Value(over[1], where));
    }
    const std::string scale = hasField(gain, "scale") ? stringField(gain, "scale", where) : "log";
    if (scale != "log" && scale != "linear") {
        throw HostError(where + ": gain \"scale\" must be \"log\" or \"linear\"");
    }
    // The log scale raises to / from to a power, which has no usable result for a zero or negative
    // gain. The linear scale accepts both.
    if (scale == "log" && (from <= 0.0 || to <= 0.0)) {
        throw HostError(where + ": a log gain ramp needs gains above 0");
    }
    // A span of one frame, or a reversed one, would divide by zero or run backwards; t = 0 gives
    // "from" for each of its frames.
    const double t = b > a ? (static_cast<double>(frame) - a) / (b - a) : 0.0;
    // Gains are what a host's exposure control would ask for: rounded to 1/1000.
    const double g = scale == "log" ? from * std::pow(to / from, t) : from + (to - from) * t;
    return static_cast<float>(std::round(g * 1000.0) / 1000.0);
}

}  // namespace

Scenario::Scenario(const std::string& text, const std::string& name, const std::string& baseDir)
    : root_(parseJsonText(text, name)), name_(name), baseDir_(baseDir) {
    // stepCount, check and run look up "steps" in a const object without testing for it, so they
    // depend on this check.
    if (!root_.is_object() || !root_.contains("steps") || !root_["steps"].is_array()) {
        throw HostError(name_ + ": a scenario is an object with a \"steps\" array");
    }
    for (const auto& item : root_.items()) {
        if (item.key() != "description" && item.key() != "steps" && item.key() != "comment") {
            throw HostError(fmt::format("{}: unknown top-level field \"{}\"", name_, item.key()));
        }
    }
    if (hasField(root_, "description")) {
        description_ = stringField(root_, "description", name_);
    }
    // Comes last because check uses root_, name_ and baseDir_. A Scenario that exists has
    // therefore passed it.
    check();
}

// The file's own directory becomes the base, so maps and footers named in a scenario are found
// beside it, whatever the current directory is.
Scenario Scenario::fromFile(const std::string& path) {
    return Scenario(readTextFile(path), path, std::filesystem::path(path).parent_path().string());
}

size_t Scenario::stepCount() const {
    return root_["steps"].size();
}

void Scenario::check() const {
    const Json& steps = root_["steps"];
    for (size_t i = 0; i < steps.size(); ++i) {
        const Json& step = steps[i];
        const std::string where = name_ + ": " + stepName(i, step);
        if (!step.is_object()) {
            throw HostError(where + ": a step is a JSON object");
        }
        const std::string call = stringField(step, "call", where);
        if (allowedKeys(call).empty()) {
            throw HostError(
                    fmt::format("{}: unknown call \"{}\" (property, mode, exposure, wb, "
                                "iso, tone-curve, footer, frames)",
                                where, call));
        }
        checkKeys(step, allowedKeys(call), where);
        if (call == "property") {
            stringField(step, "key", where);
            stringField(step, "value", where);
        } else if (call == "mode") {
            stringField(step, "sensor", where);
            // run narrows this number to uint8_t without another test; 256 would become mode 0
            // there.
            if (u32Field(step, "mode", where) > 255) {
                throw HostError(where + ": \"mode\" is one byte (0 to 255)");
            }
        } else if (call == "exposure") {
            stringField(step, "sensor", where);
            // Called for its errors alone; run builds the input again.
            exposureInput(step, baseDir_, where);
        } else if (call == "wb") {
            stringField(step, "sensor", where);
            if (!hasField(step, "gains") || !step["gains"].is_array() ||
                step["gains"].size() != 3) {
                throw HostError(where + ": \"gains\" must be three numbers");
            }
            for (const Json& g : step["gains"]) {
                f32Value(g, where + ": gains");
            }
        } else if (call == "iso") {
            stringField(step, "sensor", where);
            f32Field(step, "value", where);
            s32FieldOr(step, "override", -1, where);
        } else if (call == "tone-curve") {
            stringField(step, "sensor", where);
            s32Field(step, "ratio", where);
            s32Field(step, "level", where);
            if (hasField(step, "params") &&
                (!step["params"].is_array() || step["params"].size() != 3)) {
                throw HostError(where + ": \"params\" must be three 16-bit numbers");
            }
        } else if (call == "footer") {
            // Equality catches both wrong cases at once: neither field given, or both.
            if (hasField(step, "file") == hasField(step, "generate")) {
                throw HostError(where + ": give either \"file\" or \"generate\"");
            }
            if (hasField(step, "generate")) {
                // A trial synthesis, whose bytes are dropped, finds faults in the description now.
                synthesizeFooter(step["generate"], where + " generate");
            } else {
                const std::string path = resolve(baseDir_, stringField(step, "file", where));
                // Only the existence of the file is tested; its bytes are read when the step runs.
                if (!std::filesystem::exists(path)) {
                    throw HostError(where + ": footer file " + path + " does not exist");
                }
            }
        } else if (call == "frames") {
            const uint32_t first = u32Field(step, "first", where);
            const uint32_t last = u32Field(step, "last", where);
            // The upper limit also lets the frame loop in run end: its uint32_t counter could
            // never pass a last frame of UINT32_MAX.
            if (last < first || last > 0xFFFF) {
                throw HostError(where + ": frames need first <= last <= 65535");
            }
            if (!hasField(step, "gain")) {
                throw HostError(where + ": missing \"gain\"");
            }
            // One evaluation at the first frame is enough to check the form of the gain, its keys,
            // its scale and its span, since none of these depends on the frame.
            rampGain(step["gain"], first, first, last, where);
            if (!hasField(step, "exposures") || !step["exposures"].is_array()) {
                throw HostError(where + ": \"exposures\" must be an array");
            }
            for (const Json& e : step["exposures"]) {
                checkKeys(e,
                          {"sensor", "hdr", "ratioB", "ratioC", "linesB", "linesC", "modeIndex",
                           "iso", "map"},
                          where + " exposures");
                stringField(e, "sensor", where + " exposures");
            }
            if (hasField(step, "footer")) {
                checkKeys(step["footer"], {"sensor", "generate"}, where + " footer");
                // value returns a copy, so setting the frame number leaves the scenario untouched.
                // It replaces any "frameNumber" in the description, as run does for each frame.
                Json d = step["footer"].value("generate", Json::object());
                d["frameNumber"] = first;
                synthesizeFooter(d, where + " footer");
            }
        }
    }
}

// Plays the steps in order on one session, so what an earlier step sets up in it is there for the
// later ones. Each call's record goes through emit before the next call is made. An error stops
// the run, and the records added until then stay in the trace.
void Scenario::run(Session& session, TraceWriter& trace,
                   const std::function<void(const Json&)>& observe) const {
    const Json& steps = root_["steps"];
    // Tags a record with its step, counted from 1, and with the frame number if there is one;
    // single calls pass null for it. The observer gets the line the trace just stored, parsed
    // back, and so sees the values as written and not the record in memory.
    auto emit = [&](Json record, size_t stepIndex, const Json& frame) {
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
            observe(Json::parse(trace.lines().back()));
        }
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        const Json& step = steps[i];
        const std::string where = name_ + ": " + stepName(i, step);
        const std::string call = step["call"].get<std::string>();
        try {
            if (call == "property") {
                const std::string key = step["key"].get<std::string>();
                const std::string value = step["value"].get<std::string>();
                session.setProperty(key, value);
                // A property change has no call function to return a record, so one of the same
                // kind is put together here with an empty "out".
                Json record = Json::object();
                record["call"] = "property";
                record["in"] = {{"key", key}, {"value", value}};
                record["out"] = Json::object();
                emit(record, i, nullptr);
            } else if (call == "mode") {
                emit(callModeSwitch(session.plugin(step["sensor"].get<std::string>()),
                                    static_cast<uint8_t>(u32Field(step, "mode", where))),
                     i, nullptr);
            } else if (call == "exposure") {
                emit(callExposure(session.plugin(step["sensor"].get<std::string>()),
                                  exposureInput(step, baseDir_, where)),
                     i, nullptr);
            } else if (call == "wb") {
                const Json& g = step["gains"];
                emit(callWhiteBalance(session.plugin(step["sensor"].get<std::string>()),
                                      f32Value(g[0], where), f32Value(g[1], where),
                                      f32Value(g[2], where)),
                     i, nullptr);
            } else if (call == "iso") {
                emit(callSensitivity(session.plugin(step["sensor"].get<std::string>()),
                                     f32Field(step, "value", where),
                                     s32FieldOr(step, "override", -1, where)),
                     i, nullptr);
            } else if (call == "tone-curve") {
                // Without "params" the call is made with three zeros.
                std::array<uint16_t, 3> params = {0, 0, 0};
                if (hasField(step, "params")) {
                    for (size_t k = 0; k < 3; ++k) {
                        params[k] = static_cast<uint16_t>(u32Value(step["params"][k], where));
                    }
                }
                emit(callToneCurve(session.plugin(step["sensor"].get<std::string>()),
                                   s32Field(step, "ratio", where), s32Field(step, "level", where),
                                   params),
                     i, nullptr);
            } else if (call == "footer") {
                FooterInput input;
                if (hasField(step, "generate")) {
                    input.bytes = synthesizeFooter(step["generate"], where);
                    input.source = "generated";
                } else {
                    const std::string file = step["file"].get<std::string>();
                    const std::string text = readTextFile(resolve(baseDir_, file));
                    input.bytes.assign(text.begin(), text.end());
                    // The record names the file as the scenario wrote it, not the resolved path,
                    // so it does not vary with the base directory.
                    input.source = file;
                }
                input.statsType = s32FieldOr(step, "statsType", 2, where);
                input.statsSubType = s32FieldOr(step, "statsSubType", 15, where);
                // "sensor" is optional for a footer, unlike for the other single plug-in calls,
                // and falls back to the same name as the footers of a frame ramp.
                const std::string sensor =
                        hasField(step, "sensor") ? stringField(step, "sensor", where) : "varnik";
                emit(callStatsParse(session.plugin(sensor), input), i, nullptr);
            } else if (call == "frames") {
                const uint32_t first = u32Field(step, "first", where);
                const uint32_t last = u32Field(step, "last", where);
                const uint32_t lines = u32FieldOr(step, "lines", 1000, where);
                // Within a frame the exposures come first, in the order of the array, and the
                // footer last. All exposures of a frame share one base gain and line count.
                for (uint32_t frame = first; frame <= last; ++frame) {
                    const float gain = rampGain(step["gain"], frame, first, last, where);
                    for (const Json& e : step["exposures"]) {
                        const std::string sensor = e["sensor"].get<std::string>();
                        ExposureInput in;
                        in.gain = gain;
                        in.lines = lines;
                        in.modeIndex = u32FieldOr(e, "modeIndex", 0, where);
                        in.hdr = boolFieldOr(e, "hdr", false, where);
                        // Outside HDR the ratios and the B and C lines are ignored, and those
                        // fields keep the defaults of ExposureInput. In HDR a base gain of 8 with
                        // the default ratios gives 2 for B and 0.5 for C.
                        if (in.hdr) {
                            in.gainB = gain * f32FieldOr(e, "ratioB", 0.25f, where);
                            in.gainC = gain * f32FieldOr(e, "ratioC", 0.0625f, where);
                            in.linesB = u32FieldOr(e, "linesB", lines, where);
                            in.linesC = u32FieldOr(e, "linesC", lines, where);
                        }
                        in.map = loadMap(e, baseDir_, where);
                        emit(callExposure(session.plugin(sensor), in), i, frame);
                        // With "iso" true, the sensitivity call follows its exposure directly and
                        // carries the same frame number. A gain of 4 asks for 400, with -1 as the
                        // override.
                        if (boolFieldOr(e, "iso", false, where)) {
                            // The frame's sensitivity: ISO 100 at unity gain.
                            emit(callSensitivity(session.plugin(sensor), 100.0f * gain, -1), i,
                                 frame);
                        }
                    }
                    if (hasField(step, "footer")) {
                        const Json& f = step["footer"];
                        // The frame number is written into a fresh copy for each frame, so the
                        // footers of a ramp differ even when the description is the same. The
                        // stats types are left at the defaults of FooterInput.
                        Json d = f.value("generate", Json::object());
                        d["frameNumber"] = frame;
                        FooterInput input;
                        input.bytes = synthesizeFooter(d, where);
                        input.source = "generated";
                        const std::string sensor =
                                hasField(f, "sensor") ? stringField(f, "sensor", where) : "varnik";
                        emit(callStatsParse(session.plugin(sensor), input), i, frame);
                    }
                }
            }
        } catch (const HostError& e) {
            // Name the step in front of what went wrong, once.
            const std::string message = e.what();
            // A message that already starts with the scenario's name was built from "where" and
            // goes on unchanged. Others, such as those from the session or a runner, get the step
            // put in front and keep their exit code.
            if (message.rfind(name_, 0) == 0) {
                throw;
            }
            throw HostError(where + ": " + message, e.exitCode());
        }
    }
}

}  // namespace sensorhost
