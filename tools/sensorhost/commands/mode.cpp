// SPDX-License-Identifier: Apache-2.0
// `mode`: ModeSwitchingSettings, a sensor's switch to another of its modes.
#include <fmt/format.h>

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

bool switchesModes(const SensorInfo& sensor) {
    return sensor.modeRegister() != nullptr;
}

}  // namespace

void addModeCommand(CLI::App& app, const CommandContext& context) {
    auto o = std::make_shared<ModeOptions>();
    const SensorInfo& modal = modeSensor();
    auto* mode = app.add_subcommand(
            "mode", fmt::format("ModeSwitchingSettings: switch {}'s sensor mode", modal.name()));
    mode->add_option("SENSOR", o->sensor,
                     sensorChoices(" or ", switchesModes) + ", or a library path")
            ->required();
    mode->add_option("N", o->mode,
                     fmt::format("the mode to switch to ({} is 3HDR)",
                                 modal.hdrSensorMode().value_or(0)))
            ->required()
            ->check(integerIn(0, 255));
    addSensorMode(mode, o->sensorMode);
    context.onChosen(mode, [&g = context.global, o] { return runMode(g, *o); });
}

}  // namespace sensorhost
