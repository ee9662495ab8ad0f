// SPDX-License-Identifier: Apache-2.0
// The demo: runs the built-in scenario, renders the dumped thumbnails, prints one screen of
// what happened.
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "commands/commands.h"
#include "commands/demo_scenario.h"
#include "commands/report.h"
#include "host/catalog/catalog.h"
#include "host/footer/footer_check.h"
#include "host/footer/footer_files.h"
#include "host/footer/thumb_text.h"
#include "host/trace/provenance.h"
#include "host/trace/scenario.h"
#include "host/trace/trace.h"
#include "render/thumbnails.h"

namespace sensorhost {

namespace fs = std::filesystem;

namespace {

// Frames whose gain split the summary shows.
const std::set<uint32_t> kSummaryFrames = {1, 60, 120, 180, 240, 300};
// Relative to the device root; runDemo joins it to the output directory, creates it before the
// session opens and lists it after the scenario has run.
constexpr const char* kDumpDir = "data/vendor/camera";

// One sensor's gain parts for one frame, kept as text. Both outputs turn the parts back into
// numbers with std::stod, which throws when no number stands at the start, so the cells stored
// here must be numeric.
struct Split {
    // Five significant digits, plus a trailing '*' when the request was in 3HDR. std::stod stops
    // at the star, so "16*" still reads as 16, and the last character alone tells the mode.
    std::string gain;
    std::string analog;
    std::string digital;
    std::string residual;
};

// Collects what the summary and the JSON answer need while the scenario runs, one call of
// operator() for one record. The ordered maps give both outputs a stable order: frames ascending,
// names alphabetical.
struct DemoObserver {
    // Frame, then sensor. A later exposure record for the same pair replaces the earlier one.
    std::map<uint32_t, std::map<std::string, Split>> splits;
    std::map<std::string, std::set<uint32_t>> listSizes;  // "<sensor> exposure (3HDR)" -> counts
    std::map<std::string, size_t> calls;
    size_t footersDelivered = 0;
    std::vector<std::string> modeSwitches;

    // Each record is counted by its call name first, whatever its kind; the branches below then
    // pick out the kinds that carry more to show.
    void operator()(const Json& r) {
        const std::string call = r["call"].get<std::string>();
        const std::string sensor = r.value("sensor", std::string());
        calls[call]++;
        if (call == "exposure") {
            const Json& res = r["out"]["calculate"]["result"];
            const bool hdr = r["in"]["hdr"].get<bool>();
            // The frame is looked up only once it is known to exist, so a record without one adds
            // no split. Its list size is still noted below.
            if (r.contains("frame") && kSummaryFrames.count(r["frame"].get<uint32_t>()) != 0) {
                splits[r["frame"].get<uint32_t>()][sensor] =
                        Split{fmt::format("{:.5g}", std::stod(cellText(r["in"]["gain"]))) +
                                      (hdr ? "*" : ""),
                              cellText(res["analogRealGain"]), cellText(res["digitalRealGain"]),
                              cellText(res["ispDigitalGain"])};
            }
            // A null count adds nothing. The set drops repeats, so counts 40, 44, 40 show up as
            // "40, 44".
            const Json& count = r["out"]["settings"]["list"]["count"];
            if (!count.is_null()) {
                listSizes[fmt::format("{} exposure{}", sensor, hdr ? " (3HDR)" : "")].insert(
                        count.get<uint32_t>());
            }
        } else if (call == "wb" || call == "tone-curve" || call == "mode") {
            // These three calls hold their list directly under "out", where an exposure record has
            // it under "out.settings".
            const Json& count = r["out"]["list"]["count"];
            if (!count.is_null()) {
                const char* name = call == "wb"     ? "white balance"
                                   : call == "mode" ? "mode switch"
                                                    : "tone curve";
                listSizes[fmt::format("{} {}", sensor, name)].insert(count.get<uint32_t>());
            }
            // Switches are kept in run order with repeats, unlike the list sizes, because the
            // summary prints them as a chain. A return value of 1 is shown as a written list, any
            // other as no change.
            if (call == "mode") {
                modeSwitches.push_back(fmt::format("mode {} ({})", r["in"]["mode"].get<int>(),
                                                   r["out"]["returned"].get<int>() == 1
                                                           ? "switch list written"
                                                           : "no change"));
            }
        } else if (call == "footer") {
            // A footer counts as delivered when bit 0 of thumbFlags is set. The null test comes
            // first because a null value cannot be read as a number.
            const Json& flags = r["out"]["record"]["thumbFlags"];
            if (!flags.is_null() && (flags.get<uint32_t>() & 1u) != 0) {
                ++footersDelivered;
            }
        }
    }
};

// Exact below 10240 bytes, then rounded to the nearest KiB by adding half of one: 10751 gives "10
// KiB" and 10752 gives "11 KiB".
std::string sizeText(uintmax_t bytes) {
    return bytes >= 10240 ? fmt::format("{} KiB", (bytes + 512) / 1024)
                          : fmt::format("{} B", bytes);
}

size_t totalCalls(const DemoObserver& observer) {
    size_t total = 0;
    for (const auto& [call, n] : observer.calls) {
        total += n;
    }
    return total;
}

// {"description", "calls": {"total", <call>: n}, "footersDelivered", "modeSwitches": [...],
//  "gainSplit": [{"frame", "gain", "sensors": {<sensor>: {"analog", "digital", "residual"}}}],
//  "listSizes": {<list>: [counts]}, "files": [{"path", "bytes"}], "problems": [...]}
Json demoJson(const std::string& description, const DemoObserver& observer,
              const std::vector<fs::path>& files, const std::vector<std::string>& problems) {
    Json j = Json::object();
    j["description"] = description;
    Json calls = Json::object();
    calls["total"] = totalCalls(observer);
    for (const auto& [call, n] : observer.calls) {
        calls[call] = n;
    }
    j["calls"] = calls;
    j["footersDelivered"] = observer.footersDelivered;
    j["modeSwitches"] = observer.modeSwitches;
    j["gainSplit"] = Json::array();
    for (const auto& [frame, bySensor] : observer.splits) {
        Json row = Json::object();
        row["frame"] = frame;
        Json sensors = Json::object();
        for (const auto& [sensor, split] : bySensor) {
            // The star that the observer appended becomes a boolean here, so the JSON gain is a
            // plain number. It has the five digits kept in the text: 1.234567 comes out as 1.2346.
            const bool hdr = !split.gain.empty() && split.gain.back() == '*';
            sensors[sensor] = {{"gain", std::stod(split.gain)},
                               {"hdr", hdr},
                               {"analog", std::stod(split.analog)},
                               {"digital", std::stod(split.digital)},
                               {"residual", std::stod(split.residual)}};
        }
        row["sensors"] = sensors;
        j["gainSplit"].push_back(row);
    }
    Json sizes = Json::object();
    for (const auto& [name, counts] : observer.listSizes) {
        // The set hands its counts over in ascending order, which keeps the JSON the same from run
        // to run.
        sizes[name] = Json(std::vector<uint32_t>(counts.begin(), counts.end()));
    }
    j["listSizes"] = sizes;
    j["files"] = Json::array();
    std::error_code error;
    for (const fs::path& f : files) {
        // The overload with an error code does not throw, so a file that cannot be measured does
        // not end the answer halfway.
        j["files"].push_back({{"path", f.string()}, {"bytes", fs::file_size(f, error)}});
    }
    j["problems"] = problems;
    return j;
}

void printSummary(const std::string& description, const DemoObserver& observer,
                  const std::vector<fs::path>& files) {
    fmt::print("sensorhost demo: {}\n", description);
    fmt::print("{} host calls:", totalCalls(observer));
    for (const auto& [call, n] : observer.calls) {
        fmt::print(" {} {}", n, call);
    }
    fmt::print("; {} footers parsed with their thumbnail\n", observer.footersDelivered);
    // The sensor with modes to switch, and with 3HDR.
    std::string modal;
    // The first known sensor with an HDR sensor mode gives its name to the mode line and to the
    // footnote under the gain table.
    for (const SensorInfo& sensor : knownSensors()) {
        if (modal.empty() && sensor.hdrSensorMode()) {
            modal = sensor.name();
        }
    }
    // The mode at load is fixed text; the observer holds only the switches that came after it.
    fmt::print("{} modes: 0 at load, then", modal);
    for (const std::string& m : observer.modeSwitches) {
        fmt::print(" -> {}", m);
    }
    fmt::print("\n\ngain split (analog x digital x residual for the ISP):\n");
    // Columns follow this list and not the keys of a row, so that a sensor without a record in
    // some frame still keeps its column.
    const std::vector<std::string> sensors = sensorNames();
    fmt::print("  {:>5} {:>8}", "frame", "gain");
    for (const std::string& s : sensors) {
        fmt::print(" | {:^24}", s);
    }
    fmt::print("\n");
    for (const auto& [frame, bySensor] : observer.splits) {
        // A row exists only because some sensor was stored in it, so begin() is valid. The loop
        // prefers a starred text: with "8" from one sensor and "8*" from another the row shows
        // "8*".
        std::string gain = bySensor.begin()->second.gain;
        for (const auto& [sensor, split] : bySensor) {
            gain = split.gain.back() == '*' ? split.gain : gain;
        }
        fmt::print("  {:>5} {:>8}", frame, gain);
        for (const std::string& s : sensors) {
            const auto it = bySensor.find(s);
            if (it == bySensor.end()) {
                // The cell is 24 wide to match a filled one: 6 + 7 + 5 characters for the numbers
                // and 3 for each of the two " x " between them.
                fmt::print(" | {:^24}", "-");
                continue;
            }
            // Digits are cut by the inner formats and the padding is added by the outer one, since
            // the columns line up on the width of the finished text.
            fmt::print(" | {:>6} x {:>7} x {:>5}",
                       fmt::format("{:.4g}", std::stod(it->second.analog)),
                       fmt::format("{:.5g}", std::stod(it->second.digital)),
                       fmt::format("{:.4g}", std::stod(it->second.residual)));
        }
        fmt::print("\n");
    }
    fmt::print(
            "  (* {} in 3HDR: three exposures A, B = A/4, C = A/16 share C's analog gain; A is "
            "shown)\n",
            modal);
    fmt::print("\nregister list sizes:\n");
    for (const auto& [name, sizes] : observer.listSizes) {
        std::string counts;
        for (uint32_t n : sizes) {
            counts += (counts.empty() ? "" : ", ") + std::to_string(n);
        }
        fmt::print("  {:<28} {} entries\n", name, counts);
    }
    fmt::print("\nfiles written:\n");
    std::error_code error;
    for (const fs::path& f : files) {
        fmt::print("  {:<62} {:>8}\n", f.string(), sizeText(fs::file_size(f, error)));
    }
}

// The thumbnails of one full-footer dump as pictures; its text dump must hold the same planes.
std::vector<std::string> picturesOfDump(const fs::path& dump, const fs::path& dumpDir,
                                        const fs::path& out, std::vector<std::string>& problems) {
    const std::string name = dump.filename().string();
    const std::string text = readInputFile(dump.string(), kFooterFile);
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    // The check has to come before the planes and the header are read, because both are taken from
    // offsets inside the dump. A dump that fails it adds a problem and yields no pictures.
    const FooterCheck check = checkFooter(bytes.data(), bytes.size());
    if (!check.ok) {
        problems.push_back(name + ": " + check.problem);
        return {};
    }
    const auto planes = footerThumbPlanes(bytes.data(), bytes.size());
    // Both dumps of a frame share the end of their names: "footer_full_60_3HDR.bin" leaves
    // "60_3HDR.bin", which leads to "footer_thumb_60_3HDR.txt". The caller must have tested the
    // prefix, as substr throws on a shorter name.
    const std::string tail = name.substr(std::string("footer_full_").size());
    const fs::path thumbText =
            dumpDir / ("footer_thumb_" + fs::path(tail).stem().string() + ".txt");
    // A text dump that is absent or differs is recorded as a problem, yet the pictures are still
    // rendered from the full footer.
    if (fs::exists(thumbText)) {
        if (parseThumbText(readInputFile(thumbText.string(), kThumbTextFile), thumbText.string()) !=
            planes) {
            problems.push_back(thumbText.filename().string() + ": differs from the planes of " +
                               name);
        }
    } else {
        problems.push_back(thumbText.filename().string() + ": missing");
    }
    const Json d = describeFooter(bytes.data(), bytes.size());
    const std::string stem = dump.stem().string();
    return renderThumbnails(planes, (out / "png").string(), stem,
                            fmt::format("FRAME {}  {}", d["frameNumber"].get<uint32_t>(), stem));
}

// The output directory's own entries removed and made again.
void prepareOutput(const fs::path& out, const fs::path& dumpDir, const std::string& outDir) {
    std::error_code error;
    // Removing just these names leaves anything else in the directory alone. Dumps from an earlier
    // run have to go, because runDemo takes whatever it finds in the dump directory as its own.
    for (const char* owned : {"device", "png", "demo-trace.jsonl"}) {
        fs::remove_all(out / owned, error);
    }
    fs::create_directories(dumpDir, error);
    fs::create_directories(out / "png", error);
    if (error) {
        throw HostError(fmt::format("{}: cannot create: {}", outDir, error.message()));
    }
}

// Clears the output, runs the scenario with the observer attached, compares and renders the dumps,
// then reports. The steps depend on this order: the directory is listed after the run has filled
// it, and the problems are gathered before the answer and the exit code are made from them.
int runDemo(const SessionOptions& options, const std::string& outDir, bool json) {
    const fs::path out(outDir);
    const fs::path dumpDir = out / "device" / kDumpDir;
    prepareOutput(out, dumpDir, outDir);

    Session session(options);
    session.setDeviceRoot((out / "device").string());
    const Scenario scenario(demoScenarioText(), "demo scenario", "");
    TraceWriter trace((out / "demo-trace.jsonl").string());
    DemoObserver observer;
    // The lambda passes records on by reference, so the totals gather in this one observer, which
    // is read after the run.
    scenario.run(session, trace, [&](const Json& r) { observer(r); });
    // Provenance is built from the session once its calls are done, and the trace is finished
    // before its size is measured for the file list.
    trace.finish(buildProvenance(session));

    // Thumbnails of every dumped frame, from the full-footer dump; the text dump must agree.
    std::vector<fs::path> dumps;
    for (const auto& entry : fs::directory_iterator(dumpDir)) {
        dumps.push_back(entry.path());
    }
    // Directory iteration has no set order. The sort is by text, so "footer_full_120..." comes
    // before "footer_full_60...".
    std::sort(dumps.begin(), dumps.end());
    std::vector<std::string> pictures;
    std::vector<std::string> problems;
    for (const fs::path& dump : dumps) {
        const std::string name = dump.filename().string();
        // rfind limited to position 0 is a prefix test. Other files get no pictures but stay in
        // the list of files written.
        if (name.rfind("footer_full_", 0) != 0 || dump.extension() != ".bin") {
            continue;
        }
        const auto written = picturesOfDump(dump, dumpDir, out, problems);
        pictures.insert(pictures.end(), written.begin(), written.end());
    }

    std::vector<fs::path> files = {out / "demo-trace.jsonl"};
    files.insert(files.end(), dumps.begin(), dumps.end());
    for (const std::string& p : pictures) {
        files.emplace_back(p);
    }
    // Without this entry an empty directory would skip the loop above and the demo would exit as a
    // success.
    if (dumps.empty()) {
        problems.push_back("no dump files were written below " + dumpDir.string());
    }
    if (json) {
        emitJson(withLibraries(demoJson(scenario.description(), observer, files, problems),
                               session));
    } else {
        printLibrariesHeader(session);
        printSummary(scenario.description(), observer, files);
    }
    // Problems go to stderr so that JSON on stdout stays parseable; there they are also part of
    // the answer itself. One problem is enough for the error exit code.
    for (const std::string& p : problems) {
        fmt::print(stderr, "sensorhost: demo: {}\n", p);
    }
    return problems.empty() ? kExitOk : kExitError;
}

}  // namespace

void addDemoCommand(CLI::App& app, const CommandContext& context) {
    // Shared because the callback runs after this function has returned; the parser writes the
    // option into the same string.
    auto outDir = std::make_shared<std::string>("demo-out");
    auto* demo = app.add_subcommand("demo", "all three plug-ins through the built-in scenario");
    demo->add_option("--out", *outDir, "output directory")->capture_default_str();
    // Of the global options only the library path reaches the demo: its device root lies in its
    // output directory.
    context.onChosen(demo, [&g = context.global, outDir] {
        return runDemo(sessionOptions(g), *outDir, g.json);
    });
}

}  // namespace sensorhost
