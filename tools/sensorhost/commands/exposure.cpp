// SPDX-License-Identifier: Apache-2.0
// `exposure`: CalculateExposure for one request, then its codes through FillExposureSettings.
#include "commands/commands.h"
#include "commands/report.h"
#include "host/calls.h"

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
        exposure.map = parseJsonText(readTextFile(o.mapPath), o.mapPath);
    }
    return runSingleCall(
            g, o.sensor, o.sensorMode,
            [&](Plugin& plugin) { return callExposure(plugin, exposure); }, printExposure);
}

}  // namespace

void addExposureCommand(CLI::App& app, const CommandContext& context) {
    auto o = std::make_shared<ExposureOptions>();
    ExposureInput& exposure = o->exposure;
    auto* exp = app.add_subcommand(
            "exposure", "CalculateExposure, then its codes through FillExposureSettings");
    exp->add_option("SENSOR", o->sensor, "varnik, teloma, brisca, or a library path")->required();
    exp->add_option("--gain", exposure.gain, "total gain wanted for exposure A")->required();
    o->gainB = exp->add_option("--gain-b", exposure.gainB, "gain of exposure B (varnik 3HDR)");
    o->gainC = exp->add_option("--gain-c", exposure.gainC, "gain of exposure C");
    exp->add_option("--lines", exposure.lines, "line count of A")->capture_default_str();
    o->linesB = exp->add_option("--lines-b", exposure.linesB,
                                "line count of B (default: --lines "
                                "when --gain-b is given)");
    o->linesC = exp->add_option("--lines-c", exposure.linesC,
                                "line count of C (default: --lines "
                                "when --gain-c is given)");
    exp->add_option("--mode-index", exposure.modeIndex, "sensorModeIndex of the request");
    exp->add_option("--frame-length", exposure.frameLength,
                    "frameLengthLines (default: the larger of 1200 and lines + 4)");
    o->hdr = exp->add_flag("--hdr,!--no-hdr", o->hdrFlag,
                           "hdrEnabled and hdrExposureMode 1 (default: on when --gain-b or "
                           "--gain-c is given)");
    exp->add_option("--map", o->mapPath,
                    "register map JSON (default: the sensor's usual addresses)");
    exp->add_option("--snap-lines", exposure.snapLines, "snapLineCount (teloma)");
    exp->add_option("--snap-lines-c", exposure.snapLinesC, "snapLineCountC (teloma)");
    exp->add_option("--requested-frame-length", exposure.requestedFrameLength,
                    "requestedFrameLengthLines (teloma, with --frame-length-mode 10)");
    exp->add_option("--frame-length-mode", exposure.frameLengthMode, "frameLengthMode (teloma)");
    addSensorMode(exp, o->sensorMode);
    context.onChosen(exp, [&g = context.global, o] { return runExposure(g, *o); });
}

}  // namespace sensorhost
