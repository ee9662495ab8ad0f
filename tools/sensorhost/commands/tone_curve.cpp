// SPDX-License-Identifier: Apache-2.0
// `tone-curve`: FillTcRatioSettings from a ratio and a level.
#include <array>

#include "commands/commands.h"
#include "commands/report.h"
#include "host/plugin/calls.h"

namespace sensorhost {

namespace {

struct ToneCurveOptions {
    std::string sensor;
    int32_t ratio = 10000;
    int32_t level = 0;
    std::vector<uint16_t> params;
    int sensorMode = -1;
};

int runToneCurve(const GlobalOptions& g, const ToneCurveOptions& o) {
    std::array<uint16_t, 3> params = {0, 0, 0};
    for (size_t i = 0; i < o.params.size() && i < 3; ++i) {
        params[i] = o.params[i];
    }
    return runSingleCall(
            g, o.sensor, o.sensorMode,
            [&](Plugin& plugin) { return callToneCurve(plugin, o.ratio, o.level, params); },
            [](const Json& record) { printRegisterCall(record, "FillTcRatioSettings"); });
}

}  // namespace

void addToneCurveCommand(CLI::App& app, const CommandContext& context) {
    auto o = std::make_shared<ToneCurveOptions>();
    auto* tc = app.add_subcommand("tone-curve", "FillTcRatioSettings from a ratio and a level");
    tc->add_option("SENSOR", o->sensor, "varnik, or a library path")->required();
    tc->add_option("--ratio", o->ratio, "tcRatio in 1/10000 (15500 is 1.55)")
            ->check(integerIn(INT32_MIN, INT32_MAX))
            ->required();
    tc->add_option("--level", o->level, "tcLevel in 1/10 (-5 is -0.5)")
            ->check(integerIn(INT32_MIN, INT32_MAX))
            ->required();
    tc->add_option("--params", o->params, "tcParam0,tcParam1,tcParam2 (default 0,0,0)")
            ->delimiter(',')
            ->expected(3)
            ->check(integerIn(0, 0xFFFF));
    addSensorMode(tc, o->sensorMode);
    context.onChosen(tc, [&g = context.global, o] { return runToneCurve(g, *o); });
}

}  // namespace sensorhost
