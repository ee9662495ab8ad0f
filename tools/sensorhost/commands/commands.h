// SPDX-License-Identifier: Apache-2.0
// The subcommands, one file each under commands/: each adds itself, with its options, to the
// command line it is given (the top level, or `footer` for the footer tools).
#pragma once

#include "commands/command.h"

namespace sensorhost {

void addInfoCommand(CLI::App& app, const CommandContext& context);
void addExposureCommand(CLI::App& app, const CommandContext& context);
void addWhiteBalanceCommand(CLI::App& app, const CommandContext& context);
void addSensitivityCommand(CLI::App& app, const CommandContext& context);
void addModeCommand(CLI::App& app, const CommandContext& context);
void addToneCurveCommand(CLI::App& app, const CommandContext& context);
void addSweepCommand(CLI::App& app, const CommandContext& context);
void addFooterDecodeCommand(CLI::App& footer, const CommandContext& context);
void addFooterGenerateCommand(CLI::App& footer, const CommandContext& context);
void addReplayCommand(CLI::App& app, const CommandContext& context);
void addDemoCommand(CLI::App& app, const CommandContext& context);
void addCompareCommand(CLI::App& app, const CommandContext& context);
void addPlotCommand(CLI::App& app, const CommandContext& context);
void addBusCommand(CLI::App& app, const CommandContext& context);
void addSimulateCommand(CLI::App& app, const CommandContext& context);
void addCheckCommand(CLI::App& app, const CommandContext& context);

}  // namespace sensorhost
