// SPDX-License-Identifier: Apache-2.0
// A capture session's per-frame table as JSON, CSV and NumPy arrays, all from one column list.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <ostream>

#include "host/capture/capture_session.h"
#include "host/footer/thumb_text.h"
#include "host/io/host_error.h"

namespace sensorhost {

namespace {

// The number of samples in one plane. The exporter sizes its rows with it, and finishFrame pads
// each stored plane and thumb table to the same columns times lines, so the two must stay equal.
constexpr size_t kPlaneSamples = kThumbColumns * kThumbLines;

// Gives 0 for a null section or a missing key. The null test comes first because value() throws on
// JSON that is not an object.
double boolOr(const Json& section, const char* key) {
    return !section.is_null() && section.value(key, false) ? 1 : 0;
}

// A count from a header section, or 0 when the frame has no decoded header or the section is
// absent. The const operator[] needs a key that exists, so ask only for keys that tableHeader
// keeps.
double sectionCount(const CaptureFrame& f, const char* section, const char* key) {
    const Json header = f.header();
    if (header.is_null() || !header[section]["present"].get<bool>()) {
        return 0;
    }
    return header[section][key].get<double>();
}

// The descriptor that feeds a slot. It is -1 when the slots were not decoded, the list is too
// short or the slot has none, which is why the slot columns are signed.
double slotDescriptor(const CaptureFrame& f, size_t slot) {
    const Json slots = f.slots();
    if (!slots.is_array() || slot >= slots.size() || slots[slot]["descriptor"].is_null()) {
        return -1;
    }
    return slots[slot]["descriptor"].get<double>();
}

// Counts the descriptors marked valid in the primary section. A frame without a header or a
// primary section counts 0, the same as one whose descriptors are all invalid.
double validDescriptors(const CaptureFrame& f) {
    const Json header = f.header();
    if (header.is_null() || !header["primary"]["present"].get<bool>()) {
        return 0;
    }
    double n = 0;
    for (const Json& d : header["primary"]["descriptors"]) {
        n += d["valid"].get<bool>() ? 1 : 0;
    }
    return n;
}

// The table's numeric columns, in order; the label is the one text column, after the frame.
struct Column {
    std::string name;
    NpyType type;
    // Every value passes through a double, which holds any 32-bit integer exactly. The column's
    // type then decides how it is printed or packed.
    std::function<double(const CaptureFrame&)> value;
};

// Both captureCsv and frameTable walk this list, so a column added, renamed or moved here changes
// the CSV and the NumPy table together. The JSON is built apart from it, in frameJson.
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
                 const Json header = f.header();
                 return header.is_null() ? 0 : boolOr(header["primary"], "present");
             }},
            {"secondaryPresent", NpyType::kBool,
             [](const CaptureFrame& f) {
                 const Json header = f.header();
                 return header.is_null() ? 0 : boolOr(header["secondary"], "present");
             }},
            {"thumbPresent", NpyType::kBool,
             [](const CaptureFrame& f) {
                 const Json header = f.header();
                 return header.is_null() ? 0 : boolOr(header["thumb"], "present");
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
        // The inner lambda copies the plane index and the member pointer, because it is kept in
        // the column and called long after this loop turn has ended. A second helper is needed for
        // the uint16_t fields, whose member pointers have another type.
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

// Null marks a frame whose planes were never decoded, so that a reader of the JSON can tell it
// from a plane of real zeros. The CSV and NumPy columns carry no such mark.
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

// A negative mode means that none is known and becomes null, while 0 is a real mode (the one 2x2
// names) and is kept.
Json modeJson(int mode) {
    return mode < 0 ? Json() : Json(mode);
}

}  // namespace

namespace {

// One frame's entry. It also works for a frame whose dumps could not be read: the keys are all
// there, with nulls, zeros or empty arrays in place of what was not decoded.
Json frameJson(const CaptureFrame& f) {
    Json j = Json::object();
    j["frame"] = f.frame;
    j["label"] = orNull(f.label);
    j["modeFromName"] = modeJson(f.nameMode);
    j["modeParsed"] = modeJson(f.parsedMode);
    j["full"] = orNull(f.fullPath);
    j["thumb"] = orNull(f.thumbPath);
    const Json header = f.header();
    Json sections = Json::object();
    // Null says that no header was decoded; false says that the header was read and the section is
    // not in it.
    for (const char* s : {"primary", "secondary", "thumb"}) {
        sections[s] = header.is_null() ? Json() : header[s]["present"];
    }
    j["sections"] = sections;
    j["descriptors"] = Json::array();
    if (!header.is_null() && header["primary"]["present"].get<bool>()) {
        for (const Json& d : header["primary"]["descriptors"]) {
            j["descriptors"].push_back(
                    {{"index", d["index"]}, {"word", d["word"]}, {"valid", d["valid"]}});
        }
    }
    const Json slots = f.slots();
    // An undecoded slot list becomes an empty array, so the key holds an array either way.
    j["slots"] = slots.is_null() ? Json::array() : slots;
    // The cast back to an integer keeps the JSON whole: a double of 12 would be written as 12.0.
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
    j["record"] = f.record();
    j["anomalies"] = f.anomalies;
    return j;
}

Json anomalyJson(const CaptureAnomaly& a) {
    // Frame 0 is the mark of an anomaly that belongs to no frame, such as an empty directory, and
    // is written as null.
    Json j = {{"frame", a.frame == 0 ? Json() : Json(a.frame)},
              {"kind", a.kind},
              {"file", orNull(a.file)},
              {"message", a.message}};
    // Only an anomaly that points at a sample, as compareThumbText makes them, gets these two
    // keys. The others leave them out.
    if (a.plane >= 0) {
        j["plane"] = a.plane;
        j["sample"] = a.sample;
    }
    return j;
}

// A value as dump(2) writes it `depth` levels down: every line after the first indented by as
// many levels.
std::string nested(const Json& value, size_t depth) {
    // Only layout newlines are met here, since dump() escapes a newline inside a string. At depth
    // 1 the text {, newline, two spaces, "a": 1, newline, } gets two more spaces on its second and
    // third lines.
    const std::string text = value.dump(2);
    const std::string indent(2 * depth, ' ');
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        out += c;
        if (c == '\n') {
            out += indent;
        }
    }
    return out;
}

// An array of `n` items as dump(2) writes it at depth 1, item i made by `item(i)` when written.
template <typename Item>
void writeNestedArray(std::ostream& out, size_t n, const Item& item) {
    // dump() writes an empty array without a line break, so it needs its own case to match.
    if (n == 0) {
        out << "[]";
        return;
    }
    out << "[";
    for (size_t i = 0; i < n; ++i) {
        // The separator's four spaces are two levels of indent, the same depth that nested() is
        // given. Each item is made, written and dropped before the next, so one frame's JSON is in
        // memory at a time.
        out << (i == 0 ? "\n    " : ",\n    ") << nested(item(i), 2);
    }
    out << "\n  ]";
}

}  // namespace

// Builds the whole document in memory. writeCaptureJson writes the same three parts piece by piece
// from the same helpers, so a key added at the top level here has to be added there too.
Json captureJson(const CaptureDecode& decode) {
    Json out = Json::object();
    out["inputs"] = decode.inputs;
    out["frames"] = Json::array();
    for (const CaptureFrame& f : decode.frames) {
        out["frames"].push_back(frameJson(f));
    }
    out["anomalies"] = Json::array();
    for (const CaptureAnomaly& a : decode.anomalies) {
        out["anomalies"].push_back(anomalyJson(a));
    }
    return out;
}

// Streams the document with hand-written outer braces and keys. The entries of `more` follow as
// further top-level keys; they must not be named inputs, frames or anomalies, or the key would
// stand twice in the object.
void writeCaptureJson(std::ostream& out, const CaptureDecode& decode, const Json& more) {
    out << "{\n  \"inputs\": " << nested(Json(decode.inputs), 1) << ",\n  \"frames\": ";
    writeNestedArray(out, decode.frames.size(),
                     [&](size_t i) { return frameJson(decode.frames[i]); });
    out << ",\n  \"anomalies\": ";
    writeNestedArray(out, decode.anomalies.size(),
                     [&](size_t i) { return anomalyJson(decode.anomalies[i]); });
    for (const auto& item : more.items()) {
        // The key goes through dump() as well, so that it is quoted and escaped like any JSON
        // string.
        out << ",\n  " << Json(item.key()).dump() << ": " << nested(item.value(), 1);
    }
    out << "\n}\n";
}

std::string captureCsv(const CaptureDecode& decode) {
    const std::vector<Column> cols = columns();
    std::string text = "frame,label";
    for (const Column& c : cols) {
        text += "," + c.name;
    }
    text += "\n";
    for (const CaptureFrame& f : decode.frames) {
        // The label needs no CSV quoting: it is 3HDR, 2x2 or empty, as parseDumpName lets no other
        // through.
        text += fmt::format("{},{}", f.frame, f.label);
        for (const Column& c : cols) {
            const double v = c.value(f);
            // Integer and boolean columns print without decimals, while the F64 ones print the
            // shortest text that reads back to the same double: 4095 stays 4095 and a mean of
            // 512.25 stays 512.25.
            text += c.type == NpyType::kF64 ? fmt::format(",{}", v) : fmt::format(",{:.0f}", v);
        }
        text += "\n";
    }
    return text;
}

namespace {

// Writes two bytes for each value, so `out` must have room for twice the vector's length. 0x1234
// becomes 34 12 on a host of either byte order.
void putUint16s(const std::vector<uint16_t>& values, uint8_t* out) {
    for (size_t i = 0; i < values.size(); ++i) {
        out[2 * i] = static_cast<uint8_t>(values[i]);  // little-endian, as "<u2" says
        out[2 * i + 1] = static_cast<uint8_t>(values[i] >> 8);
    }
}

// Each slot's delivered area is as long as the longest of the run: a frame's bytes past its
// own area are zero (its own length is blockCount x blockBytes of its record).
size_t areaBytes(const CaptureFrame& f, const char* section) {
    const Json header = f.header();
    // Without StatsParse's buffers nothing of the area was stored, so such a frame must not widen
    // the column either.
    if (!f.hasBuffers || header.is_null() || !header.at(section).at("present").get<bool>()) {
        return 0;
    }
    return header.at(section).at("areaBytes").get<size_t>();
}

// The arrays of the export as rows, each read from the decode's store as it is asked for.
std::vector<NpyRows> captureRows(const CaptureDecode& decode) {
    // The store exists only when decodeCaptures ran with keepArrays set.
    if (!decode.arrays) {
        throw HostError("the capture's arrays were not kept for an export");
    }
    const size_t n = decode.frames.size();
    // The row functions below hold references to the store and the frames, so the decode must
    // outlive the returned rows and its frames must not be moved or reordered meanwhile.
    const CaptureArrayStore& store = *decode.arrays;
    const std::vector<CaptureFrame>& frames = decode.frames;
    constexpr size_t kPlaneBytes = kPlaneSamples * 2;
    std::vector<NpyRows> rows;
    rows.push_back({"planes",
                    "<u2",
                    {n, 4, kThumbLines, kThumbColumns},
                    n,
                    4 * kPlaneBytes,
                    [&frames, &store](uint64_t i, uint8_t* out) {
                        const CaptureFrame& f = frames[i];
                        // A frame without planes leaves its row untouched. It still takes up a
                        // row, so that row i is frame i in all the arrays.
                        if (f.hasPlanes) {
                            // The store holds samples in the host's byte order. They are read back
                            // as uint16_t first, and only putUint16s fixes the order of the
                            // output.
                            std::vector<uint16_t> samples(4 * kPlaneSamples);
                            store.read(f.arraysAt, samples.data(), 4 * kPlaneBytes);
                            putUint16s(samples, out);
                        }
                    }});
    rows.push_back({"thumbTable",
                    "<u2",
                    {n, kPlaneSamples},
                    n,
                    kPlaneBytes,
                    [&frames, &store](uint64_t i, uint8_t* out) {
                        const CaptureFrame& f = frames[i];
                        if (f.hasBuffers) {
                            std::vector<uint16_t> samples(kPlaneSamples);
                            // finishFrame writes the four planes first when the frame has them,
                            // then the thumb table. The offset has to follow that order exactly.
                            store.read(f.arraysAt + (f.hasPlanes ? 4 * kPlaneBytes : 0),
                                       samples.data(), kPlaneBytes);
                            putUint16s(samples, out);
                        }
                    }});
    // Slots 0 to 2 are the primary buffers and slot 3 is the secondary. The three primary arrays
    // share one width, as it comes from the section and not from the slot.
    for (size_t slot = 0; slot < 4; ++slot) {
        const char* section = slot < 3 ? "primary" : "secondary";
        size_t width = 0;
        for (const CaptureFrame& f : frames) {
            // With frames of 100 and 160 area bytes the width is 160, and the first frame fills
            // only the first 100 bytes of its row. If no frame has the section, the width is 0.
            width = std::max(width, areaBytes(f, section));
        }
        rows.push_back({slot < 3 ? fmt::format("primary{}", slot) : "secondary",
                        "|u1",
                        {n, width},
                        n,
                        width,
                        [&frames, &store, slot](uint64_t i, uint8_t* out) {
                            const CaptureFrame& f = frames[i];
                            if (!f.hasBuffers || f.areaKept[slot] == 0) {
                                return;
                            }
                            uint64_t at =
                                    f.arraysAt + (f.hasPlanes ? 4 * kPlaneBytes : 0) + kPlaneBytes;
                            // The areas are stored back to back at their kept lengths, not at the
                            // column's width. With kept lengths of 100, 100, 100 and 40, slot 2
                            // starts 200 bytes after the thumb table.
                            for (size_t k = 0; k < slot; ++k) {
                                at += f.areaKept[k];
                            }
                            // The read fits the row because keptArea never keeps more than the
                            // section's areaBytes, and the width is the largest of those.
                            store.read(at, out, f.areaKept[slot]);
                        }});
    }
    return rows;
}

// Built column by column, with the values in the order of decode.frames. Row i of the table
// therefore describes row i of every array from captureRows.
NpyArray frameTable(const CaptureDecode& decode) {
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
    return table.array("frames");
}

}  // namespace

std::vector<NpyArray> captureArrays(const CaptureDecode& decode) {
    std::vector<NpyArray> arrays = {frameTable(decode)};
    for (const NpyRows& r : captureRows(decode)) {
        // The buffer starts as zeros, which is what a row function that writes little or nothing
        // leaves behind.
        NpyArray a{r.name, r.descr, r.shape, std::string(r.rows * r.rowBytes, '\0')};
        for (uint64_t i = 0; i < r.rows; ++i) {
            // For an array of width 0 the data is empty and the index is 0, which std::string
            // allows: it names the terminator. The row function then returns without writing.
            r.row(i, reinterpret_cast<uint8_t*>(&a.data[i * r.rowBytes]));
        }
        arrays.push_back(std::move(a));
    }
    return arrays;
}

// Writes the same arrays as captureArrays, but hands over row functions so that the large arrays
// need not be built in memory. Without kept arrays captureRows throws before the file is begun.
void writeCaptureNpz(const CaptureDecode& decode, const std::string& path) {
    const NpyArray table = frameTable(decode);
    // The table is already packed, so it goes in as a single row of all its bytes, while its shape
    // still tells the real number of frames. The function refers to `table`, which must live until
    // writeNpzFile returns.
    std::vector<NpyRows> rows = {{table.name, table.descr, table.shape, 1, table.data.size(),
                                  [&table](uint64_t, uint8_t* out) {
                                      std::memcpy(out, table.data.data(), table.data.size());
                                  }}};
    for (NpyRows& r : captureRows(decode)) {
        rows.push_back(std::move(r));
    }
    writeNpzFile(path, rows);
}

}  // namespace sensorhost
