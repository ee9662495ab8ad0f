// SPDX-License-Identifier: Apache-2.0
// `wb`: FillAutoWhiteBalanceSettings with three channel gains.
#include "commands/commands.h"
#include "commands/report.h"
#include "host/plugin/calls.h"

namespace sensorhost {

namespace {

struct WhiteBalanceOptions {
    std::string sensor;
    float gains[3] = {1.0f, 1.0f, 1.0f};
    int sensorMode = -1;
};

int runWhiteBalance(const GlobalOptions& g, const WhiteBalanceOptions& o) {
    return runSingleCall(
            g, o.sensor, o.sensorMode,
            [&](Plugin& plugin) {
                return callWhiteBalance(plugin, o.gains[0], o.gains[1], o.gains[2]);
            },
            [](const Json& record) { printRegisterCall(record, "FillAutoWhiteBalanceSettings"); });
}

}  // namespace

void addWhiteBalanceCommand(CLI::App& app, const CommandContext& context) {
    auto o = std::make_shared<WhiteBalanceOptions>();
    auto* wb = app.add_subcommand("wb", "FillAutoWhiteBalanceSettings with three channel gains");
    wb->add_option("SENSOR", o->sensor, "varnik or teloma, or a library path")->required();
    wb->add_option("G0", o->gains[0], "first channel gain (0x0D82)")
            ->check(floatNumber())
            ->required();
    wb->add_option("G1", o->gains[1], "second channel gain (0x0D84)")
            ->check(floatNumber())
            ->required();
    wb->add_option("G2", o->gains[2], "third channel gain (0x0D86)")
            ->check(floatNumber())
            ->required();
    addSensorMode(wb, o->sensorMode);
    context.onChosen(wb, [&g = context.global, o] { return runWhiteBalance(g, *o); });
}

}  // namespace sensorhost
