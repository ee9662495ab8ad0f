// SPDX-License-Identifier: Apache-2.0
// The subcommands and their options (CLI11), each run in a fresh session of loaded plug-ins.
#include "cli.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <optional>

#include "calls.h"
#include "demo.h"
#include "elf_info.h"
#include "footer_decode.h"
#include "footer_synth.h"
#include "host_error.h"
#include "report.h"
#include "scenario.h"
#include "session.h"
#include "sweep.h"
#include "trace.h"

namespace sensorhost {

namespace {

struct GlobalOptions {
    std::string libDir;
    bool json = false;
    std::vector<std::string> props;
    std::string deviceRoot;
};

SessionOptions sessionOptions(const GlobalOptions& g) {
    SessionOptions options;
    options.libDirs = splitSearchPath(g.libDir.empty() ? defaultLibDir() : g.libDir);
    return options;
}

// A session with the run's properties and device root applied.
std::unique_ptr<Session> openSession(const GlobalOptions& g) {
    auto session = std::make_unique<Session>(sessionOptions(g));
    for (const std::string& prop : g.props) {
        const size_t eq = prop.find('=');
        if (eq == std::string::npos || eq == 0) {
            throw HostError(fmt::format("--prop {}: expected KEY=VALUE", prop));
        }
        session->setProperty(prop.substr(0, eq), prop.substr(eq + 1));
    }
    if (!g.deviceRoot.empty()) {
        session->setDeviceRoot(g.deviceRoot);
    }
    return session;
}

void emitJson(const Json& j) {
    std::cout << j.dump(2) << "\n";
}

// --sensor-mode N: switch varnik's mode first, as a host does before using a mode.
std::optional<Json> applySensorMode(Plugin& plugin, int sensorMode, bool json) {
    if (sensorMode < 0) {
        return std::nullopt;
    }
    if (sensorMode > 255) {
        throw HostError("--sensor-mode is one byte (0 to 255)");
    }
    Json record = callModeSwitch(plugin, static_cast<uint8_t>(sensorMode));
    if (!json) {
        fmt::print("{}: ModeSwitchingSettings(mode {}) returned {} first\n", plugin.sensor(),
                   sensorMode, record["out"]["returned"].get<int>());
    }
    return record;
}

Json withModeSwitch(Json record, const std::optional<Json>& modeSwitch) {
    if (!modeSwitch) {
        return record;
    }
    Json out = Json::object();
    out["modeSwitch"] = *modeSwitch;
    for (auto it = record.begin(); it != record.end(); ++it) {
        out[it.key()] = it.value();
    }
    return out;
}

// One table call on the named plug-in after the --sensor-mode switch; its record goes out as
// JSON (with the switch's record) or through print.
template <typename Call, typename Print>
int runSingleCall(const GlobalOptions& g, const std::string& sensor, int sensorMode, Call call,
                  Print print) {
    auto session = openSession(g);
    Plugin& plugin = session->plugin(sensor);
    const auto modeSwitch = applySensorMode(plugin, sensorMode, g.json);
    const Json record = call(plugin);
    if (g.json) {
        emitJson(withModeSwitch(record, modeSwitch));
    } else {
        print(record);
    }
    return kExitOk;
}

int runInfo(const GlobalOptions& g, const std::string& sensor) {
    auto session = openSession(g);
    Plugin& plugin = session->plugin(sensor);
    const ElfDynamicInfo elf = readElfDynamicInfo(plugin.path());
    Json out = Json::object();
    out["sensor"] = plugin.sensor();
    out["path"] = std::filesystem::absolute(plugin.path()).lexically_normal().string();
    out["soname"] = elf.soname;
    out["elfClass"] = elf.elfClass;
    out["needed"] = elf.needed;
    out["apiVersionMajor"] = plugin.table().apiVersionMajor;
    out["apiVersionMinor"] = plugin.table().apiVersionMinor;
    Json slots = Json::object();
    for (const SlotInfo& slot : tableSlots()) {
        slots[slot.name] = slot.filled(plugin.table());
    }
    out["slots"] = slots;
    // Host-reserved words and every byte past the table must still hold the host's marker.
    const uint8_t* bytes = plugin.library().tableBytes();
    size_t touched = 0;
    const size_t reserved[] = {offsetof(SensorLibraryApiTable, hostReserved0),
                               offsetof(SensorLibraryApiTable, hostReserved16),
                               offsetof(SensorLibraryApiTable, hostReserved24),
                               offsetof(SensorLibraryApiTable, hostReserved32),
                               offsetof(SensorLibraryApiTable, hostReserved36),
                               offsetof(SensorLibraryApiTable, hostReserved48),
                               offsetof(SensorLibraryApiTable, hostReserved56)};
    for (size_t offset : reserved) {
        for (size_t i = 0; i < 4; ++i) {
            touched += bytes[offset + i] != quorlen::PluginLibrary::kTableMarker;
        }
    }
    for (size_t i = sizeof(SensorLibraryApiTable); i < quorlen::PluginLibrary::kTableStorageBytes;
         ++i) {
        touched += bytes[i] != quorlen::PluginLibrary::kTableMarker;
    }
    out["hostBytesTouched"] = touched;
    if (g.json) {
        emitJson(out);
        return kExitOk;
    }
    fmt::print("{}\n", out["path"].get<std::string>());
    fmt::print("  sensor    {}\n", plugin.sensor());
    fmt::print("  SONAME    {}\n", elf.soname.empty() ? "(none)" : elf.soname);
    std::string needed;
    for (const std::string& n : elf.needed) {
        needed += (needed.empty() ? "" : ", ") + n;
    }
    fmt::print("  NEEDED    {}\n", needed);
    fmt::print("  version   {}.{}\n", plugin.table().apiVersionMajor,
               plugin.table().apiVersionMinor);
    fmt::print("  slots:\n");
    for (const SlotInfo& slot : tableSlots()) {
        fmt::print("    +{:<3} {:<30} {}\n", slot.armOffset, slot.name,
                   slot.filled(plugin.table()) ? "filled" : "empty");
    }
    fmt::print("  host words of the table: {}\n",
               touched == 0 ? "untouched" : fmt::format("{} bytes CHANGED", touched));
    return kExitOk;
}

void addSensorMode(CLI::App* app, int& sensorMode) {
    app->add_option("--sensor-mode", sensorMode,
                    "switch varnik's sensor mode first (ModeSwitchingSettings); 2 is 3HDR");
}

}  // namespace

int runCli(int argc, char** argv) {
    CLI::App app{
            "sensorhost: a camera-host stand-in that loads the sensor plug-ins by file name "
            "and calls them through their function tables."};
    app.require_subcommand(1);
    app.fallthrough();
    GlobalOptions g;
    app.add_option("--lib-dir", g.libDir,
                   "plug-in search path, directories separated by ':' (default: the build's "
                   "plug-in directory " +
                           defaultLibDir() + ")");
    app.add_flag("--json", g.json, "print JSON instead of a table");
    app.add_option("--prop", g.props, "set a system property for the run, KEY=VALUE")
            ->type_name("KEY=VALUE");
    app.add_option("--device-root", g.deviceRoot,
                   "directory that stands for the device's root: dump files go below it");

    std::function<int()> action;

    std::string sensor;
    auto* info = app.add_subcommand("info", "library path, SONAME, version words, filled slots");
    info->add_option("SENSOR", sensor, "varnik, teloma, brisca, or a library path")->required();
    info->callback([&] { action = [&] { return runInfo(g, sensor); }; });

    ExposureInput exposure;
    std::string mapPath;
    int sensorMode = -1;
    bool hdrFlag = false;
    auto* exp = app.add_subcommand(
            "exposure", "CalculateExposure, then its codes through FillExposureSettings");
    exp->add_option("SENSOR", sensor, "varnik, teloma, brisca, or a library path")->required();
    exp->add_option("--gain", exposure.gain, "total gain wanted for exposure A")->required();
    auto* gainB = exp->add_option("--gain-b", exposure.gainB, "gain of exposure B (varnik 3HDR)");
    auto* gainC = exp->add_option("--gain-c", exposure.gainC, "gain of exposure C");
    exp->add_option("--lines", exposure.lines, "line count of A")->capture_default_str();
    auto* linesB = exp->add_option("--lines-b", exposure.linesB,
                                   "line count of B (default: --lines "
                                   "when --gain-b is given)");
    auto* linesC = exp->add_option("--lines-c", exposure.linesC,
                                   "line count of C (default: --lines "
                                   "when --gain-c is given)");
    exp->add_option("--mode-index", exposure.modeIndex, "sensorModeIndex of the request");
    exp->add_option("--frame-length", exposure.frameLength,
                    "frameLengthLines (default: the larger of 1200 and lines + 4)");
    auto* hdr = exp->add_flag("--hdr,!--no-hdr", hdrFlag,
                              "hdrEnabled and hdrExposureMode 1 (default: on when --gain-b or "
                              "--gain-c is given)");
    exp->add_option("--map", mapPath, "register map JSON (default: the sensor's usual addresses)");
    exp->add_option("--snap-lines", exposure.snapLines, "snapLineCount (teloma)");
    exp->add_option("--snap-lines-c", exposure.snapLinesC, "snapLineCountC (teloma)");
    exp->add_option("--requested-frame-length", exposure.requestedFrameLength,
                    "requestedFrameLengthLines (teloma, with --frame-length-mode 10)");
    exp->add_option("--frame-length-mode", exposure.frameLengthMode, "frameLengthMode (teloma)");
    addSensorMode(exp, sensorMode);
    exp->callback([&] {
        action = [&] {
            const bool multi = gainB->count() > 0 || gainC->count() > 0;
            exposure.hdr = hdr->count() > 0 ? hdrFlag : multi;
            if (linesB->count() == 0 && gainB->count() > 0) {
                exposure.linesB = exposure.lines;
            }
            if (linesC->count() == 0 && gainC->count() > 0) {
                exposure.linesC = exposure.lines;
            }
            if (!mapPath.empty()) {
                exposure.map = parseJsonText(readTextFile(mapPath), mapPath);
            }
            return runSingleCall(
                    g, sensor, sensorMode,
                    [&](Plugin& plugin) { return callExposure(plugin, exposure); }, printExposure);
        };
    });

    float wbGains[3] = {1.0f, 1.0f, 1.0f};
    auto* wb = app.add_subcommand("wb", "FillAutoWhiteBalanceSettings with three channel gains");
    wb->add_option("SENSOR", sensor, "varnik or teloma, or a library path")->required();
    wb->add_option("G0", wbGains[0], "first channel gain (0x0D82)")->required();
    wb->add_option("G1", wbGains[1], "second channel gain (0x0D84)")->required();
    wb->add_option("G2", wbGains[2], "third channel gain (0x0D86)")->required();
    addSensorMode(wb, sensorMode);
    wb->callback([&] {
        action = [&] {
            return runSingleCall(
                    g, sensor, sensorMode,
                    [&](Plugin& plugin) {
                        return callWhiteBalance(plugin, wbGains[0], wbGains[1], wbGains[2]);
                    },
                    [](const Json& record) {
                        printRegisterCall(record, "FillAutoWhiteBalanceSettings");
                    });
        };
    });

    float isoValue = 0.0f;
    int32_t isoOverride = -1;
    auto* iso =
            app.add_subcommand("iso", "GetSensitivity: a sensitivity snapped to the ISO series");
    iso->add_option("SENSOR", sensor, "varnik, teloma, brisca, or a library path")->required();
    iso->add_option("VALUE", isoValue, "sensitivity on the ISO scale")->required();
    iso->add_option("--override", isoOverride,
                    "isoOverride: -1 snap (default), -2 truncate, other: report as is");
    addSensorMode(iso, sensorMode);
    iso->callback([&] {
        action = [&] {
            return runSingleCall(
                    g, sensor, sensorMode,
                    [&](Plugin& plugin) { return callSensitivity(plugin, isoValue, isoOverride); },
                    printSensitivity);
        };
    });

    int modeValue = 0;
    auto* mode = app.add_subcommand("mode", "ModeSwitchingSettings: switch varnik's sensor mode");
    mode->add_option("SENSOR", sensor, "varnik, or a library path")->required();
    mode->add_option("N", modeValue, "the mode to switch to (2 is 3HDR)")
            ->required()
            ->check(CLI::Range(0, 255));
    addSensorMode(mode, sensorMode);
    mode->callback([&] {
        action = [&] {
            return runSingleCall(
                    g, sensor, sensorMode,
                    [&](Plugin& plugin) {
                        return callModeSwitch(plugin, static_cast<uint8_t>(modeValue));
                    },
                    [](const Json& record) { printRegisterCall(record, "ModeSwitchingSettings"); });
        };
    });

    int32_t tcRatio = 10000;
    int32_t tcLevel = 0;
    std::vector<uint16_t> tcParams;
    auto* tc = app.add_subcommand("tone-curve", "FillTcRatioSettings from a ratio and a level");
    tc->add_option("SENSOR", sensor, "varnik, or a library path")->required();
    tc->add_option("--ratio", tcRatio, "tcRatio in 1/10000 (15500 is 1.55)")->required();
    tc->add_option("--level", tcLevel, "tcLevel in 1/10 (-5 is -0.5)")->required();
    tc->add_option("--params", tcParams, "tcParam0,tcParam1,tcParam2 (default 0,0,0)")
            ->delimiter(',')
            ->expected(3);
    addSensorMode(tc, sensorMode);
    tc->callback([&] {
        action = [&] {
            std::array<uint16_t, 3> params = {0, 0, 0};
            for (size_t i = 0; i < tcParams.size() && i < 3; ++i) {
                params[i] = tcParams[i];
            }
            return runSingleCall(
                    g, sensor, sensorMode,
                    [&](Plugin& plugin) { return callToneCurve(plugin, tcRatio, tcLevel, params); },
                    [](const Json& record) { printRegisterCall(record, "FillTcRatioSettings"); });
        };
    });

    SweepOptions sweepOptions;
    auto* sweep = app.add_subcommand("sweep", "the gain split across a range of requested gains");
    sweep->add_option("SENSOR", sweepOptions.sensor, "varnik, teloma, brisca, or a library path")
            ->required();
    sweep->add_option("--from", sweepOptions.from, "lowest requested gain")->required();
    sweep->add_option("--to", sweepOptions.to, "highest requested gain")->required();
    sweep->add_option("--steps", sweepOptions.steps, "number of gains, log-spaced")
            ->capture_default_str();
    sweep->add_option("--mode-index", sweepOptions.modeIndex, "sensorModeIndex of the requests");
    sweep->add_option("--csv", sweepOptions.csvPath, "also write the table as CSV");
    sweep->add_option("--svg", sweepOptions.svgPath, "also draw the split as an SVG plot");
    sweep->callback([&] {
        action = [&] {
            sweepOptions.json = g.json;
            auto session = openSession(g);
            return runSweepCommand(*session, sweepOptions);
        };
    });

    auto* footer = app.add_subcommand("footer", "varnik footer files");
    footer->require_subcommand(1);
    FooterDecodeOptions decodeOptions;
    auto* decode = footer->add_subcommand(
            "decode", "check, describe and parse a footer file (or read a thumbnail text dump)");
    decode->add_option("FILE", decodeOptions.path,
                       "full-footer dump, footer file or thumbnail text")
            ->required();
    decode->add_option("--png", decodeOptions.pngDir, "render the thumbnail planes into DIR");
    decode->add_option("--lib", decodeOptions.sensor, "the plug-in whose StatsParse parses it")
            ->capture_default_str();
    addSensorMode(decode, sensorMode);
    decode->callback([&] {
        action = [&] {
            decodeOptions.json = g.json;
            decodeOptions.sensorMode = sensorMode;
            auto session = openSession(g);
            return runFooterDecode(*session, decodeOptions);
        };
    });
    std::string descriptionPath;
    std::string footerOut;
    auto* generate = footer->add_subcommand("generate",
                                            "write a synthetic footer from a JSON "
                                            "description");
    generate->add_option("DESCRIPTION", descriptionPath, "footer description JSON")->required();
    generate->add_option("OUT", footerOut, "footer file to write")->required();
    generate->callback([&] {
        action = [&] {
            const Json d = parseJsonText(readTextFile(descriptionPath), descriptionPath);
            const auto bytes = synthesizeFooter(d, descriptionPath);
            std::ofstream outFile(footerOut, std::ios::binary);
            outFile.write(reinterpret_cast<const char*>(bytes.data()),
                          static_cast<std::streamsize>(bytes.size()));
            if (!outFile) {
                throw HostError(footerOut + ": cannot write");
            }
            fmt::print("{}: {} bytes\n", footerOut, bytes.size());
            return kExitOk;
        };
    });

    std::string scenarioPath;
    std::string tracePath;
    std::string expectPath;
    auto* replay = app.add_subcommand("replay", "run a scenario; write or check its trace");
    replay->add_option("SCENARIO", scenarioPath, "scenario JSON")->required();
    replay->add_option("--trace", tracePath, "write the trace (JSON lines) to this file");
    replay->add_option("--expect", expectPath, "compare the trace with this golden trace");
    replay->callback([&] {
        action = [&] {
            const Scenario scenario = Scenario::fromFile(scenarioPath);
            // A malformed golden file is reported before anything runs.
            if (!expectPath.empty()) {
                compareWithGolden({}, expectPath);
            }
            auto session = openSession(g);
            TraceWriter trace = tracePath.empty() ? TraceWriter() : TraceWriter(tracePath);
            scenario.run(*session, trace);
            Json out = Json::object();
            out["scenario"] = scenarioPath;
            out["calls"] = trace.size();
            if (!tracePath.empty()) {
                out["trace"] = tracePath;
            }
            int exitCode = kExitOk;
            if (!expectPath.empty()) {
                const auto difference = compareWithGolden(trace.lines(), expectPath);
                out["expect"] = expectPath;
                out["matches"] = !difference.has_value();
                if (difference) {
                    out["difference"] = {{"line", difference->line},
                                         {"where", difference->where},
                                         {"expected", difference->expected},
                                         {"actual", difference->actual}};
                    fmt::print(stderr, "sensorhost: {}: line {}: {}: expected {}, got {}\n",
                               expectPath, difference->line, difference->where,
                               difference->expected, difference->actual);
                    exitCode = kExitDifference;
                }
            }
            if (g.json) {
                emitJson(out);
            } else {
                fmt::print("{}: {} steps, {} calls", scenarioPath, scenario.stepCount(),
                           trace.size());
                if (!tracePath.empty()) {
                    fmt::print(", trace {}", tracePath);
                }
                if (!expectPath.empty()) {
                    fmt::print(", {} {}", out["matches"].get<bool>() ? "matches" : "DIFFERS from",
                               expectPath);
                }
                fmt::print("\n");
            }
            return exitCode;
        };
    });

    std::string demoOut = "demo-out";
    auto* demo = app.add_subcommand("demo", "all three plug-ins through the built-in scenario");
    demo->add_option("--out", demoOut, "output directory")->capture_default_str();
    demo->callback([&] { action = [&] { return runDemo(sessionOptions(g), demoOut); }; });

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // One line: CLI11's message and where to find the usage.
        std::cerr << "sensorhost: " << e.what() << " (see sensorhost --help)\n";
        return kExitError;
    }
    try {
        return action ? action() : kExitError;
    } catch (const HostError& e) {
        std::cerr << "sensorhost: " << e.what() << "\n";
        return e.exitCode();
    } catch (const std::exception& e) {
        std::cerr << "sensorhost: " << e.what() << "\n";
        return kExitError;
    }
}

}  // namespace sensorhost
