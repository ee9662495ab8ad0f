// SPDX-License-Identifier: Apache-2.0
// `mode`: ModeSwitchingSettings, varnik's switch to another sensor mode.
#include "commands/commands.h"
#include "commands/report.h"
#include "host/plugin/calls.h"

namespace sensorhost {

namespace {

struct ModeOptions {
    std::string sensor;
    int mode = 0;
    int sensorMode = -1;
};

int runMode(const GlobalOptions& g, const ModeOptions& o) {
    return runSingleCall(
            g, o.sensor, o.sensorMode,
            [&](Plugin& plugin) { return callModeSwitch(plugin, static_cast<uint8_t>(o.mode)); },
            [](const Json& record) { printRegisterCall(record, "ModeSwitchingSettings"); });
}

}  // namespace

void addModeCommand(CLI::App& app, const CommandContext& context) {
    auto o = std::make_shared<ModeOptions>();
    auto* mode = app.add_subcommand("mode", "ModeSwitchingSettings: switch varnik's sensor mode");
    mode->add_option("SENSOR", o->sensor, "varnik, or a library path")->required();
    mode->add_option("N", o->mode, "the mode to switch to (2 is 3HDR)")
            ->required()
            ->check(integerIn(0, 255));
    addSensorMode(mode, o->sensorMode);
    context.onChosen(mode, [&g = context.global, o] { return runMode(g, *o); });
}

}  // namespace sensorhost
