// SPDX-License-Identifier: Apache-2.0
// A capture session's per-frame table as JSON, CSV and NumPy arrays, all from one column list.
#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "host/capture/capture_session.h"
#include "host/footer/thumb_text.h"

namespace sensorhost {

namespace {

constexpr size_t kPlaneSamples = kThumbColumns * kThumbLines;

double boolOr(const Json& section, const char* key) {
    return !section.is_null() && section.value(key, false) ? 1 : 0;
}

double sectionCount(const CaptureFrame& f, const char* section, const char* key) {
    if (f.header.is_null() || !f.header[section]["present"].get<bool>()) {
        return 0;
    }
    return f.header[section][key].get<double>();
}

double slotDescriptor(const CaptureFrame& f, size_t slot) {
    if (!f.slots.is_array() || slot >= f.slots.size() || f.slots[slot]["descriptor"].is_null()) {
        return -1;
    }
    return f.slots[slot]["descriptor"].get<double>();
}

double validDescriptors(const CaptureFrame& f) {
    if (f.header.is_null() || !f.header["primary"]["present"].get<bool>()) {
        return 0;
    }
    double n = 0;
    for (const Json& d : f.header["primary"]["descriptors"]) {
        n += d["valid"].get<bool>() ? 1 : 0;
    }
    return n;
}

// The table's numeric columns, in order; the label is the one text column, after the frame.
struct Column {
    std::string name;
    NpyType type;
    std::function<double(const CaptureFrame&)> value;
};

std::vector<Column> columns() {
    std::vector<Column> c = {
            {"modeFromName", NpyType::kI32, [](const CaptureFrame& f) { return f.nameMode; }},
            {"modeParsed", NpyType::kI32, [](const CaptureFrame& f) { return f.parsedMode; }},
            {"hasFull", NpyType::kBool,
             [](const CaptureFrame& f) { return f.fullPath.empty() ? 0 : 1; }},
            {"hasThumb", NpyType::kBool,
             [](const CaptureFrame& f) { return f.thumbPath.empty() ? 0 : 1; }},
            {"primaryPresent", NpyType::kBool,
             [](const CaptureFrame& f) {
                 return f.header.is_null() ? 0 : boolOr(f.header["primary"], "present");
             }},
            {"secondaryPresent", NpyType::kBool,
             [](const CaptureFrame& f) {
                 return f.header.is_null() ? 0 : boolOr(f.header["secondary"], "present");
             }},
            {"thumbPresent", NpyType::kBool,
             [](const CaptureFrame& f) {
                 return f.header.is_null() ? 0 : boolOr(f.header["thumb"], "present");
             }},
            {"validDescriptors", NpyType::kU8, validDescriptors},
            {"slot0Descriptor", NpyType::kI32,
             [](const CaptureFrame& f) { return slotDescriptor(f, 0); }},
            {"slot1Descriptor", NpyType::kI32,
             [](const CaptureFrame& f) { return slotDescriptor(f, 1); }},
            {"slot2Descriptor", NpyType::kI32,
             [](const CaptureFrame& f) { return slotDescriptor(f, 2); }},
            {"primaryBlockCount", NpyType::kU32,
             [](const CaptureFrame& f) { return sectionCount(f, "primary", "blockCount"); }},
            {"secondaryBlockCount", NpyType::kU32,
             [](const CaptureFrame& f) { return sectionCount(f, "secondary", "blockCount"); }},
            {"thumbSampleCount", NpyType::kU32,
             [](const CaptureFrame& f) { return sectionCount(f, "thumb", "sampleCount"); }},
    };
    for (size_t p = 0; p < 4; ++p) {
        auto stat = [p](double PlaneSummary::*field) {
            return [p, field](const CaptureFrame& f) { return f.summaries[p].*field; };
        };
        auto sample = [p](uint16_t PlaneSummary::*field) {
            return [p, field](const CaptureFrame& f) {
                return static_cast<double>(f.summaries[p].*field);
            };
        };
        const std::string n = fmt::format("plane{}", p);
        c.push_back({n + "Mean", NpyType::kF64, stat(&PlaneSummary::mean)});
        c.push_back({n + "Min", NpyType::kU16, sample(&PlaneSummary::min)});
        c.push_back({n + "Max", NpyType::kU16, sample(&PlaneSummary::max)});
        c.push_back({n + "P1", NpyType::kU16, sample(&PlaneSummary::p1)});
        c.push_back({n + "P50", NpyType::kU16, sample(&PlaneSummary::p50)});
        c.push_back({n + "P99", NpyType::kU16, sample(&PlaneSummary::p99)});
        c.push_back({n + "Saturated", NpyType::kF64, stat(&PlaneSummary::saturated)});
    }
    c.push_back({"anomalies", NpyType::kU32,
                 [](const CaptureFrame& f) { return static_cast<double>(f.anomalies); }});
    return c;
}

Json summaryJson(const CaptureFrame& f, size_t p) {
    if (!f.hasPlanes) {
        return Json();
    }
    const PlaneSummary& s = f.summaries[p];
    return {{"mean", s.mean},
            {"min", s.min},
            {"max", s.max},
            {"p1", s.p1},
            {"p50", s.p50},
            {"p99", s.p99},
            {"saturated", s.saturated}};
}

Json orNull(const std::string& s) {
    return s.empty() ? Json() : Json(s);
}

Json modeJson(int mode) {
    return mode < 0 ? Json() : Json(mode);
}

}  // namespace

Json captureJson(const CaptureDecode& decode) {
    Json out = Json::object();
    out["inputs"] = decode.inputs;
    out["frames"] = Json::array();
    for (const CaptureFrame& f : decode.frames) {
        Json j = Json::object();
        j["frame"] = f.frame;
        j["label"] = orNull(f.label);
        j["modeFromName"] = modeJson(f.nameMode);
        j["modeParsed"] = modeJson(f.parsedMode);
        j["full"] = orNull(f.fullPath);
        j["thumb"] = orNull(f.thumbPath);
        Json sections = Json::object();
        for (const char* s : {"primary", "secondary", "thumb"}) {
            sections[s] = f.header.is_null() ? Json() : f.header[s]["present"];
        }
        j["sections"] = sections;
        j["descriptors"] = Json::array();
        if (!f.header.is_null() && f.header["primary"]["present"].get<bool>()) {
            for (const Json& d : f.header["primary"]["descriptors"]) {
                j["descriptors"].push_back(
                        {{"index", d["index"]}, {"word", d["word"]}, {"valid", d["valid"]}});
            }
        }
        j["slots"] = f.slots.is_null() ? Json::array() : f.slots;
        auto count = [&](const char* section, const char* key) {
            return static_cast<uint32_t>(sectionCount(f, section, key));
        };
        j["blockCounts"] = {{"primary", count("primary", "blockCount")},
                            {"secondary", count("secondary", "blockCount")}};
        j["thumbSampleCount"] = count("thumb", "sampleCount");
        j["planes"] = Json::array();
        for (size_t p = 0; p < 4; ++p) {
            j["planes"].push_back(summaryJson(f, p));
        }
        j["record"] = f.record;
        j["anomalies"] = f.anomalies;
        out["frames"].push_back(j);
    }
    out["anomalies"] = Json::array();
    for (const CaptureAnomaly& a : decode.anomalies) {
        Json j = {{"frame", a.frame == 0 ? Json() : Json(a.frame)},
                  {"kind", a.kind},
                  {"file", orNull(a.file)},
                  {"message", a.message}};
        if (a.plane >= 0) {
            j["plane"] = a.plane;
            j["sample"] = a.sample;
        }
        out["anomalies"].push_back(j);
    }
    return out;
}

std::string captureCsv(const CaptureDecode& decode) {
    const std::vector<Column> cols = columns();
    std::string text = "frame,label";
    for (const Column& c : cols) {
        text += "," + c.name;
    }
    text += "\n";
    for (const CaptureFrame& f : decode.frames) {
        text += fmt::format("{},{}", f.frame, f.label);
        for (const Column& c : cols) {
            const double v = c.value(f);
            text += c.type == NpyType::kF64 ? fmt::format(",{}", v) : fmt::format(",{:.0f}", v);
        }
        text += "\n";
    }
    return text;
}

std::vector<NpyArray> captureArrays(const CaptureDecode& decode) {
    const size_t n = decode.frames.size();
    NpyTable table(n);
    std::vector<double> frame;
    std::vector<std::string> label;
    for (const CaptureFrame& f : decode.frames) {
        frame.push_back(f.frame);
        label.push_back(f.label);
    }
    table.addNumbers("frame", NpyType::kU32, frame);
    table.addStrings("label", label);
    for (const Column& c : columns()) {
        std::vector<double> values;
        for (const CaptureFrame& f : decode.frames) {
            values.push_back(c.value(f));
        }
        table.addNumbers(c.name, c.type, values);
    }
    std::vector<NpyArray> arrays = {table.array("frames")};

    std::vector<uint16_t> planes(n * 4 * kPlaneSamples, 0);
    std::vector<uint16_t> thumbTable(n * kPlaneSamples, 0);
    for (size_t i = 0; i < n; ++i) {
        const CaptureFrame& f = decode.frames[i];
        for (size_t p = 0; p < 4 && f.hasPlanes; ++p) {
            std::copy(f.planes[p].begin(), f.planes[p].end(),
                      planes.begin() + static_cast<std::ptrdiff_t>((i * 4 + p) * kPlaneSamples));
        }
        if (f.buffers) {
            std::copy(f.buffers->thumbTable.begin(), f.buffers->thumbTable.end(),
                      thumbTable.begin() + static_cast<std::ptrdiff_t>(i * kPlaneSamples));
        }
    }
    arrays.push_back(npyUint16("planes", planes, {n, 4, kThumbLines, kThumbColumns}));
    arrays.push_back(npyUint16("thumbTable", thumbTable, {n, kPlaneSamples}));

    // Each slot's delivered area, as long as the longest of the run: a frame's bytes past its
    // own area are zero (its own length is blockCount x blockBytes of its record).
    auto areaBytes = [](const CaptureFrame& f, const char* section) -> size_t {
        if (!f.buffers || f.header.is_null() || !f.header[section]["present"].get<bool>()) {
            return 0;
        }
        return f.header[section]["areaBytes"].get<size_t>();
    };
    for (int slot = 0; slot < 4; ++slot) {
        const char* section = slot < 3 ? "primary" : "secondary";
        size_t width = 0;
        for (const CaptureFrame& f : decode.frames) {
            width = std::max(width, areaBytes(f, section));
        }
        std::vector<uint8_t> bytes(n * width, 0);
        for (size_t i = 0; i < n; ++i) {
            const CaptureFrame& f = decode.frames[i];
            const size_t own = areaBytes(f, section);
            if (own == 0) {
                continue;
            }
            const std::vector<uint8_t>& delivered =
                    slot < 3 ? f.buffers->primary[static_cast<size_t>(slot)] : f.buffers->secondary;
            std::copy(delivered.begin(),
                      delivered.begin() +
                              static_cast<std::ptrdiff_t>(std::min(own, delivered.size())),
                      bytes.begin() + static_cast<std::ptrdiff_t>(i * width));
        }
        arrays.push_back(npyUint8(slot < 3 ? fmt::format("primary{}", slot) : "secondary", bytes,
                                  {n, width}));
    }
    return arrays;
}

}  // namespace sensorhost
