// SPDX-License-Identifier: Apache-2.0
// `wb`: FillAutoWhiteBalanceSettings with three channel gains.
#include <fmt/format.h>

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

bool writesWhiteBalance(const SensorInfo& sensor) {
    return sensor.list(quorlen::ListKind::kWhiteBalance) != nullptr;
}

// The register of a channel's gain, as the sensors with white balance write it.
std::string gainRegister(size_t channel) {
    for (const SensorInfo& sensor : knownSensors()) {
        const quorlen::ListDeclaration* list = sensor.list(quorlen::ListKind::kWhiteBalance);
        if (list != nullptr && channel < list->rowCount) {
            return hexText(list->rows[channel].address);
        }
    }
    return "?";
}

}  // namespace

void addWhiteBalanceCommand(CLI::App& app, const CommandContext& context) {
    auto o = std::make_shared<WhiteBalanceOptions>();
    auto* wb = app.add_subcommand("wb", "FillAutoWhiteBalanceSettings with three channel gains");
    wb->add_option("SENSOR", o->sensor,
                   sensorChoices(" or ", writesWhiteBalance) + ", or a library path")
            ->required();
    const char* const ordinals[] = {"first", "second", "third"};
    for (size_t i = 0; i < 3; ++i) {
        wb->add_option(fmt::format("G{}", i), o->gains[i],
                       fmt::format("{} channel gain ({})", ordinals[i], gainRegister(i)))
                ->check(floatNumber())
                ->required();
    }
    addSensorMode(wb, o->sensorMode);
    context.onChosen(wb, [&g = context.global, o] { return runWhiteBalance(g, *o); });
}

}  // namespace sensorhost
