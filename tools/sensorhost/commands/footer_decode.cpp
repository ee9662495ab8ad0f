// SPDX-License-Identifier: Apache-2.0
// `footer decode`: a footer file checked against its real size, described, parsed by varnik's
// StatsParse, its thumbnail planes rendered; and thumbnail text dumps read back.
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "commands/capture_decode.h"
#include "commands/commands.h"
#include "host/capture/capture_session.h"
#include "host/catalog/catalog.h"
#include "host/footer/footer_check.h"
#include "host/footer/footer_files.h"
#include "host/footer/footer_gate.h"
#include "host/footer/thumb_text.h"
#include "host/io/export_file.h"
#include "host/io/npy.h"
#include "host/io/output_file.h"
#include "host/plugin/calls.h"
#include "host/plugin/written_bytes.h"
#include "host/records/record_fields.h"
#include "render/thumbnails.h"
#include "runner/footer_layout.h"

namespace sensorhost {

namespace ff = footer_layout;

namespace {

// Decodes a binary footer or a thumbnail text dump and answers in JSON or text. runFooterDecode
// reads the file and picks the route: a text dump yields planes alone, while a footer must pass
// checkFooterFile before parseFooterFile sets the mode and calls the plug-in. Both routes fill one
// Json object, which the print functions read back by key, so a key has to change in both places.
// Several inputs, a directory or a table export go to runCaptureDecode instead.
struct FooterDecodeOptions {
    // As given on the command line; the callback copies the one entry into path when it takes the
    // single-file route.
    std::vector<std::string> inputs;
    std::string path;     // the one file of a single-file decode
    std::string csvPath;  // the per-frame table of a capture session
    // Setting this or csvPath sends even a single file to the capture session.
    std::string npzPath;
    std::string pngDir;     // empty: no pictures
    std::string exportDir;  // empty: no raw buffers or CSV planes
    std::string sensor = footerSensor().name();
    int sensorMode = -1;  // >= 0: switch varnik to this mode before parsing
};

// The mode a dump was taken in, from its name footer_full_<frame>_<label>.bin: the plug-in
// labels 3HDR dumps "3HDR" and every other mode "2x2".
struct ParseMode {
    uint8_t mode = 0;
    // Where the mode came from, in the words shown to the user.
    std::string from;
};

// The option wins over the file name, and the name over the mode at load. For the stem
// "footer_full_60_3HDR" the result is 2, but with --sensor-mode 5 it is 5.
ParseMode parseMode(const FooterDecodeOptions& options, const std::string& stem) {
    if (options.sensorMode >= 0) {
        // Tested before the cast below, which would turn 256 into 0 without a word.
        if (options.sensorMode > 255) {
            throw HostError("--sensor-mode is one byte (0 to 255)");
        }
        return {static_cast<uint8_t>(options.sensorMode), "--sensor-mode"};
    }
    // The length test comes first because the subtraction is unsigned and would wrap for a stem
    // shorter than the suffix.
    auto endsWith = [&](const std::string& suffix) {
        return stem.size() >= suffix.size() &&
               stem.compare(stem.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    if (endsWith("_3HDR")) {
        return {2, "file name (_3HDR)"};
    }
    if (endsWith("_2x2")) {
        return {0, "file name (_2x2)"};
    }
    return {0, "the plug-in's mode at load"};
}

// Both kinds of export, raw buffers and CSV planes, are written through here and so share one
// label.
void writeBytes(const std::filesystem::path& path, const uint8_t* data, size_t size) {
    writeOutputFile(path.string(), data, size, "export file");
}

// Each plane as CSV: one line of the thumbnail per row, the 12-bit samples as numbers.
void writePlaneCsv(const std::filesystem::path& path, const std::vector<uint16_t>& plane) {
    std::string text;
    for (uint32_t y = 0; y < kThumbLines; ++y) {
        for (uint32_t x = 0; x < kThumbColumns; ++x) {
            text += (x == 0 ? "" : ",") + std::to_string(plane[y * kThumbColumns + x]);
        }
        text += "\n";
    }
    writeBytes(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// The export directory, made when it is missing.
void makeExportDirectory(const std::string& dir) {
    std::error_code error;
    // A directory that exists already is no error, so repeated exports into the same place work
    // and replace files of the same name.
    std::filesystem::create_directories(dir, error);
    if (error) {
        throw HostError(fmt::format("{}: cannot create directory: {}", dir, error.message()));
    }
}

// The four planes as CSV; a thumbnail text dump holds the planes only, so they are all that
// --export writes of it.
Json exportPlanes(const std::string& dir, const std::string& stem,
                  const std::array<std::vector<uint16_t>, 4>& planes) {
    makeExportDirectory(dir);
    Json written = Json::array();
    for (size_t p = 0; p < planes.size(); ++p) {
        // The stem keeps exports of different dumps apart: "footer_full_60_3HDR" gives
        // "footer_full_60_3HDR_plane0.csv" and so on.
        const std::filesystem::path path =
                std::filesystem::path(dir) / fmt::format("{}_plane{}.csv", stem, p);
        writePlaneCsv(path, planes[p]);
        written.push_back(path.string());
    }
    return written;
}

// The statistics buffers as the plug-in filled them (the bytes of each section's block count)
// and the footer's thumbnail planes; returns the paths written.
Json exportBuffers(const std::string& dir, const std::string& stem, const Json& header,
                   const StatsParseBuffers& buffers,
                   const std::array<std::vector<uint16_t>, 4>& planes) {
    namespace fs = std::filesystem;
    makeExportDirectory(dir);
    Json written = Json::array();
    if (header["primary"]["present"].get<bool>()) {
        // The length is that of the section's blocks and not of the host's buffer, so the unused
        // tail stays out of the file. Each buffer must be at least this long.
        const size_t n = header["primary"]["areaBytes"].get<uint32_t>();
        for (size_t i = 0; i < buffers.primary.size(); ++i) {
            const fs::path path = fs::path(dir) / fmt::format("{}_primary{}.bin", stem, i);
            writeBytes(path, buffers.primary[i].data(), n);
            written.push_back(path.string());
        }
    }
    // The secondary section has to be valid as well as present, while for the primary one presence
    // is enough.
    if (header["secondary"]["present"].get<bool>() && header["secondary"]["valid"].get<bool>()) {
        const fs::path path = fs::path(dir) / fmt::format("{}_secondary.bin", stem);
        writeBytes(path, buffers.secondary.data(),
                   header["secondary"]["areaBytes"].get<uint32_t>());
        written.push_back(path.string());
    }
    if (header["thumb"]["present"].get<bool>()) {
        // The planes exist only with a thumbnail section, and writePlaneCsv indexes them without a
        // size test, so this condition must stay.
        for (Json& path : exportPlanes(dir, stem, planes)) {
            written.push_back(std::move(path));
        }
    }
    return written;
}

// The gate that turned StatsParse away, or null when it wrote the record.
Json turnedAwayBy(const GlobalOptions& g, const Json& parse, const Json& fields,
                  const std::vector<uint8_t>& bytes) {
    // A single written field shows that StatsParse got past its gates, and the answer is null.
    // This relies on the view made by recordFieldsView, not on the raw record.
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        if (it.value()["written"].get<bool>()) {
            return Json();
        }
    }
    // The tag is stored high byte first: bytes 0x12 0x34 give 0x1234. Fewer bytes than that leave
    // the tag 0 instead of reading past the end.
    const uint32_t tag = bytes.size() >= ff::kTagOffset + 2 ? (uint32_t{bytes[ff::kTagOffset]}
                                                               << 8) | bytes[ff::kTagOffset + 1]
                                                            : 0;
    // The gate is worked out on the host from the same inputs the call had, together with the
    // properties set in the global options.
    return footerGate(parse["in"]["statsType"].get<int>(), parse["in"]["statsSubType"].get<int>(),
                      tag, propertyOptions(g));
}

// Record fields in the decode's own view: the value in decimal and hex, or "not written". Bit 0
// of thumbFlags is the plug-in's; the other bits stay the host's, marker included.
Json recordFieldsView(const Json& record) {
    Json fields = Json::object();
    for (auto it = record.begin(); it != record.end(); ++it) {
        Json f = Json::object();
        // A null in the record stands for a field the plug-in left alone; the view turns it into
        // an explicit false so that readers can test one key.
        if (it.value().is_null()) {
            f["written"] = false;
        } else {
            const uint32_t v = it.value().get<uint32_t>();
            f["written"] = true;
            // This word is shared, so it is split in two. 0x5C5C5C5D gives bit0 1 and the rest
            // equals the marker, hence "not written"; 0x00000003 gives bit0 1 and the rest, 0x2,
            // is shown in hex.
            if (it.key() == "thumbFlags") {
                f["bit0"] = v & 1u;
                // Both sides of the comparison have bit 0 cleared, so the plug-in's bit cannot
                // make the host's bits look changed.
                const uint32_t hostBits = 0x5C5C5C5Cu & ~1u;
                f["otherBits"] =
                        (v & ~1u) == hostBits ? Json("not written") : Json(hexText(v & ~1u, 8));
            } else {
                f["value"] = v;
                f["hex"] = hexText(v, 1);
            }
        }
        fields[it.key()] = f;
    }
    return fields;
}

Json planeStats(const std::vector<uint16_t>& samples) {
    // A plane the footer does not carry has no statistics.
    if (samples.empty()) {
        return Json();
    }
    Json j = Json::object();
    // Starts at the largest 16-bit value so that the first sample sets the minimum. Samples 10, 20
    // and 60 give min 10, max 60 and mean 30.
    uint32_t lo = 0xFFFF;
    uint32_t hi = 0;
    // Wider than the samples so that adding up a whole plane does not overflow.
    uint64_t sum = 0;
    for (uint16_t s : samples) {
        lo = std::min<uint32_t>(lo, s);
        hi = std::max<uint32_t>(hi, s);
        sum += s;
    }
    j["min"] = samples.empty() ? 0 : lo;
    j["max"] = hi;
    j["mean"] = samples.empty() ? 0.0 : static_cast<double>(sum) / samples.size();
    return j;
}

// Takes the parse answer and the view of its fields side by side. The caller adds "turnedAwayBy"
// to the first when a gate is known; without it the text falls back to a general phrase.
void printRecord(const Json& record, const Json& fields) {
    auto show = [&](const char* key) -> std::string {
        const Json& f = fields[key];
        if (!f["written"].get<bool>()) {
            return "not written";
        }
        // thumbFlags has no "hex" entry and would come out empty here, which is why it gets a text
        // of its own further down.
        return f.contains("hex") ? f["hex"].get<std::string>() : std::string();
    };
    bool written = false;
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        // One written field is enough to call the record filled, the same test that turnedAwayBy
        // makes.
        written = written || it.value()["written"].get<bool>();
    }
    fmt::print("StatsParse ({}, statsType {}, statsSubType {}) {}\n",
               record["sensor"].get<std::string>(), record["in"]["statsType"].get<int>(),
               record["in"]["statsSubType"].get<int>(),
               written ? std::string("filled the record (words in hex):")
                       : "turned the call away at " +
                                 record.value("turnedAwayBy", std::string("one of its gates")) +
                                 "; the record is untouched");
    if (!written) {
        return;
    }
    fmt::print(
            "  primary    present {}  blockBytes {}  statsCode {}  sectionId {}  "
            "bufferCount {}  kinds {} {} {}\n",
            show("primaryPresent"), show("primaryBlockBytes"), show("primaryStatsCode"),
            show("primarySectionId"), show("primaryBufferCount"), show("primaryBufferKinds[0]"),
            show("primaryBufferKinds[1]"), show("primaryBufferKinds[2]"));
    fmt::print(
            "  secondary  present {}  blockBytes {}  statsCode {}  sectionId {}  "
            "bufferCount {}  kind {}\n",
            show("secondaryPresent"), show("secondaryBlockBytes"), show("secondaryStatsCode"),
            show("secondarySectionId"), show("secondaryBufferCount"), show("secondaryBufferKind"));
    // "otherBits" is a string in both of its forms, either "not written" or the hex text, so it
    // can be printed without asking which.
    const Json& flags = fields["thumbFlags"];
    const std::string flagsText =
            flags["written"].get<bool>()
                    ? fmt::format("bit 0 = {} (bits 1-31 {})", flags["bit0"].get<uint32_t>(),
                                  flags["otherBits"].get<std::string>())
                    : std::string("bit 0 clear (the host's word unchanged)");
    fmt::print(
            "  thumbnail  flags {}  sampleCount {}  sampleBits {}  params {} {} {} {}  "
            "kind {}\n",
            flagsText, show("thumbSampleCount"), show("thumbSampleBits"), show("thumbParam0"),
            show("thumbParam1"), show("thumbParam2"), show("thumbParam3"), show("thumbBufferKind"));
    // Bytes that belong to the host should come back as they were; the count is printed only when
    // it is not 0.
    if (record["out"]["hostBytesChanged"].get<size_t>() != 0) {
        fmt::print("  WARNING: {} host bytes of the record changed\n",
                   record["out"]["hostBytesChanged"].get<size_t>());
    }
}

void printSlots(const Json& slots, const Json& written, bool thumbPresent) {
    for (const Json& slot : slots) {
        // The slot's own number picks the byte count, so the line stays right even if the slots
        // are listed in another order.
        const size_t i = slot["slot"].get<size_t>();
        fmt::print("  primaryBuffers[{}]  {:<34} {} bytes written\n", i,
                   slot["delivers"].get<std::string>(), written["primary"][i].get<size_t>());
    }
    fmt::print("  secondaryBuffer    {:<34} {} bytes written\n", "",
               written["secondary"].get<size_t>());
    // Without a thumbnail section the table is described as zeros, so a byte count above 0 there
    // does not mean that a plane was delivered.
    fmt::print("  thumbTable         {:<34} {} bytes written\n",
               thumbPresent ? "plane 3" : "zeros (no thumbnail section)",
               written["thumbTable"].get<size_t>());
    // Two fills are needed because a written byte may equal one of them; it then still differs in
    // the call that used the other. The two constants must therefore not be the same.
    fmt::print(
            "  (written: other than the fill in one of two calls, filled with {:#04x} and "
            "{:#04x})\n",
            kHostMarker, kSecondFill);
}

// Also used by checkFooterFile for a footer that failed its check, so it prints what the header
// claims and must not follow the offsets into the data.
void printDescription(const Json& d) {
    fmt::print("  tag           {}\n", d["tag"].get<std::string>());
    // Decimal and hex side by side; the width counts the 0x prefix, so frame 60 reads "60
    // (0x003c)".
    fmt::print("  frameNumber   {} ({:#06x})\n", d["frameNumber"].get<uint32_t>(),
               d["frameNumber"].get<uint32_t>());
    fmt::print("  footerLength  {} ({:#010x})\n", d["footerLength"].get<uint32_t>(),
               d["footerLength"].get<uint32_t>());
    const Json& p = d["primary"];
    // An absent section gets one line and its other keys are not touched.
    if (!p["present"].get<bool>()) {
        fmt::print("primary section: absent\n");
    } else {
        fmt::print("primary section: data base {}, {} blocks per slot ({} bytes)\n",
                   p["dataOffset"].get<std::string>(), p["blockCount"].get<uint32_t>(),
                   p["areaBytes"].get<uint32_t>());
        for (const Json& desc : p["descriptors"]) {
            fmt::print("  descriptor {}  {}  {:<7}  data at {}\n", desc["index"].get<int>(),
                       desc["word"].get<std::string>(),
                       desc["valid"].get<bool>() ? "valid" : "invalid",
                       desc["dataOffset"].get<std::string>());
        }
    }
    // Unlike the primary section with its array of descriptors, this one has a single descriptor,
    // so its validity is printed on the same line.
    const Json& s = d["secondary"];
    if (!s["present"].get<bool>()) {
        fmt::print("secondary section: absent\n");
    } else {
        fmt::print("secondary section: descriptor {} {}, data at {}, {} blocks ({} bytes)\n",
                   s["descriptor"].get<std::string>(), s["valid"].get<bool>() ? "valid" : "invalid",
                   s["dataOffset"].get<std::string>(), s["blockCount"].get<uint32_t>(),
                   s["areaBytes"].get<uint32_t>());
    }
    const Json& t = d["thumb"];
    if (!t["present"].get<bool>()) {
        fmt::print("thumbnail section: absent\n");
    } else {
        fmt::print(
                "thumbnail section: {} samples ({} words unpacked per plane), params {} {} {} "
                "{}\n",
                t["sampleCount"].get<uint32_t>(), t["wordsUnpacked"].get<uint32_t>(),
                t["params"][0].get<uint32_t>(), t["params"][1].get<uint32_t>(),
                t["params"][2].get<uint32_t>(), t["params"][3].get<uint32_t>());
        for (size_t i = 0; i < 4; ++i) {
            fmt::print("  plane {} at {}\n", i, t["planeOffsets"][i].get<std::string>());
        }
    }
}

void printPlanes(const Json& planes) {
    for (size_t i = 0; i < planes.size(); ++i) {
        // An absent plane keeps its line, so that the number printed is still the plane's own
        // index.
        if (planes[i].is_null()) {
            fmt::print("  plane {}  absent\n", i);
            continue;
        }
        fmt::print("  plane {}  min {:4}  max {:4}  mean {:8.2f}\n", i,
                   planes[i]["min"].get<uint32_t>(), planes[i]["max"].get<uint32_t>(),
                   planes[i]["mean"].get<double>());
    }
}

// After the text answer: the files written.
void printWrittenFiles(const Json& out) {
    // Null means that nothing was asked for or written. runFooterDecode sets both keys at the
    // start, because a const Json cannot add a missing one when it is read.
    if (!out["export"].is_null()) {
        fmt::print("exported (raw statistics bytes, planes as CSV of 12-bit samples):\n");
        for (const Json& path : out["export"]) {
            fmt::print("  {}\n", path.get<std::string>());
        }
    }
    if (!out["png"].is_null()) {
        fmt::print("pictures (the planes hold the 12-bit samples scaled to 16 bits, sBIT 12):\n");
        for (const Json& path : out["png"]) {
            fmt::print("  {}\n", path.get<std::string>());
        }
    }
}

// A thumbnail text dump: four planes of samples, nothing for StatsParse.
int decodeThumbTextDump(const GlobalOptions& g, const FooterDecodeOptions& options,
                        const std::string& bytesText, const std::string& stem, Json& out) {
    // The path is passed along with the text as the name of its source.
    const auto planes = parseThumbText(bytesText, options.path);
    out["kind"] = "thumbnail text dump";
    Json stats = Json::array();
    for (const auto& plane : planes) {
        stats.push_back(planeStats(plane));
    }
    out["planes"] = stats;
    if (!options.pngDir.empty()) {
        // The stem serves twice here, for the file names and as the caption, since a text dump has
        // no frame number to show.
        out["png"] = renderThumbnails(planes, options.pngDir, stem, stem);
    }
    if (!options.exportDir.empty()) {
        out["export"] = exportPlanes(options.exportDir, stem, planes);
    }
    // By now the pictures and exports are written, so the JSON answer can list their paths.
    if (g.json) {
        out["library"] = Json();  // a text dump is read by sensorhost alone
        emitJson(out);
        return kExitOk;
    }
    fmt::print("{}: thumbnail text dump, 4 planes of {} x {} samples\n", options.path,
               kThumbColumns, kThumbLines);
    printPlanes(stats);
    printWrittenFiles(out);
    return kExitOk;
}

// The tag first: a file that is no footer at all is answered as such, not by the first offset of
// it that happens to point outside. Then every area must lie inside the file.
void checkFooterFile(const GlobalOptions& g, const FooterDecodeOptions& options,
                     const std::vector<uint8_t>& bytes, Json& out) {
    // A file too short to hold a tag skips this test and is left to checkFooter, which gets the
    // true size.
    if (bytes.size() >= ff::kTagOffset + 2) {
        const uint32_t tag = (uint32_t{bytes[ff::kTagOffset]} << 8) | bytes[ff::kTagOffset + 1];
        if (tag != ff::kFooterTag) {
            throw HostError(fmt::format("{}: not a varnik footer (tag {}, expected {})",
                                        options.path, hexText(tag), hexText(ff::kFooterTag)));
        }
    }
    const FooterCheck check = checkFooter(bytes.data(), bytes.size());
    if (check.ok) {
        return;
    }
    // With the header inside the file, show it beside the error: it says what the capture
    // claims (footerLength, offsets) against the size it has.
    if (bytes.size() >= ff::kHeaderBytes) {
        // Describing needs a complete header, so a shorter file goes straight to the exception
        // below.
        out["kind"] = "footer";
        out["header"] = describeFooter(bytes.data(), bytes.size());
        out["error"] = check.problem;
        // The answer is given in the chosen format before the throw, so the command still fails
        // although it has printed something.
        if (g.json) {
            out["library"] = Json();  // refused before any plug-in saw it
            emitJson(out);
        } else {
            fmt::print("{}: varnik footer header, {} bytes in the file\n", options.path,
                       bytes.size());
            printDescription(out["header"]);
        }
    }
    // Reached with and without a printed header: a return from this function means that the check
    // passed, and runFooterDecode relies on that.
    throw HostError(options.path + ": " + check.problem);
}

// StatsParse of the footer in its sensor mode, what it wrote and what turned it away, the
// footer's own planes beside it, and the pictures and exports asked for.
// Returns the plug-in that parsed it.
Plugin& parseFooterFile(const GlobalOptions& g, const FooterDecodeOptions& options,
                        Session& session, const std::vector<uint8_t>& bytes,
                        const std::string& stem, Json& out) {
    const Json description = describeFooter(bytes.data(), bytes.size());
    // Taken from the option or the file name, and needed early because the sources of the primary
    // slots depend on it.
    const ParseMode mode = parseMode(options, stem);
    out["kind"] = "footer";
    out["sensorMode"] = mode.mode;
    out["sensorModeFrom"] = mode.from;
    out["header"] = description;
    out["slots"] = primarySlotSources(bytes.data(), bytes.size(), mode.mode);
    Plugin& plugin = session.plugin(options.sensor);
    // Mode 0 is the mode at load, so no switch is made for it. Any other has to be set before
    // StatsParse is called, or the footer would be parsed in the wrong mode.
    if (mode.mode != 0) {
        out["modeSwitch"] = callModeSwitch(plugin, mode.mode);
    }
    FooterInput input;
    input.bytes = bytes;
    input.source = std::filesystem::path(options.path).filename().string();
    StatsParseBuffers buffers;
    // The buffers are filled here first; writtenBytes, the comparison below and the exports all
    // work on this result.
    out["parse"] = callStatsParse(plugin, input, &buffers);
    const WrittenBytes written = writtenBytes(plugin, input, buffers);
    out["buffersWritten"] = {{"primary", written.primary},
                             {"secondary", written.secondary},
                             {"thumbTable", written.thumbTable}};
    out["record"] = recordFieldsView(out["parse"]["out"]["record"]);
    // Has to follow the line above it, as the record view is what tells whether any field was
    // written.
    out["turnedAwayBy"] = turnedAwayBy(g, out["parse"], out["record"], bytes);
    const bool thumbPresent = description["thumb"]["present"].get<bool>();
    auto planes = footerThumbPlanes(bytes.data(), bytes.size());
    Json stats = Json::array();
    for (const auto& plane : planes) {
        // Without a thumbnail section a null stands in for the statistics, so the array still has
        // one entry for each plane.
        stats.push_back(thumbPresent ? planeStats(plane) : Json());
    }
    out["planes"] = stats;
    // StatsParse delivers plane 3; it must agree with the footer's own plane 3.
    out["thumbTableMatchesPlane3"] = out["parse"]["out"]["record"]["thumbFlags"].is_null() ||
                                     buffers.thumbTable == planes[3];
    // A footer without the section gives no pictures even when --png is set; printFooterAnswer
    // says so in the text answer.
    if (!options.pngDir.empty() && thumbPresent) {
        const std::string caption =
                fmt::format("{}  FRAME {}", stem, description["frameNumber"].get<uint32_t>());
        out["png"] = renderThumbnails(planes, options.pngDir, stem, caption);
    }
    // Not tied to the thumbnail, because exportBuffers decides section by section what there is to
    // write.
    if (!options.exportDir.empty()) {
        out["export"] = exportBuffers(options.exportDir, stem, description, buffers, planes);
    }
    // The reference comes from the session, which runFooterDecode keeps open until the answer has
    // been printed.
    return plugin;
}

void printFooterAnswer(const FooterDecodeOptions& options, const Json& out) {
    const bool thumbPresent = out["header"]["thumb"]["present"].get<bool>();
    // The statement about the areas rests on checkFooterFile having returned, so this may be
    // printed only after it.
    fmt::print("{}: varnik footer, {} bytes; every area lies inside the file\n", options.path,
               out["bytes"].get<size_t>());
    printDescription(out["header"]);
    const uint32_t mode = out["sensorMode"].get<uint32_t>();
    fmt::print("parsed in sensor mode {}{} (from {})\n", mode, mode == 2 ? " (3HDR)" : "",
               out["sensorModeFrom"].get<std::string>());
    // A copy, so that the gate can be put where printRecord looks for it without altering the
    // finished answer.
    Json parse = out["parse"];
    if (!out["turnedAwayBy"].is_null()) {
        parse["turnedAwayBy"] = out["turnedAwayBy"];
    }
    printRecord(parse, out["record"]);
    printSlots(out["slots"], out["buffersWritten"], thumbPresent);
    if (thumbPresent) {
        fmt::print("thumbnail planes (from the footer):\n");
        printPlanes(out["planes"]);
    } else {
        fmt::print("thumbnail planes: absent (no section), no statistics\n");
    }
    // The comparison counts as a match when no thumbnail flags were written, so a call turned away
    // does not raise this warning.
    if (!out["thumbTableMatchesPlane3"].get<bool>()) {
        fmt::print("  WARNING: StatsParse's thumbTable differs from plane 3\n");
    }
    if (!options.pngDir.empty() && !thumbPresent) {
        fmt::print("pictures: none, the footer has no thumbnail section\n");
    }
    printWrittenFiles(out);
}

// Order matters here: the kind of file is settled first, then the footer is checked, and only then
// does the plug-in see the bytes.
int runFooterDecode(const GlobalOptions& g, const FooterDecodeOptions& options) {
    auto session = openSession(g);
    const std::string bytesText = readInputFile(options.path, kFooterFile);
    // The stem names the pictures and exports, and for a footer it may also decide the sensor
    // mode.
    const std::string stem = std::filesystem::path(options.path).stem().string();
    Json out = Json::object();
    out["file"] = options.path;
    out["bytes"] = bytesText.size();
    // Nulls keep these keys in the answer when nothing fills them, and the print functions read
    // two of them without asking whether they exist.
    out["kind"] = Json();
    out["png"] = Json();
    out["export"] = Json();
    // The text dump has to be recognised before the tag test, which would refuse it as no footer.
    if (looksLikeThumbText(bytesText)) {
        return decodeThumbTextDump(g, options, bytesText, stem, out);
    }
    const std::vector<uint8_t> bytes(bytesText.begin(), bytesText.end());
    checkFooterFile(g, options, bytes, out);
    Plugin& plugin = parseFooterFile(g, options, *session, bytes, stem, out);
    if (g.json) {
        emitJson(withLibrary(out, plugin));
        return kExitOk;
    }
    printLibraryHeader(plugin);
    printFooterAnswer(options, out);
    return kExitOk;
}

}  // namespace

// The options live in a shared object because parsing and the callback both come after this
// function has returned.
void addFooterDecodeCommand(CLI::App& footer, const CommandContext& context) {
    auto o = std::make_shared<FooterDecodeOptions>();
    auto* decode = footer.add_subcommand(
            "decode", "check, describe and parse a footer file (or read a thumbnail text dump)");
    decode->add_option(
                  "INPUT", o->inputs,
                  "full-footer dump, footer file or thumbnail text (a regular file of at most " +
                          sizeText(kFooterFile.maxBytes) +
                          ", the largest footer the format can lay out); several files or a "
                          "directory of dumps give the per-frame table of a capture session")
            ->required();
    decode->add_option("--csv", o->csvPath, "write the per-frame table as CSV to FILE");
    decode->add_option("--npz", o->npzPath,
                       "write the table, the planes and the statistics blocks as NumPy arrays "
                       "(.npz) to FILE");
    decode->add_option("--png", o->pngDir, "render the thumbnail planes into DIR");
    decode->add_option("--export", o->exportDir,
                       "write the statistics buffers as raw bytes and the planes as CSV into DIR");
    decode->add_option("--lib", o->sensor, "the plug-in whose StatsParse parses it")
            ->capture_default_str();
    // The range check applies to a value given by the user, so the default of -1 survives and
    // parseMode can tell that no mode was asked for.
    decode->add_option("--sensor-mode", o->sensorMode,
                       "parse in this sensor mode (2 is 3HDR; default: from a dump's file name, "
                       "_3HDR or _2x2, else the mode at load, 0)")
            ->check(integerIn(0, 255));
    context.onChosen(decode, [&g = context.global, o] {
        // One regular file without a table export keeps the single-file decode.
        std::error_code error;
        // The overload with an error code answers false for a path that does not exist, so such a
        // path takes the single-file route and is left to readInputFile.
        if (o->inputs.size() == 1 && o->csvPath.empty() && o->npzPath.empty() &&
            !std::filesystem::is_directory(o->inputs[0], error)) {
            o->path = o->inputs[0];
            return runFooterDecode(g, *o);
        }
        // Refused outright instead of ignored, so that nobody waits for pictures a capture session
        // does not make.
        if (!o->pngDir.empty() || !o->exportDir.empty()) {
            throw HostError(
                    "--png and --export take one footer file; a capture session exports "
                    "with --csv and --npz");
        }
        return runCaptureDecode(g, o->inputs, o->sensor, o->sensorMode, o->csvPath, o->npzPath);
    });
}

}  // namespace sensorhost
