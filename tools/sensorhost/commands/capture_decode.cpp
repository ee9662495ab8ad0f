// SPDX-License-Identifier: Apache-2.0
// `footer decode` of several files or a directory: a capture session's per-frame table, printed
// or as JSON, exported as CSV and .npz, its anomalies listed.
#include "commands/capture_decode.h"

#include <fmt/format.h>

#include <iostream>

#include "host/capture/capture_session.h"
#include "host/io/export_file.h"
#include "host/io/npy.h"

namespace sensorhost {

namespace {

// Runs one decode over many capture inputs and reports it in several forms. runCaptureDecode opens
// a session, has decodeCaptures build a single CaptureDecode, and passes that same result to the
// CSV and .npz writers and then to either the JSON writer or printCapture, so the outputs describe
// the same decode. printCapture writes one row per frame, with dashes where a frame lacks a value,
// and lists the anomalies after the rows. Anomalies don't hold back any output; they decide the
// exit status.
void printCapture(const CaptureDecode& decode) {
    fmt::print(
            "{:>6} {:<5} {:>4} {:>4} {:<4} {:<5} {:<9} {:<8} {:>6} {:>6} {:>7} {:>5} {:>5} "
            "{:>5} {:>6}\n",
            "frame", "mode", "name", "pars", "full", "thumb", "sections", "slots", "blocks",
            "blocks2", "mean0", "p1", "p50", "p99", "sat%");
    for (const CaptureFrame& f : decode.frames) {
        std::string sections;
        std::string slots;
        // A null header leaves `sections` empty, which the row prints as a lone dash. Otherwise
        // there is one position per section in fixed order: primary and thumb present without
        // secondary gives "P-T".
        const Json header = f.header();
        if (!header.is_null()) {
            sections += header["primary"]["present"].get<bool>() ? "P" : "-";
            sections += header["secondary"]["present"].get<bool>() ? "S" : "-";
            sections += header["thumb"]["present"].get<bool>() ? "T" : "-";
        }
        // Slots are joined without a separator and a null descriptor is written as 0, so null, 3,
        // null reads "030".
        const Json frameSlots = f.slots();
        if (frameSlots.is_array()) {
            for (const Json& s : frameSlots) {
                slots += s["descriptor"].is_null() ? "0"
                                                   : std::to_string(s["descriptor"].get<int>());
            }
        }
        // The null test has to come first, since a null header has no section to look into. An
        // absent section gives a dash, so a printed 0 means a section that is present with no
        // blocks.
        auto count = [&](const char* section) -> std::string {
            return header.is_null() || !header[section]["present"].get<bool>()
                           ? "-"
                           : std::to_string(header[section]["blockCount"].get<uint32_t>());
        };
        auto mode = [](int m) { return m < 0 ? std::string("-") : std::to_string(m); };
        const PlaneSummary& s = f.summaries[0];
        fmt::print("{:>6} {:<5} {:>4} {:>4} {:<4} {:<5} {:<9} {:<8} {:>6} {:>6} ", f.frame,
                   f.label.empty() ? "-" : f.label, mode(f.nameMode), mode(f.parsedMode),
                   f.fullPath.empty() ? "no" : "yes", f.thumbPath.empty() ? "no" : "yes",
                   sections.empty() ? "-" : sections, slots.empty() ? "-" : slots, count("primary"),
                   count("secondary"));
        // The row has no newline yet; either branch ends it, with the same column widths.
        // `saturated` is a share of one, so 0.0125 prints as 1.25.
        if (f.hasPlanes) {
            fmt::print("{:>7.2f} {:>5} {:>5} {:>5} {:>6.2f}\n", s.mean, s.p1, s.p50, s.p99,
                       100 * s.saturated);
        } else {
            fmt::print("{:>7} {:>5} {:>5} {:>5} {:>6}\n", "-", "-", "-", "-", "-");
        }
    }
    fmt::print(
            "(mean, percentiles and saturated share of plane 0; every plane is in --json, --csv "
            "and --npz)\n");
    const size_t frames = decode.frames.size();
    const std::string framesText = fmt::format("{} frame{}", frames, frames == 1 ? "" : "s");
    if (decode.anomalies.empty()) {
        fmt::print("{}, no anomaly\n", framesText);
        return;
    }
    const size_t anomalies = decode.anomalies.size();
    fmt::print("{}, {} anomal{}:\n", framesText, anomalies, anomalies == 1 ? "y" : "ies");
    for (const CaptureAnomaly& a : decode.anomalies) {
        fmt::print("  {}\n", a.message);
    }
}

}  // namespace

int runCaptureDecode(const GlobalOptions& g, const std::vector<std::string>& inputs,
                     const std::string& sensor, int sensorMode, const std::string& csvPath,
                     const std::string& npzPath) {
    auto session = openSession(g);
    CaptureDecodeOptions decodeOptions;
    decodeOptions.sensor = sensor;
    decodeOptions.sensorMode = sensorMode;
    // Keeping the arrays is tied to the .npz path alone; asking for CSV or JSON doesn't turn it
    // on.
    decodeOptions.keepArrays = !npzPath.empty();
    const CaptureDecode decode = decodeCaptures(*session, inputs, decodeOptions);
    if (!csvPath.empty()) {
        writeExportFile(csvPath, captureCsv(decode));
    }
    if (!npzPath.empty()) {
        writeCaptureNpz(decode, npzPath);
    }
    if (g.json) {
        // Both keys are set on every JSON answer, null for an export that wasn't asked for, so a
        // reader needn't test whether they exist.
        Json more = Json::object();
        more["csv"] = csvPath.empty() ? Json() : Json(csvPath);
        more["npz"] = npzPath.empty() ? Json() : Json(npzPath);
        // As emitJson would print it, a frame at a time.
        writeCaptureJson(std::cout, decode, withLibrary(more, session->plugin(sensor)));
    } else {
        printLibraryHeader(session->plugin(sensor));
        printCapture(decode);
        if (!csvPath.empty()) {
            fmt::print("table: {}\n", csvPath);
        }
        if (!npzPath.empty()) {
            fmt::print("arrays: {}\n", npzPath);
        }
    }
    return decode.anomalies.empty() ? kExitOk : kExitDifference;
}

}  // namespace sensorhost
