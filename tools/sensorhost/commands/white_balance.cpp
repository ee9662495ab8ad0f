// SPDX-License-Identifier: Apache-2.0
// `wb`: FillAutoWhiteBalanceSettings with three channel gains.
#include <fmt/format.h>

#include "commands/commands.h"
#include "commands/report.h"

namespace sensorhost {

namespace {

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
    auto o = std::make_shared<CallOptions>();
    auto sensor = std::make_shared<std::string>();
    auto* wb = app.add_subcommand("wb", "FillAutoWhiteBalanceSettings with three channel gains");
    wb->add_option("SENSOR", *sensor,
                   sensorChoices(" or ", writesWhiteBalance) + ", or a library path")
            ->required();
    o->add(wb, arg::kGain0, fmt::format("first channel gain ({})", gainRegister(0)))->required();
    o->add(wb, arg::kGain1, fmt::format("second channel gain ({})", gainRegister(1)))->required();
    o->add(wb, arg::kGain2, fmt::format("third channel gain ({})", gainRegister(2)))->required();
    addCallSensorMode(wb, *o);
    context.onChosen(wb, [&g = context.global, o, sensor] {
        return runSingleCall(g, *sensor, *o, whiteBalanceAnswer, [](const Json& record) {
            printRegisterCall(record, "FillAutoWhiteBalanceSettings");
        });
    });
}

}  // namespace sensorhost
