// SPDX-License-Identifier: Apache-2.0
// `tone-curve`: FillTcRatioSettings from a ratio and a level.
#include "commands/commands.h"
#include "commands/report.h"

namespace sensorhost {

// Registers a subcommand that makes one plug-in call: parsed options go to runSingleCall, which
// gets toneCurveAnswer for the call and a lambda to print the record.
void addToneCurveCommand(CLI::App& app, const CommandContext& context) {
    // Options and sensor name are shared with the callback, since parsing writes them after this
    // function has returned.
    auto o = std::make_shared<CallOptions>();
    auto sensor = std::make_shared<std::string>();
    auto* tc = app.add_subcommand("tone-curve", "FillTcRatioSettings from a ratio and a level");
    tc->add_option("SENSOR", *sensor, "varnik, or a library path")->required();
    o->add(tc, arg::kRatio, "tcRatio in 1/10000 (15500 is 1.55)")->required();
    o->add(tc, arg::kLevel, "tcLevel in 1/10 (-5 is -0.5; default 0)");
    o->add(tc, arg::kParams, "tcParam0,tcParam1,tcParam2 (default 0,0,0)");
    addCallSensorMode(tc, *o);
    context.onChosen(tc, [&g = context.global, o, sensor] {
        return runSingleCall(g, *sensor, *o, toneCurveAnswer, [](const Json& record) {
            printRegisterCall(record, "FillTcRatioSettings");
        });
    });
}

}  // namespace sensorhost
