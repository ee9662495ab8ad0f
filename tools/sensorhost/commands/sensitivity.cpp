// SPDX-License-Identifier: Apache-2.0
// `iso`: GetSensitivity, a sensitivity snapped to the ISO series.
#include "commands/commands.h"
#include "commands/report.h"
#include "host/plugin/calls.h"

namespace sensorhost {

namespace {

struct SensitivityOptions {
    std::string sensor;
    float value = 0.0f;
    int32_t isoOverride = -1;
    int sensorMode = -1;
};

int runSensitivity(const GlobalOptions& g, const SensitivityOptions& o) {
    return runSingleCall(
            g, o.sensor, o.sensorMode,
            [&](Plugin& plugin) { return callSensitivity(plugin, o.value, o.isoOverride); },
            printSensitivity);
}

}  // namespace

void addSensitivityCommand(CLI::App& app, const CommandContext& context) {
    auto o = std::make_shared<SensitivityOptions>();
    auto* iso =
            app.add_subcommand("iso", "GetSensitivity: a sensitivity snapped to the ISO series");
    iso->add_option("SENSOR", o->sensor, "varnik, teloma, brisca, or a library path")->required();
    iso->add_option("VALUE", o->value, "sensitivity on the ISO scale")
            ->check(floatNumber())
            ->required();
    iso->add_option("--override", o->isoOverride,
                    "isoOverride: -1 snap (default), -2 truncate, other: report as is")
            ->check(integerIn(INT32_MIN, INT32_MAX));
    addSensorMode(iso, o->sensorMode);
    context.onChosen(iso, [&g = context.global, o] { return runSensitivity(g, *o); });
}

}  // namespace sensorhost
