// SPDX-License-Identifier: Apache-2.0
// `exposure`: CalculateExposure for one request, then its codes through FillExposureSettings.
#include <fmt/format.h>

#include "commands/commands.h"
#include "commands/report.h"
#include "host/plugin/calls.h"
#include "host/records/register_map.h"

namespace sensorhost {

namespace {

struct ExposureOptions {
    std::string sensor;
    ExposureInput exposure;
    std::string mapPath;
    int sensorMode = -1;
    bool hdrFlag = false;
    float ratioB = 0.0f;
    float ratioC = 0.0f;
    // Whether these were given: B and C follow A's line count, and --hdr is on, unless told.
    CLI::Option* gainB = nullptr;
    CLI::Option* gainC = nullptr;
    CLI::Option* ratioBOption = nullptr;
    CLI::Option* ratioCOption = nullptr;
    CLI::Option* linesB = nullptr;
    CLI::Option* linesC = nullptr;
    CLI::Option* hdr = nullptr;
};

constexpr int kHdrSensorMode = 2;

// The exposures each sensor programs: an option for another one would be dropped silently.
std::string sensorExposures(const std::string& sensor) {
    return sensor == "varnik" ? "A, B and C" : sensor == "teloma" ? "A and C" : "A";
}

void refuseMissingExposures(const Plugin& plugin, const ExposureOptions& o) {
    const std::string exposures = sensorExposures(plugin.sensor());
    const struct {
        char exposure;
        const CLI::Option* option;
    } options[] = {{'B', o.gainB}, {'B', o.ratioBOption}, {'B', o.linesB},
                   {'C', o.gainC}, {'C', o.ratioCOption}, {'C', o.linesC}};
    for (const auto& [exposure, option] : options) {
        if (option->count() > 0 && exposures.find(exposure) == std::string::npos) {
            throw HostError(fmt::format("{}: {} has no exposure {} (it programs exposure{} {})",
                                        option->get_name(), plugin.sensor(), exposure,
                                        exposures.size() > 1 ? "s" : "", exposures))
                    .withOption(option->get_name());
        }
    }
}

// In 3HDR varnik programs three exposures; a request without B and C would send zero gains to
// their registers, which no host means.
void takeHdrExposures(const Plugin& plugin, ExposureOptions& o) {
    ExposureInput& exposure = o.exposure;
    const bool threeExposures =
            plugin.sensor() == "varnik" && (o.sensorMode == kHdrSensorMode || exposure.hdr);
    if (o.ratioBOption->count() > 0) {
        exposure.gainB = exposure.gain * o.ratioB;
    }
    if (o.ratioCOption->count() > 0) {
        exposure.gainC = exposure.gain * o.ratioC;
    }
    if (!threeExposures) {
        return;
    }
    const bool hasB = o.gainB->count() > 0 || o.ratioBOption->count() > 0;
    const bool hasC = o.gainC->count() > 0 || o.ratioCOption->count() > 0;
    if (!hasB || !hasC) {
        throw HostError(fmt::format(
                "varnik in 3HDR ({}) needs exposures B and C: give --gain-b and --gain-c, or "
                "--ratio-b and --ratio-c (B = A x ratio)",
                o.sensorMode == kHdrSensorMode ? "--sensor-mode 2" : "--hdr"));
    }
    // Three exposures in 3HDR are always an HDR request.
    if (o.hdr->count() == 0) {
        exposure.hdr = true;
    }
}

int runExposure(const GlobalOptions& g, ExposureOptions& o) {
    ExposureInput& exposure = o.exposure;
    const bool givenB = o.gainB->count() > 0 || o.ratioBOption->count() > 0;
    const bool givenC = o.gainC->count() > 0 || o.ratioCOption->count() > 0;
    exposure.hdr = o.hdr->count() > 0 ? o.hdrFlag : givenB || givenC;
    if (o.linesB->count() == 0 && givenB) {
        exposure.linesB = exposure.lines;
    }
    if (o.linesC->count() == 0 && givenC) {
        exposure.linesC = exposure.lines;
    }
    if (!o.mapPath.empty()) {
        exposure.map = parseJsonText(readInputFile(o.mapPath, kRegisterMapFile), o.mapPath);
        normalizedRegisterMap(exposure.map, o.mapPath + ": $");
    }
    auto session = openSession(g);
    Plugin& plugin = session->plugin(o.sensor);
    refuseMissingExposures(plugin, o);
    takeHdrExposures(plugin, o);
    const auto modeSwitch = applySensorMode(plugin, o.sensorMode, g.json);
    const Json record =
            withDecoding(withNamedRegisters(callExposure(plugin, exposure)), o.sensorMode);
    return emitWithWarnings(g, record, withLibrary(withModeSwitch(record, modeSwitch), plugin),
                            [&](const Json& r) {
                                printLibraryHeader(plugin);
                                printExposure(r);
                            });
}

}  // namespace

void addExposureCommand(CLI::App& app, const CommandContext& context) {
    const CLI::Validator kU32 = integerIn(0, UINT32_MAX);
    const CLI::Validator kS32 = integerIn(INT32_MIN, INT32_MAX);
    auto o = std::make_shared<ExposureOptions>();
    ExposureInput& exposure = o->exposure;
    auto* exp = app.add_subcommand(
            "exposure", "CalculateExposure, then its codes through FillExposureSettings");
    exp->add_option("SENSOR", o->sensor, "varnik, teloma, brisca, or a library path")->required();
    exp->add_option("--gain", exposure.gain, "total gain wanted for exposure A")
            ->check(floatNumber())
            ->required();
    o->gainB = exp->add_option("--gain-b", exposure.gainB, "gain of exposure B (varnik 3HDR)")
                       ->check(floatNumber());
    o->gainC =
            exp->add_option("--gain-c", exposure.gainC, "gain of exposure C")->check(floatNumber());
    o->ratioBOption = exp->add_option("--ratio-b", o->ratioB,
                                      "gain of B as a ratio of A's (varnik 3HDR; a scenario's "
                                      "default is 0.25)")
                              ->check(floatNumber())
                              ->excludes(o->gainB);
    o->ratioCOption = exp->add_option("--ratio-c", o->ratioC,
                                      "gain of C as a ratio of A's (a scenario's default is "
                                      "0.0625)")
                              ->check(floatNumber())
                              ->excludes(o->gainC);
    exp->add_option("--lines", exposure.lines, "line count of A")
            ->check(kU32)
            ->capture_default_str();
    o->linesB = exp->add_option("--lines-b", exposure.linesB,
                                "line count of B (default: --lines "
                                "when B's gain is given)")
                        ->check(kU32);
    o->linesC = exp->add_option("--lines-c", exposure.linesC,
                                "line count of C (default: --lines "
                                "when C's gain is given)")
                        ->check(kU32);
    exp->add_option("--mode-index", exposure.modeIndex, "sensorModeIndex of the request")
            ->check(kU32);
    exp->add_option("--frame-length", exposure.frameLength,
                    "frameLengthLines (default: the larger of 1200 and lines + 4)")
            ->check(kU32);
    o->hdr = exp->add_flag("--hdr,!--no-hdr", o->hdrFlag,
                           "hdrEnabled and hdrExposureMode 1 (default: on when B's or C's "
                           "gain is given)");
    exp->add_option(
            "--map", o->mapPath,
            "register map JSON (default: the sensor's usual addresses; a regular file of at "
            "most " +
                    sizeText(kRegisterMapFile.maxBytes) + ")");
    exp->add_option("--snap-lines", exposure.snapLines, "snapLineCount (teloma)")->check(kS32);
    exp->add_option("--snap-lines-c", exposure.snapLinesC, "snapLineCountC (teloma)")->check(kS32);
    exp->add_option("--requested-frame-length", exposure.requestedFrameLength,
                    "requestedFrameLengthLines (teloma, with --frame-length-mode 10)")
            ->check(kS32);
    exp->add_option("--frame-length-mode", exposure.frameLengthMode, "frameLengthMode (teloma)")
            ->check(kU32);
    addSensorMode(exp, o->sensorMode);
    context.onChosen(exp, [&g = context.global, o] { return runExposure(g, *o); });
}

}  // namespace sensorhost
