// SPDX-License-Identifier: Apache-2.0
// `mode`: ModeSwitchingSettings, a sensor's switch to another of its modes.
#include <fmt/format.h>

#include "commands/commands.h"
#include "commands/report.h"

namespace sensorhost {

namespace {

bool switchesModes(const SensorInfo& sensor) {
    return sensor.modeRegister() != nullptr;
}

}  // namespace

void addModeCommand(CLI::App& app, const CommandContext& context) {
    auto o = std::make_shared<CallOptions>();
    auto sensor = std::make_shared<std::string>();
    const SensorInfo& modal = modeSensor();
    auto* mode = app.add_subcommand(
            "mode", fmt::format("ModeSwitchingSettings: switch {}'s sensor mode", modal.name()));
    mode->add_option("SENSOR", *sensor,
                     sensorChoices(" or ", switchesModes) + ", or a library path")
            ->required();
    o->add(mode, arg::kMode,
           fmt::format("the mode to switch to ({} is 3HDR)", modal.hdrSensorMode().value_or(0)))
            ->required();
    addCallSensorMode(mode, *o);
    context.onChosen(mode, [&g = context.global, o, sensor] {
        return runSingleCall(g, *sensor, *o, modeAnswer, [](const Json& record) {
            printRegisterCall(record, "ModeSwitchingSettings");
        });
    });
}

}  // namespace sensorhost
