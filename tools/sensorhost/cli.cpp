// SPDX-License-Identifier: Apache-2.0
// The command line: global options, the subcommands (one file each under commands/), errors as
// one line and an exit code.
#include "cli.h"

#include <CLI/CLI.hpp>
#include <functional>
#include <iostream>

#include "commands/commands.h"
#include "host/host_error.h"
#include "host/session.h"

namespace sensorhost {

int runCli(int argc, char** argv) {
    CLI::App app{
            "sensorhost: a camera-host stand-in that loads the sensor plug-ins by file name "
            "and calls them through their function tables."};
    app.require_subcommand(1);
    app.fallthrough();
    GlobalOptions g;
    app.add_option("--lib-dir", g.libDir,
                   "plug-in search path, directories separated by ':' (default: the build's "
                   "plug-in directory " +
                           defaultLibDir() + ")");
    app.add_flag("--json", g.json, "print JSON instead of a table");
    app.add_option("--prop", g.props, "set a system property for the run, KEY=VALUE")
            ->type_name("KEY=VALUE");
    app.add_option("--device-root", g.deviceRoot,
                   "directory that stands for the device's root: dump files go below it");
    app.add_option("--qemu", g.qemu,
                   "command that runs the runner of a 32-bit ARM library (default: "
                   "$SENSORHOST_QEMU, else \"" +
                           std::string(kDefaultQemu) + "\"); split at spaces, no shell");
    app.add_option("--runner-via", g.runnerVia,
                   "run the runner on a device: adb or adb:SERIAL (pushes the runner and the "
                   "libraries to /data/local/tmp/sensorhost)")
            ->type_name("adb[:SERIAL]");

    std::function<int()> action;
    const CommandContext context{g, action};
    addInfoCommand(app, context);
    addExposureCommand(app, context);
    addWhiteBalanceCommand(app, context);
    addSensitivityCommand(app, context);
    addModeCommand(app, context);
    addToneCurveCommand(app, context);
    addSweepCommand(app, context);
    auto* footer = app.add_subcommand("footer", "varnik footer files");
    footer->require_subcommand(1);
    addFooterDecodeCommand(*footer, context);
    addFooterGenerateCommand(*footer, context);
    addReplayCommand(app, context);
    addDemoCommand(app, context);
    addCompareCommand(app, context);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // One line: CLI11's message and where to find the usage.
        std::cerr << "sensorhost: " << e.what() << " (see sensorhost --help)\n";
        return kExitError;
    }
    try {
        return action ? action() : kExitError;
    } catch (const HostError& e) {
        std::cerr << "sensorhost: " << e.what() << "\n";
        return e.exitCode();
    } catch (const std::exception& e) {
        std::cerr << "sensorhost: " << e.what() << "\n";
        return kExitError;
    }
}

}  // namespace sensorhost
