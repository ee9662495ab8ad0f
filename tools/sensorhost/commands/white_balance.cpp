// SPDX-License-Identifier: Apache-2.0
// `wb`: FillAutoWhiteBalanceSettings with three channel gains.
#include "commands/commands.h"
#include "commands/report.h"

namespace sensorhost {

// Registers a subcommand that passes three required channel gains to one plug-in call, made by
// runSingleCall with whiteBalanceAnswer and printed as a register call.
void addWhiteBalanceCommand(CLI::App& app, const CommandContext& context) {
    // Held by shared_ptr: the parser writes through references later on, and the callback's copies
    // keep both objects alive until then.
    auto o = std::make_shared<CallOptions>();
    auto sensor = std::make_shared<std::string>();
    auto* wb = app.add_subcommand("wb", "FillAutoWhiteBalanceSettings with three channel gains");
    wb->add_option("SENSOR", *sensor, "varnik or teloma, or a library path")->required();
    o->add(wb, arg::kGain0, "first channel gain (0x0D82)")->required();
    o->add(wb, arg::kGain1, "second channel gain (0x0D84)")->required();
    o->add(wb, arg::kGain2, "third channel gain (0x0D86)")->required();
    addCallSensorMode(wb, *o);
    context.onChosen(wb, [&g = context.global, o, sensor] {
        return runSingleCall(g, *sensor, *o, whiteBalanceAnswer, [](const Json& record) {
            printRegisterCall(record, "FillAutoWhiteBalanceSettings");
        });
    });
}

}  // namespace sensorhost
