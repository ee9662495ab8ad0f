// SPDX-License-Identifier: Apache-2.0
// `iso`: GetSensitivity, a sensitivity snapped to the ISO series.
#include "commands/commands.h"
#include "commands/report.h"

namespace sensorhost {

// Registers the iso subcommand: the sensor, the value and isoOverride are parsed into shared
// storage, and the handler passes them to runSingleCall together with sensitivityAnswer and
// printSensitivity.
void addSensitivityCommand(CLI::App& app, const CommandContext& context) {
    // The handler captures this pointer and the next, so what the parser fills in is still there
    // after this function returns.
    auto o = std::make_shared<CallOptions>();
    auto sensor = std::make_shared<std::string>();
    auto* iso =
            app.add_subcommand("iso", "GetSensitivity: a sensitivity snapped to the ISO series");
    iso->add_option("SENSOR", *sensor, "varnik, teloma, brisca, or a library path")->required();
    o->add(iso, arg::kValue, "sensitivity on the ISO scale")->required();
    o->add(iso, arg::kIsoOverride,
           "isoOverride: -1 snap (default), -2 truncate, other: report as is");
    addCallSensorMode(iso, *o);
    context.onChosen(iso, [&g = context.global, o, sensor] {
        return runSingleCall(g, *sensor, *o, sensitivityAnswer, printSensitivity);
    });
}

}  // namespace sensorhost
