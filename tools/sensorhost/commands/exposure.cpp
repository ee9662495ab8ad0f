// SPDX-License-Identifier: Apache-2.0
// `exposure`: CalculateExposure for one request, then its codes through FillExposureSettings.
#include <fmt/format.h>

#include "commands/commands.h"
#include "commands/report.h"
#include "host/io/input_file.h"

namespace sensorhost {

// Registers the subcommand that answers a single exposure request. CLI11 fills a shared
// CallOptions and sensor name while parsing, and the chosen command hands both to runSingleCall,
// with exposureAnswer and printExposure as the parts particular to this call.
void addExposureCommand(CLI::App& app, const CommandContext& context) {
    // Held by shared_ptr, and the callback copies the pointer, so the parsed values outlive this
    // function.
    auto o = std::make_shared<CallOptions>();
    auto sensor = std::make_shared<std::string>();
    // Read just for its line count in the help text, so that the default stated there follows the
    // struct.
    const ExposureInput defaults;
    auto* exp = app.add_subcommand(
            "exposure", "CalculateExposure, then its codes through FillExposureSettings");
    exp->add_option("SENSOR", *sensor, "varnik, teloma, brisca, or a library path")->required();
    // The gain of A and the sensor are required; the options after it may be left out.
    o->add(exp, arg::kGain, "total gain wanted for exposure A")->required();
    o->add(exp, arg::kGainB, "gain of exposure B (varnik 3HDR)");
    o->add(exp, arg::kGainC, "gain of exposure C");
    o->add(exp, arg::kRatioB,
           "gain of B as a ratio of A's (varnik 3HDR; a scenario's default is 0.25)");
    o->add(exp, arg::kRatioC, "gain of C as a ratio of A's (a scenario's default is 0.0625)");
    o->add(exp, arg::kLines, fmt::format("line count of A (default {})", defaults.lines));
    o->add(exp, arg::kLinesB, "line count of B (default: --lines when B's gain is given)");
    o->add(exp, arg::kLinesC, "line count of C (default: --lines when C's gain is given)");
    o->add(exp, arg::kModeIndex, "sensorModeIndex of the request");
    o->add(exp, arg::kFrameLength, "frameLengthLines (default: the larger of 1200 and lines + 4)");
    o->add(exp, arg::kHdr,
           "hdrEnabled and hdrExposureMode 1 (default: on when B's or C's gain is given)");
    o->add(exp, arg::kRegisterMap,
           "register map JSON (default: the sensor's usual addresses; a regular file of at "
           "most " +
                   sizeText(kRegisterMapFile.maxBytes) + ")");
    o->add(exp, arg::kSnapLines, "snapLineCount (teloma)");
    o->add(exp, arg::kSnapLinesC, "snapLineCountC (teloma)");
    o->add(exp, arg::kRequestedFrameLength,
           "requestedFrameLengthLines (teloma, with --frame-length-mode 10)");
    o->add(exp, arg::kFrameLengthMode, "frameLengthMode (teloma)");
    addCallSensorMode(exp, *o);
    // The global options are captured by reference, so the callback sees them as they stand when
    // it runs; that object has to outlive the parser.
    context.onChosen(exp, [&g = context.global, o, sensor] {
        return runSingleCall(g, *sensor, *o, exposureAnswer, printExposure);
    });
}

}  // namespace sensorhost
