// SPDX-License-Identifier: Apache-2.0
// `exposure`: CalculateExposure for one request, then its codes through FillExposureSettings.
#include "commands/commands.h"
#include "commands/report.h"
#include "host/calls.h"
#include "host/register_map.h"

namespace sensorhost {

namespace {

struct ExposureOptions {
    std::string sensor;
    ExposureInput exposure;
    std::string mapPath;
    int sensorMode = -1;
    bool hdrFlag = false;
    // Whether these were given: B and C follow A's line count, and --hdr is on, unless told.
    CLI::Option* gainB = nullptr;
    CLI::Option* gainC = nullptr;
    CLI::Option* linesB = nullptr;
    CLI::Option* linesC = nullptr;
    CLI::Option* hdr = nullptr;
};

int runExposure(const GlobalOptions& g, ExposureOptions& o) {
    ExposureInput& exposure = o.exposure;
    const bool multi = o.gainB->count() > 0 || o.gainC->count() > 0;
    exposure.hdr = o.hdr->count() > 0 ? o.hdrFlag : multi;
    if (o.linesB->count() == 0 && o.gainB->count() > 0) {
        exposure.linesB = exposure.lines;
    }
    if (o.linesC->count() == 0 && o.gainC->count() > 0) {
        exposure.linesC = exposure.lines;
    }
    if (!o.mapPath.empty()) {
        exposure.map = parseJsonText(readInputFile(o.mapPath, kRegisterMapFile), o.mapPath);
        normalizedRegisterMap(exposure.map, o.mapPath + ": $");
    }
    return runSingleCall(
            g, o.sensor, o.sensorMode,
            [&](Plugin& plugin) { return callExposure(plugin, exposure); }, printExposure);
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
    exp->add_option("--lines", exposure.lines, "line count of A")
            ->check(kU32)
            ->capture_default_str();
    o->linesB = exp->add_option("--lines-b", exposure.linesB,
                                "line count of B (default: --lines "
                                "when --gain-b is given)")
                        ->check(kU32);
    o->linesC = exp->add_option("--lines-c", exposure.linesC,
                                "line count of C (default: --lines "
                                "when --gain-c is given)")
                        ->check(kU32);
    exp->add_option("--mode-index", exposure.modeIndex, "sensorModeIndex of the request")
            ->check(kU32);
    exp->add_option("--frame-length", exposure.frameLength,
                    "frameLengthLines (default: the larger of 1200 and lines + 4)")
            ->check(kU32);
    o->hdr = exp->add_flag("--hdr,!--no-hdr", o->hdrFlag,
                           "hdrEnabled and hdrExposureMode 1 (default: on when --gain-b or "
                           "--gain-c is given)");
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
