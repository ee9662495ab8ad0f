// SPDX-License-Identifier: Apache-2.0
// Footer files: bounds check with the parser's own footer view, a description of every section,
// StatsParse through the loaded varnik, and the thumbnail planes as pictures.
#include "footer_decode.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <iostream>

#include "calls.h"
#include "footer_format.h"
#include "host_error.h"
#include "pixel_font.h"
#include "png_image.h"
#include "record_fields.h"
#include "thumb_text.h"

namespace sensorhost {

namespace ff = varnik::footer;

namespace {

// Decodes a footer or a thumbnail text dump into one JSON object, then prints that object as JSON
// or as text. A footer passes through a fixed order: its areas are checked against the file size,
// the header is described, the tag is compared, and only then does the plug-in parse the same
// bytes. The thumbnail planes are unpacked here independently of the plug-in, which allows its
// table to be compared with them. Both kinds of input share the plane statistics and the picture
// writer. The print functions read only the JSON built earlier, so its keys are the contract
// between the two halves.
Json planeStats(const std::vector<uint16_t>& samples) {
    Json j = Json::object();
    // The limits start at the opposite ends of the 16-bit range, so the first sample replaces lo
    // and raises hi unless it is 0.
    uint32_t lo = 0xFFFF;
    uint32_t hi = 0;
    uint64_t sum = 0;
    for (uint16_t s : samples) {
        lo = std::min<uint32_t>(lo, s);
        hi = std::max<uint32_t>(hi, s);
        sum += s;
    }
    // Without samples the starting value 65535 would pass for a minimum, so 0 is given; the mean
    // gets the same test to avoid dividing by zero.
    j["min"] = samples.empty() ? 0 : lo;
    j["max"] = hi;
    j["mean"] = samples.empty() ? 0.0 : static_cast<double>(sum) / samples.size();
    return j;
}

// Prints a record as callStatsParse returns it. The record is const, and operator[] on a const
// object neither inserts nor reports a missing key, so the keys named here must be present.
void printRecord(const Json& record) {
    const Json& r = record["out"]["record"];
    // A null field is one the plug-in did not write, shown as "-"; others appear as JSON text.
    auto show = [&](const char* key) {
        const Json& v = r[key];
        return v.is_null() ? std::string("-") : v.dump();
    };
    // One field that is not null is enough to count the call as carried out; if all are null, the
    // plug-in returned without filling anything.
    bool written = false;
    for (auto it = r.begin(); it != r.end(); ++it) {
        written = written || !it.value().is_null();
    }
    fmt::print("StatsParse ({}, statsType {}, statsSubType {}) {}\n",
               record["sensor"].get<std::string>(), record["in"]["statsType"].get<int>(),
               record["in"]["statsSubType"].get<int>(),
               written ? "filled the record:"
                       : "turned the call away (enable property, tag or selectors): the record "
                         "is untouched");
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
    fmt::print(
            "  thumbnail  flags {}  sampleCount {}  sampleBits {}  params {} {} {} {}  "
            "kind {}\n",
            show("thumbFlags"), show("thumbSampleCount"), show("thumbSampleBits"),
            show("thumbParam0"), show("thumbParam1"), show("thumbParam2"), show("thumbParam3"),
            show("thumbBufferKind"));
    const Json& buffers = record["out"]["buffers"];
    // Three entries, one for each of the primaryBufferKinds printed above.
    for (size_t i = 0; i < 3; ++i) {
        fmt::print("  primaryBuffers[{}]  {} bytes changed\n", i,
                   buffers["primary"][i]["changedBytes"].get<size_t>());
    }
    fmt::print("  secondaryBuffer    {} bytes changed\n",
               buffers["secondary"]["changedBytes"].get<size_t>());
    fmt::print("  thumbTable         {} bytes changed\n",
               buffers["thumbTable"]["changedBytes"].get<size_t>());
    fmt::print("  (buffers start filled with the host byte {:#04x}; - : field not written)\n",
               kHostMarker);
    // Silent at zero; the line appears only when bytes that belong to the host were altered.
    if (record["out"]["hostBytesChanged"].get<size_t>() != 0) {
        fmt::print("  WARNING: {} host bytes of the record changed\n",
                   record["out"]["hostBytesChanged"].get<size_t>());
    }
}

// Works on what describeFooter builds. An absent section carries nothing but its present flag, so
// the flag is tested before any other key of that section is read.
void printDescription(const Json& d) {
    fmt::print("  tag           {}\n", d["tag"].get<std::string>());
    fmt::print("  frameNumber   {}\n", d["frameNumber"].get<uint32_t>());
    fmt::print("  footerLength  {}\n", d["footerLength"].get<uint32_t>());
    const Json& p = d["primary"];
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

// The fixed widths keep the columns aligned for values up to four digits, which covers 12-bit
// samples.
void printPlanes(const Json& planes) {
    for (size_t i = 0; i < planes.size(); ++i) {
        fmt::print("  plane {}  min {:4}  max {:4}  mean {:8.2f}\n", i,
                   planes[i]["min"].get<uint32_t>(), planes[i]["max"].get<uint32_t>(),
                   planes[i]["mean"].get<double>());
    }
}

}  // namespace

// Finds the first area that does not fit into the given bytes and puts it into words. With none
// outside, the result goes back as constructed, with ok and problem untouched.
FooterCheck checkFooter(const uint8_t* data, size_t size) {
    const ff::AreaCheck check = ff::firstAreaOutside(data, size);
    FooterCheck out;
    if (check.area == ff::FooterArea::kNone) {
        return out;
    }
    out.ok = false;
    // A short header gets its own message, as the byte count needed says more there than an offset
    // would.
    if (check.area == ff::FooterArea::kHeader) {
        out.problem = fmt::format("truncated footer: the header needs {} bytes, there are {}",
                                  ff::kHeaderBytes, size);
    } else {
        // An area at offset 0x100 with 64 bytes in a 256-byte footer reads "(offset 0x100, 64
        // bytes, up to 0x140) lies outside the footer's 256 bytes". The end shown is exclusive.
        out.problem = fmt::format(
                "{} (offset {:#x}, {} bytes, up to {:#x}) lies outside the footer's {} bytes",
                ff::footerAreaName(check.area), check.offset, check.length,
                check.offset + check.length, size);
    }
    return out;
}

// Expects bytes that checkFooter has passed, as the result of readFooterHeader is not consulted
// here. Offsets and descriptor words become hex text, while counts stay numbers.
Json describeFooter(const uint8_t* data, size_t size) {
    const ff::FooterView view(data, size);
    ff::FooterHeader h{};
    ff::readFooterHeader(view, &h);
    Json d = Json::object();
    d["tag"] = hexText(h.tag);
    d["frameNumber"] = h.frameNumber;
    d["footerLength"] = h.footerLength;
    Json p = Json::object();
    p["present"] = h.primaryPresent != 0;
    // The detail keys are added only for a section that is present; printDescription relies on
    // this, and so do the two sections below.
    if (h.primaryPresent != 0) {
        p["dataOffset"] = hexText(h.primaryDataOffset);
        p["blockCount"] = h.primaryBlockCount;
        p["areaBytes"] = ff::primaryAreaBytes(h);
        p["offset1"] = hexText(h.primaryOffset1);
        p["offset2"] = hexText(h.primaryOffset2);
        p["descriptors"] = Json::array();
        // Each descriptor keeps its index, raw word and validity, so an invalid one is listed too
        // and not left out.
        for (uint32_t i = 0; i < ff::kPrimaryDescriptors; ++i) {
            Json desc = Json::object();
            desc["index"] = i;
            desc["word"] = hexText(h.primaryDescriptors[i], 8);
            desc["valid"] = ff::descriptorValid(h.primaryDescriptors[i]);
            desc["dataOffset"] = hexText(static_cast<uint32_t>(ff::primaryAreaOffset(h, i)));
            p["descriptors"].push_back(desc);
        }
    }
    d["primary"] = p;
    Json s = Json::object();
    s["present"] = h.secondaryPresent != 0;
    if (h.secondaryPresent != 0) {
        s["descriptor"] = hexText(h.secondaryDescriptor, 8);
        s["valid"] = ff::descriptorValid(h.secondaryDescriptor);
        s["dataOffset"] = hexText(h.secondaryDataOffset);
        s["blockCount"] = h.secondaryBlockCount;
        s["areaBytes"] = ff::secondaryAreaBytes(h);
    }
    d["secondary"] = s;
    Json t = Json::object();
    t["present"] = h.thumbPresent != 0;
    if (h.thumbPresent != 0) {
        t["sampleCount"] = h.thumbSampleCount;
        t["wordsUnpacked"] = ff::thumbWordsUnpacked(h);
        t["params"] = Json::array(
                {h.thumbParams[0], h.thumbParams[1], h.thumbParams[2], h.thumbParams[3]});
        t["planeOffsets"] = Json::array();
        for (uint32_t plane = 0; plane < ff::kThumbPlanes; ++plane) {
            t["planeOffsets"].push_back(
                    hexText(static_cast<uint32_t>(ff::thumbPlaneOffset(h, plane))));
        }
    }
    d["thumb"] = t;
    return d;
}

// Returns four planes of equal length in every case. A plane that cannot be read stays all zero,
// so callers need no separate error path.
std::array<std::vector<uint16_t>, 4> footerThumbPlanes(const uint8_t* data, size_t size) {
    const ff::FooterView view(data, size);
    ff::FooterHeader h{};
    std::array<std::vector<uint16_t>, 4> planes;
    for (auto& plane : planes) {
        // Filled before the header is read, so that the early return below already hands out
        // planes of full size.
        plane.assign(ff::kThumbTableSamples, 0);
    }
    if (!ff::readFooterHeader(view, &h)) {
        return planes;
    }
    const uint32_t words = ff::thumbWordsUnpacked(h);
    for (uint32_t p = 0; p < ff::kThumbPlanes; ++p) {
        // A word takes four bytes. The product is formed in 64 bits so that a large count cannot
        // wrap to a small length and pass the view's bounds test.
        const uint8_t* area = view.area(ff::thumbPlaneOffset(h, p), uint64_t{words} * 4);
        if (area != nullptr) {
            // The target's size is not passed on, so the word count must not yield more samples
            // than the kThumbTableSamples each plane holds.
            ff::unpackThumbPlane(area, words, planes[p].data());
        }
    }
    return planes;
}

// Writes one picture for each plane and then one that shows them together, and returns the paths
// in that order: for the stem "a", a_plane0.png to a_plane3.png, then a_overview.png.
std::vector<std::string> renderThumbnails(const std::array<std::vector<uint16_t>, 4>& planes,
                                          const std::string& dir, const std::string& stem,
                                          const std::string& caption) {
    std::error_code error;
    // A directory that already exists is no error, and missing parents are created. The error_code
    // form lets the failure be rethrown as a HostError that names the directory.
    std::filesystem::create_directories(dir, error);
    if (error) {
        throw HostError(fmt::format("{}: cannot create directory: {}", dir, error.message()));
    }
    std::vector<std::string> written;
    for (size_t p = 0; p < planes.size(); ++p) {
        const std::string path =
                (std::filesystem::path(dir) / fmt::format("{}_plane{}.png", stem, p)).string();
        writeSamplesPng(path, kThumbColumns, kThumbLines, planes[p]);
        written.push_back(path);
    }

    // The overview: the four planes magnified side by side, each with its label and range, a
    // title, and a grey scale from 0 to 4095 so that levels can be read off.
    constexpr uint32_t kZoom = 4;
    constexpr uint32_t kMargin = 16;
    constexpr uint32_t kTitleScale = 2;
    constexpr uint32_t kLabelScale = 2;
    constexpr uint8_t kBackground = 40;
    constexpr uint8_t kInk = 235;
    const uint32_t planeW = kThumbColumns * kZoom;
    const uint32_t planeH = kThumbLines * kZoom;
    const uint32_t titleH = kGlyphHeight * kTitleScale;
    const uint32_t labelH = kGlyphHeight * kLabelScale;
    // Four planes with a margin to the left of each and one more at the right edge, five margins
    // in all.
    const uint32_t width = kMargin + 4 * (planeW + kMargin);
    // Each top edge is derived from the one above it, so a changed height or gap moves everything
    // below it, and the image height follows from the last row.
    const uint32_t planesTop = kMargin + titleH + kMargin;
    const uint32_t labelTop = planesTop + planeH + 8;
    const uint32_t rangeTop = labelTop + labelH + 6;
    const uint32_t scaleTop = rangeTop + labelH + kMargin;
    const uint32_t scaleH = 12;
    const uint32_t height = scaleTop + scaleH + 6 + labelH + kMargin;
    GreyImage image(width, height, kBackground);
    drawText(image, kMargin, kMargin, caption, kTitleScale, kInk);
    for (size_t p = 0; p < planes.size(); ++p) {
        // Plane 0 starts at 16, and each further plane one plane width plus 16 to the right.
        const uint32_t left = kMargin + static_cast<uint32_t>(p) * (planeW + kMargin);
        uint32_t lo = 4095;
        uint32_t hi = 0;
        for (uint32_t y = 0; y < planeH; ++y) {
            for (uint32_t x = 0; x < planeW; ++x) {
                // Integer division repeats each sample over a block of 4 by 4 pixels: x from 0 to
                // 3 reads column 0, x from 4 to 7 column 1. The plane is stored row by row.
                const uint16_t s = planes[p][(y / kZoom) * kThumbColumns + x / kZoom];
                // Takes the low 12 bits and keeps their upper eight, so 4095 becomes 255 and 2048
                // becomes 128. No contrast stretch is applied, which keeps planes comparable with
                // each other and with the scale below.
                image.at(left + x, planesTop + y) = static_cast<uint8_t>((s & 0xFFF) >> 4);
            }
        }
        // The range comes from the stored samples and not from the eight-bit pixels, so the label
        // keeps the precision that the picture loses.
        for (uint16_t s : planes[p]) {
            lo = std::min<uint32_t>(lo, s);
            hi = std::max<uint32_t>(hi, s);
        }
        drawText(image, left, labelTop, fmt::format("PLANE {}", p), kLabelScale, kInk);
        drawText(image, left, rangeTop, fmt::format("MIN {} MAX {}", lo, hi), kLabelScale, 170);
    }
    const uint32_t scaleW = width - 2 * kMargin;
    for (uint32_t x = 0; x < scaleW; ++x) {
        // Dividing by scaleW - 1 makes the ramp end exactly at 255 in the last column, under which
        // 4095 is written; the first column is 0.
        const auto v = static_cast<uint8_t>(x * 255 / (scaleW - 1));
        for (uint32_t y = 0; y < scaleH; ++y) {
            image.at(kMargin + x, scaleTop + y) = v;
        }
    }
    const uint32_t scaleLabelTop = scaleTop + scaleH + 6;
    drawText(image, kMargin, scaleLabelTop, "0", kLabelScale, kInk);
    const std::string mid = "SAMPLE VALUE (12 BIT)";
    // Half of the space left over by the text goes to its left, which centres it; the next label
    // is set back by its own width to end at the right margin.
    drawText(image, (width - textWidth(mid, kLabelScale)) / 2, scaleLabelTop, mid, kLabelScale,
             kInk);
    drawText(image, width - kMargin - textWidth("4095", kLabelScale), scaleLabelTop, "4095",
             kLabelScale, kInk);
    const std::string overview =
            (std::filesystem::path(dir) / fmt::format("{}_overview.png", stem)).string();
    writeGreyPng(overview, image);
    written.push_back(overview);
    return written;
}

// The kind of input is decided by content, not by file name. Bad footers throw a HostError before
// the plug-in is requested from the session. With json set, the object is printed alone and the
// function returns before any text.
int runFooterDecode(Session& session, const FooterDecodeOptions& options) {
    const std::string bytesText = readTextFile(options.path);
    const std::string stem = std::filesystem::path(options.path).stem().string();
    Json out = Json::object();
    out["file"] = options.path;
    out["bytes"] = bytesText.size();

    // Tested first because a text dump has no footer header, and the checks in the other branch
    // would reject it.
    if (looksLikeThumbText(bytesText)) {
        // A thumbnail text dump: four planes of samples, nothing for StatsParse.
        const auto planes = parseThumbText(bytesText, options.path);
        out["kind"] = "thumbnail text dump";
        Json stats = Json::array();
        for (const auto& plane : planes) {
            stats.push_back(planeStats(plane));
        }
        out["planes"] = stats;
        if (!options.pngDir.empty()) {
            out["png"] = renderThumbnails(planes, options.pngDir, stem, stem);
        }
        if (options.json) {
            std::cout << out.dump(2) << "\n";
            return kExitOk;
        }
        fmt::print("{}: thumbnail text dump, 4 planes of {} x {} samples\n", options.path,
                   kThumbColumns, kThumbLines);
        printPlanes(stats);
    } else {
        const std::vector<uint8_t> bytes(bytesText.begin(), bytesText.end());
        // Has to precede describeFooter, which reads the header without reporting a failure of its
        // own.
        const FooterCheck check = checkFooter(bytes.data(), bytes.size());
        if (!check.ok) {
            throw HostError(options.path + ": " + check.problem);
        }
        Json description = describeFooter(bytes.data(), bytes.size());
        // Both sides go through hexText, so the comparison holds as long as they are formatted
        // alike, and the message shows the same text.
        if (description["tag"] != hexText(ff::kFooterTag)) {
            throw HostError(fmt::format("{}: footer tag is {}, expected {}: not a varnik footer",
                                        options.path, description["tag"].get<std::string>(),
                                        hexText(ff::kFooterTag)));
        }
        out["kind"] = "footer";
        out["header"] = description;
        Plugin& plugin = session.plugin(options.sensor);
        // A negative value means no mode switch. Otherwise the switch is made before StatsParse,
        // and its record is kept in the answer.
        if (options.sensorMode >= 0) {
            out["modeSwitch"] = callModeSwitch(plugin, static_cast<uint8_t>(options.sensorMode));
        }
        FooterInput input;
        input.bytes = bytes;
        input.source = std::filesystem::path(options.path).filename().string();
        std::vector<uint16_t> table;
        // The call also hands back the thumbnail table. It is compared with plane 3 further down,
        // length included; a null thumbFlags counts as a match, since the plug-in then delivered
        // no thumbnail.
        out["parse"] = callStatsParse(plugin, input, &table);
        auto planes = footerThumbPlanes(bytes.data(), bytes.size());
        Json stats = Json::array();
        for (const auto& plane : planes) {
            stats.push_back(planeStats(plane));
        }
        out["planes"] = stats;
        // StatsParse delivers plane 3; it must agree with the footer's own plane 3.
        out["thumbTableMatchesPlane3"] =
                out["parse"]["out"]["record"]["thumbFlags"].is_null() || table == planes[3];
        // Unlike a text dump, a footer knows its frame number, so the caption adds it to the stem.
        if (!options.pngDir.empty()) {
            const std::string caption =
                    fmt::format("{}  FRAME {}", stem, description["frameNumber"].get<uint32_t>());
            out["png"] = renderThumbnails(planes, options.pngDir, stem, caption);
        }
        if (options.json) {
            std::cout << out.dump(2) << "\n";
            return kExitOk;
        }
        fmt::print("{}: varnik footer, {} bytes; every area lies inside the file\n", options.path,
                   bytes.size());
        printDescription(description);
        printRecord(out["parse"]);
        fmt::print("thumbnail planes (from the footer):\n");
        printPlanes(stats);
        // A mismatch is a warning only: the function still returns kExitOk, and JSON readers find
        // it as a false flag.
        if (!out["thumbTableMatchesPlane3"].get<bool>()) {
            fmt::print("  WARNING: StatsParse's thumbTable differs from plane 3\n");
        }
    }
    // The key exists only if pictures were rendered, in either branch, so its presence replaces
    // another look at the options.
    if (out.contains("png")) {
        fmt::print("pictures:\n");
        for (const Json& path : out["png"]) {
            fmt::print("  {}\n", path.get<std::string>());
        }
    }
    return kExitOk;
}

}  // namespace sensorhost
