// SPDX-License-Identifier: Apache-2.0
// Traces, simulation lines and dump directories read into per-frame runs.
#include "host/trace/frame_series.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include "host/capture/capture_session.h"
#include "host/catalog/catalog.h"
#include "host/io/host_error.h"
#include "host/io/input_file.h"
#include "host/io/json_values.h"
#include "host/trace/trace.h"

namespace sensorhost {

namespace fs = std::filesystem;

namespace {

// A number as a trace or a simulation writes it: plain, or a {"f32", "bits"} float (its bits
// are exact). Null, missing or anything else is NaN.
double numberAt(const Json& object, std::initializer_list<const char*> path) {
    const Json* v = &object;
    for (const char* key : path) {
        if (!v->is_object() || !v->contains(key)) {
            return NAN;
        }
        v = &(*v)[key];
    }
    if (v->is_number()) {
        return v->get<double>();
    }
    if (v->is_object() && v->contains("bits") && (*v)["bits"].is_string()) {
        return floatFromBits(static_cast<uint32_t>(
                std::strtoul((*v)["bits"].get<std::string>().c_str(), nullptr, 16)));
    }
    return NAN;
}

// Spans of consecutive points whose flag is set, each point covering half the step to its
// neighbours.
std::vector<std::pair<double, double>> spansOf(const std::vector<double>& xs,
                                               const std::vector<bool>& set) {
    std::vector<std::pair<double, double>> spans;
    for (size_t i = 0; i < xs.size(); ++i) {
        if (!set[i]) {
            continue;
        }
        const double before = i > 0 ? (xs[i] - xs[i - 1]) / 2
                                    : (i + 1 < xs.size() ? (xs[i + 1] - xs[i]) / 2 : 0.5);
        const double after = i + 1 < xs.size() ? (xs[i + 1] - xs[i]) / 2 : before;
        const double lo = xs[i] - before;
        const double hi = xs[i] + after;
        if (!spans.empty() && spans.back().second >= lo - 1e-9) {
            spans.back().second = hi;
        } else {
            spans.emplace_back(lo, hi);
        }
    }
    return spans;
}

// A line of a trace or a simulation's output, with its number for messages.
struct NumberedLine {
    size_t number = 0;
    Json json;
};

std::vector<NumberedLine> jsonLines(const std::string& path) {
    const std::string text = readInputFile(path, kPlotInputFile);
    std::vector<NumberedLine> lines;
    std::istringstream in(text);
    std::string line;
    size_t number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.find_first_not_of(" \t\r") == std::string::npos) {
            continue;
        }
        Json j = parseJsonText(line, fmt::format("{}: line {}", path, number));
        if (!j.is_object()) {
            throw HostError(fmt::format("{}: line {}: not a JSON object", path, number));
        }
        lines.push_back({number, std::move(j)});
    }
    return lines;
}

// The "call" of a trace line, "" when it has none; a call that is not a string is refused.
std::string callOf(const Json& r, const std::string& where) {
    const Json* call = optionalField(r, "call", JsonKind::kString, where);
    return call != nullptr ? call->get<std::string>() : std::string();
}

// A trace's run of one sensor as it is read: its points by x, and which are 3HDR frames.
struct RunBuilder {
    FrameRun run;
    std::map<double, FramePoint> points;
    std::map<double, bool> hdr;
};

// Over frames when every exposure names its frame (the demo's ramps), else over scenario steps.
bool overFrames(const std::string& path, const std::vector<NumberedLine>& lines) {
    bool frames = false;
    bool unframed = false;
    for (const NumberedLine& l : lines) {
        if (callOf(l.json, fmt::format("{}:{}", path, l.number)) == "exposure") {
            (l.json.contains("frame") ? frames : unframed) = true;
        }
    }
    return frames && !unframed;
}

// An exposure line's result into its point; whether the call asked for 3HDR.
bool readExposure(const Json& r, const std::string& where, FramePoint& p) {
    const Json& out = requiredField(r, "out", JsonKind::kObject, where);
    const Json& calculate = requiredField(out, "calculate", JsonKind::kObject, where + ": out");
    const Json& res =
            requiredField(calculate, "result", JsonKind::kObject, where + ": out.calculate");
    const Json& in = requiredField(r, "in", JsonKind::kObject, where);
    const Json* hdr = optionalField(in, "hdr", JsonKind::kBool, where + ": in");
    p.analogGain = numberAt(res, {"analogRealGain"});
    p.digitalGain = numberAt(res, {"digitalRealGain"});
    p.ispGain = numberAt(res, {"ispDigitalGain"});
    p.lines = numberAt(res, {"lineCount"});
    p.linesB = numberAt(res, {"lineCountB"});
    p.linesC = numberAt(res, {"lineCountC"});
    p.analogCode = numberAt(res, {"analogGainCode"});
    p.digitalCode = numberAt(res, {"digitalGainCode"});
    return hdr != nullptr && hdr->get<bool>();
}

// The points in order of x, and the spans of 3HDR frames among them.
FrameRun finishRun(RunBuilder& b) {
    std::vector<double> xs;
    std::vector<bool> hdr;
    for (const auto& [x, p] : b.points) {
        b.run.points.push_back(p);
        xs.push_back(x);
        const auto it = b.hdr.find(x);
        hdr.push_back(it != b.hdr.end() && it->second);
    }
    b.run.hdrSpans = spansOf(xs, hdr);
    return std::move(b.run);
}

std::vector<FrameRun> traceRuns(const std::string& path, const std::vector<NumberedLine>& lines) {
    std::map<std::string, RunBuilder> bySensor;
    std::vector<std::string> order;
    const bool frames = overFrames(path, lines);
    // A mode switch between frames is marked half a frame after the last one.
    double lastFrame = 0;
    const std::string name = fs::path(path).filename().string();
    for (const NumberedLine& l : lines) {
        const Json& r = l.json;
        const std::string where = fmt::format("{}:{}", path, l.number);
        if (isProvenanceLine(r) || !r.contains("sensor")) {
            continue;
        }
        const std::string sensor = requiredField(r, "sensor", JsonKind::kString, where);
        const double x = numberAt(r, {frames ? "frame" : "step"});
        const std::string call = callOf(r, where);
        const bool modeCall = call == "mode";
        if (std::isnan(x) && !(frames && modeCall)) {
            continue;
        }
        lastFrame = std::isnan(x) ? lastFrame : x;
        if (bySensor.count(sensor) == 0) {
            order.push_back(sensor);
            bySensor[sensor].run.name = name + " " + sensor;
            bySensor[sensor].run.xLabel = frames ? "frame" : "step";
        }
        RunBuilder& b = bySensor[sensor];
        if (modeCall) {
            b.run.modeSwitches.push_back(std::isnan(x) ? lastFrame + 0.5 : x);
            continue;
        }
        FramePoint& p = b.points[x];
        p.x = x;
        if (call == "exposure") {
            b.hdr[x] = readExposure(r, where, p);
        } else if (call == "iso") {
            p.iso = numberAt(r, {"out", "iso"});
        }
    }
    std::vector<FrameRun> runs;
    for (const std::string& sensor : order) {
        runs.push_back(finishRun(bySensor[sensor]));
    }
    return runs;
}

FrameRun simulationRun(const std::string& path, const std::vector<NumberedLine>& lines) {
    SimulationRunReader reader(fs::path(path).filename().string());
    for (const NumberedLine& l : lines) {
        reader.add(l.json);
    }
    return reader.run();
}

FrameRun captureRun(const std::string& dir, Session& session) {
    CaptureDecodeOptions options;
    options.keepArrays = false;  // the plot needs the table only
    const CaptureDecode decode = decodeCaptures(session, {dir}, options);
    FrameRun run;
    run.name = fs::path(dir).lexically_normal().parent_path().filename().string() + "/" +
               fs::path(dir).lexically_normal().filename().string();
    std::vector<double> xs;
    std::vector<bool> hdr;
    for (const CaptureFrame& f : decode.frames) {
        FramePoint p;
        p.x = f.frame;
        if (f.hasPlanes) {
            p.thumbMean = f.summaries[0].mean;
            p.thumbP1 = f.summaries[0].p1;
            p.thumbP50 = f.summaries[0].p50;
            p.thumbP99 = f.summaries[0].p99;
        }
        if (!run.points.empty() && hdr.back() != (f.nameMode == 2)) {
            run.modeSwitches.push_back((xs.back() + p.x) / 2);
        }
        run.points.push_back(p);
        xs.push_back(p.x);
        hdr.push_back(f.nameMode == 2);
    }
    run.hdrSpans = spansOf(xs, hdr);
    return run;
}

}  // namespace

SimulationRunReader::SimulationRunReader(std::string name)
    : hdrMode_(defaultSensor().hdrSensorMode()) {
    run_.name = std::move(name);
}

void SimulationRunReader::add(const Json& r) {
    // The mode that is 3HDR is the sensor's: the closing build line names the sensor that ran
    // (lines without it are taken as the default sensor's).
    if (r.is_object() && r.contains("build") && r["build"].is_object() &&
        r["build"].contains("libraries") && r["build"]["libraries"].is_array()) {
        for (const Json& library : r["build"]["libraries"]) {
            if (library.is_object() && library.contains("sensor") &&
                library["sensor"].is_string()) {
                const SensorInfo* sensor = findSensor(library["sensor"].get<std::string>());
                hdrMode_ = sensor != nullptr ? sensor->hdrSensorMode() : std::nullopt;
            }
        }
    }
    const double x = numberAt(r, {"frame"});
    if (std::isnan(x)) {
        return;
    }
    FramePoint p;
    p.x = x;
    p.analogGain = numberAt(r, {"realised", "analogGain"});
    p.digitalGain = numberAt(r, {"realised", "digitalGain"});
    p.ispGain = numberAt(r, {"realised", "ispDigitalGain"});
    p.lines = numberAt(r, {"realised", "lines"});
    p.linesB = numberAt(r, {"realised", "linesB"});
    p.linesC = numberAt(r, {"realised", "linesC"});
    p.analogCode = numberAt(r, {"codes", "analogGainCode"});
    p.digitalCode = numberAt(r, {"codes", "digitalGainCode"});
    p.iso = numberAt(r, {"iso"});
    p.sceneLevel = numberAt(r, {"sceneLevel"});
    p.targetLevel = numberAt(r, {"targetLevel"});
    p.measuredLevel = numberAt(r, {"measuredLevel"});
    const double mode = numberAt(r, {"mode"});
    if (!std::isnan(lastMode_) && !std::isnan(mode) && mode != lastMode_) {
        run_.modeSwitches.push_back(x);
    }
    lastMode_ = std::isnan(mode) ? lastMode_ : mode;
    run_.points.push_back(p);
    modes_.push_back(mode);
}

FrameRun SimulationRunReader::run() const {
    FrameRun run = run_;
    std::vector<double> xs;
    std::vector<bool> hdr;
    for (size_t i = 0; i < run.points.size(); ++i) {
        xs.push_back(run.points[i].x);
        hdr.push_back(hdrMode_ && modes_[i] == *hdrMode_);
    }
    run.hdrSpans = spansOf(xs, hdr);
    return run;
}

std::vector<FrameRun> readFrameRuns(const std::string& input, Session& session) {
    std::error_code error;
    if (fs::is_directory(input, error)) {
        return {captureRun(input, session)};
    }
    const std::vector<NumberedLine> lines = jsonLines(input);
    for (const NumberedLine& l : lines) {
        if (l.json.contains("call")) {
            try {
                return traceRuns(input, lines);
            } catch (const HostError& e) {
                // A field the trace lacks is the file's fault, not the command line's.
                throw HostError(e.what(), e.exitCode()).withPath(input);
            }
        }
        if (l.json.contains("realised")) {
            return {simulationRun(input, lines)};
        }
    }
    throw HostError(input +
                    ": neither a trace (records with \"call\") nor a simulation's per-frame lines "
                    "(records with \"realised\")");
}

}  // namespace sensorhost
