// SPDX-License-Identifier: Apache-2.0
// `mode`: ModeSwitchingSettings, varnik's switch to another sensor mode.
#include "commands/commands.h"
#include "commands/report.h"

namespace sensorhost {

// Registers a command that makes one mode-switching call. The parser fills the shared options and
// sensor name; the callback then hands them to runSingleCall with modeAnswer and a record printer.
// Shared pointers keep both alive after this function returns.
void addModeCommand(CLI::App& app, const CommandContext& context) {
    auto o = std::make_shared<CallOptions>();
    auto sensor = std::make_shared<std::string>();
    auto* mode = app.add_subcommand("mode", "ModeSwitchingSettings: switch varnik's sensor mode");
    mode->add_option("SENSOR", *sensor, "varnik, or a library path")->required();
    o->add(mode, arg::kMode, "the mode to switch to (2 is 3HDR)")->required();
    addCallSensorMode(mode, *o);
    context.onChosen(mode, [&g = context.global, o, sensor] {
        return runSingleCall(g, *sensor, *o, modeAnswer, [](const Json& record) {
            printRegisterCall(record, "ModeSwitchingSettings");
        });
    });
}

}  // namespace sensorhost
