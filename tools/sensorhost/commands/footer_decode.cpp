// SPDX-License-Identifier: Apache-2.0
// `footer decode`: a footer file checked against its real size, described, parsed by varnik's
// StatsParse, its thumbnail planes rendered; and thumbnail text dumps read back.
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "commands/commands.h"
#include "footer_format.h"
#include "host/calls.h"
#include "host/footer_inspect.h"
#include "host/record_fields.h"
#include "host/thumb_text.h"
#include "render/thumbnails.h"

namespace sensorhost {

namespace ff = varnik::footer;

namespace {

struct FooterDecodeOptions {
    std::string path;
    std::string pngDir;  // empty: no pictures
    std::string sensor = "varnik";
    int sensorMode = -1;  // >= 0: switch varnik to this mode before parsing
};

Json planeStats(const std::vector<uint16_t>& samples) {
    Json j = Json::object();
    uint32_t lo = 0xFFFF;
    uint32_t hi = 0;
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

void printRecord(const Json& record) {
    const Json& r = record["out"]["record"];
    auto show = [&](const char* key) {
        const Json& v = r[key];
        return v.is_null() ? std::string("-") : v.dump();
    };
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
    if (record["out"]["hostBytesChanged"].get<size_t>() != 0) {
        fmt::print("  WARNING: {} host bytes of the record changed\n",
                   record["out"]["hostBytesChanged"].get<size_t>());
    }
}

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

void printPlanes(const Json& planes) {
    for (size_t i = 0; i < planes.size(); ++i) {
        fmt::print("  plane {}  min {:4}  max {:4}  mean {:8.2f}\n", i,
                   planes[i]["min"].get<uint32_t>(), planes[i]["max"].get<uint32_t>(),
                   planes[i]["mean"].get<double>());
    }
}

int runFooterDecode(const GlobalOptions& g, const FooterDecodeOptions& options) {
    auto session = openSession(g);
    const std::string bytesText = readInputFile(options.path, kFooterFile);
    const std::string stem = std::filesystem::path(options.path).stem().string();
    Json out = Json::object();
    out["file"] = options.path;
    out["bytes"] = bytesText.size();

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
        if (g.json) {
            emitJson(out);
            return kExitOk;
        }
        fmt::print("{}: thumbnail text dump, 4 planes of {} x {} samples\n", options.path,
                   kThumbColumns, kThumbLines);
        printPlanes(stats);
    } else {
        const std::vector<uint8_t> bytes(bytesText.begin(), bytesText.end());
        const FooterCheck check = checkFooter(bytes.data(), bytes.size());
        if (!check.ok) {
            throw HostError(options.path + ": " + check.problem);
        }
        Json description = describeFooter(bytes.data(), bytes.size());
        if (description["tag"] != hexText(ff::kFooterTag)) {
            throw HostError(fmt::format("{}: footer tag is {}, expected {}: not a varnik footer",
                                        options.path, description["tag"].get<std::string>(),
                                        hexText(ff::kFooterTag)));
        }
        out["kind"] = "footer";
        out["header"] = description;
        Plugin& plugin = session->plugin(options.sensor);
        if (options.sensorMode >= 0) {
            out["modeSwitch"] = callModeSwitch(plugin, static_cast<uint8_t>(options.sensorMode));
        }
        FooterInput input;
        input.bytes = bytes;
        input.source = std::filesystem::path(options.path).filename().string();
        std::vector<uint16_t> table;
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
        if (!options.pngDir.empty()) {
            const std::string caption =
                    fmt::format("{}  FRAME {}", stem, description["frameNumber"].get<uint32_t>());
            out["png"] = renderThumbnails(planes, options.pngDir, stem, caption);
        }
        if (g.json) {
            emitJson(out);
            return kExitOk;
        }
        fmt::print("{}: varnik footer, {} bytes; every area lies inside the file\n", options.path,
                   bytes.size());
        printDescription(description);
        printRecord(out["parse"]);
        fmt::print("thumbnail planes (from the footer):\n");
        printPlanes(stats);
        if (!out["thumbTableMatchesPlane3"].get<bool>()) {
            fmt::print("  WARNING: StatsParse's thumbTable differs from plane 3\n");
        }
    }
    if (out.contains("png")) {
        fmt::print("pictures:\n");
        for (const Json& path : out["png"]) {
            fmt::print("  {}\n", path.get<std::string>());
        }
    }
    return kExitOk;
}

}  // namespace

void addFooterDecodeCommand(CLI::App& footer, const CommandContext& context) {
    auto o = std::make_shared<FooterDecodeOptions>();
    auto* decode = footer.add_subcommand(
            "decode", "check, describe and parse a footer file (or read a thumbnail text dump)");
    decode->add_option(
                  "FILE", o->path,
                  "full-footer dump, footer file or thumbnail text (a regular file of at most " +
                          sizeText(kFooterFile.maxBytes) +
                          ", the largest footer the format can lay out)")
            ->required();
    decode->add_option("--png", o->pngDir, "render the thumbnail planes into DIR");
    decode->add_option("--lib", o->sensor, "the plug-in whose StatsParse parses it")
            ->capture_default_str();
    addSensorMode(decode, o->sensorMode);
    context.onChosen(decode, [&g = context.global, o] { return runFooterDecode(g, *o); });
}

}  // namespace sensorhost
