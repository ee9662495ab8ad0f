// SPDX-License-Identifier: Apache-2.0
// The command line: global options, the subcommands (one file each under commands/), errors as
// one line and an exit code, "did you mean" for a mistyped name, `help` and --version.
#include "cli/cli.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <system_error>

#include "cli/docs.h"
#include "cli/help.h"
#include "cli/suggest.h"
#include "commands/commands.h"
#include "host/io/host_error.h"
#include "host/io/version.h"
#include "host/plugin/session.h"
#include "host/transport/runner_client.h"

namespace sensorhost {

namespace {

bool outputFailureReported = false;

// The options every subcommand takes, before or after its name. `g.docs`: for the man page and
// the completions, which describe an installed tool rather than this build.
void addGlobalOptions(CLI::App& app, GlobalOptions& g) {
    app.add_option("--lib-dir", g.libDir,
                   g.docs ? std::string("plug-in search path, directories separated by ':' "
                                        "(default: the plug-ins installed beside sensorhost in "
                                        "lib/sensorhost/BUILD, else its build's plug-in directory)")
                          : "plug-in search path, directories separated by ':' (default: the "
                            "build's plug-in directory " +
                                    defaultLibDir() + ")")
            ->check(searchPath())
            ->type_name("DIR[:DIR...]");
    app.add_flag("--json", g.json, "print JSON instead of a table");
    app.add_flag("--strict", g.strict,
                 "exit 1 when the answer carries a warning (a write that breaks on a device)");
    app.add_option("--prop", g.props, "set a system property for the run, KEY=VALUE")
            ->type_name("KEY=VALUE");
    app.add_option("--device-root", g.deviceRoot,
                   "directory that stands for the device's root: dump files go below it")
            ->type_name("DIR");
    app.add_option("--qemu", g.qemu,
                   "command that runs the runner of a 32-bit ARM library (default: "
                   "$SENSORHOST_QEMU, else \"" +
                           std::string(kDefaultQemu) + "\"); split at spaces, no shell")
            ->type_name("COMMAND");
    app.add_option("--runner", g.runner,
                   "the sensorhost-runner to load libraries of its machine with, before the one "
                   "beside a library (for plug-ins delivered without it)")
            ->type_name("PATH");
    app.add_option("--runner-via", g.runnerVia,
                   "run the runner on a device: adb or adb:SERIAL (pushes the runner and the "
                   "libraries to /data/local/tmp/sensorhost)")
            ->type_name("adb[:SERIAL]");
    app.add_flag("--verbose", g.verbose,
                 "show the runners' own messages (a loader's or a sanitizer's report) on stderr; "
                 "otherwise they go to a log file that is named when a runner stops");

    app.footer(
            "\nInput limits: every input is a regular file opened without blocking, below its "
            "kind's size cap (scenarios 64 MiB, golden traces 256 MiB, read line by line); JSON "
            "objects hold at most 10000 keys, a file at most 8388608 values, so no accepted "
            "input peaks above 1 GB resident (measured worst: about 660 MB). Outputs never wait "
            "on a FIFO without a reader; a write or close that fails is an error (exit 2).");
}

// The subcommands, each from its own file under commands/, and the footers of their pages.
void addSubcommands(CLI::App& app, const CommandContext& context) {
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
    addSimulateCommand(app, context);
    addDemoCommand(app, context);
    addCompareCommand(app, context);
    addPlotCommand(app, context);
    addBusCommand(app, context);
    addCheckCommand(app, context);
    app.add_subcommand("help", "this help, or a subcommand's: sensorhost help exposure");
    addHelpFooters(app,
                   "\nGlobal options (before or after the subcommand):\n"
                   "  --lib-dir DIR[:DIR...]  plug-in search path\n"
                   "  --json                  print JSON instead of a table\n"
                   "  --strict                exit 1 when the answer carries a warning\n"
                   "  --prop KEY=VALUE        a system property for the run (repeatable)\n"
                   "  --device-root DIR       dump files go below DIR\n"
                   "  --qemu CMD              how a 32-bit ARM library's runner is run\n"
                   "  --runner PATH           the runner for libraries delivered without it\n"
                   "  --runner-via adb[:SERIAL]  run the runner on a device\n"
                   "  --verbose               the runners' own messages on stderr\n");
}

// `help [SUBCOMMAND...]` is the subcommand's --help: the first word that is neither an option nor
// the value of a global option decides. Takes that word out of `args`; true when it was `help`.
bool takeHelpWord(std::vector<std::string>& args) {
    for (size_t i = 0; i < args.size(); ++i) {
        if (globalOptionTakesValue(args[i])) {
            ++i;
        } else if (args[i].empty() || args[i][0] != '-') {
            if (args[i] == "help") {
                args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
                return true;
            }
            break;
        }
    }
    return false;
}

// Where the usage of the command in `args` is told.
std::string seeHelp(const CLI::App& app, const std::vector<std::string>& args) {
    const std::string path = subcommandPath(app, args);
    return path.empty() ? std::string("sensorhost help") : "sensorhost help " + path;
}

// A command line CLI11 refused: one line, or for a command without its subcommand the
// subcommands it has.
int reportParseError(const CLI::App& app, const std::vector<std::string>& args,
                     const CLI::ParseError& e, bool json) {
    const std::string path = subcommandPath(app, args);
    const CLI::App* named = &app;
    for (const std::string& word : CLI::detail::split(path, ' ')) {
        for (const CLI::App* sub : named->get_subcommands({})) {
            if (!word.empty() && sub->check_name(word)) {
                named = sub;
            }
        }
    }
    const std::string mistyped = describeMistypedName(app, args);
    if (mistyped.empty() && named != nullptr && !named->get_subcommands({}).empty() &&
        std::string(e.what()).find("subcommand is required") != std::string::npos) {
        const std::string name = path.empty() ? "sensorhost" : "sensorhost " + path;
        if (json) {
            return reportError(json, {name + " needs a subcommand", "", ""}, kExitError);
        }
        std::cerr << "sensorhost: " << name << " needs a subcommand (see " << seeHelp(app, args)
                  << "):\n"
                  << subcommandList(*named);
        return kExitError;
    }
    // One line: the mistyped name with its nearest neighbour, or CLI11's message, and where
    // to find the usage.
    const std::string message = mistyped.empty() ? std::string(e.what()) : mistyped;
    return reportError(
            json, {message + " (see " + seeHelp(app, args) + ")", optionOfMessage(message), ""},
            kExitError);
}

// The chosen subcommand run, its errors reported as one line with their exit code.
int runAction(const CLI::App& app, const std::vector<std::string>& args,
              const std::function<int()>& action, bool json) {
    try {
        const int code = action ? action() : kExitError;
        // A runner that stopped abnormally at its end makes the run an error, whatever it found.
        const std::string stopped = takeRunnerFailure();
        if (!stopped.empty()) {
            return reportError(json, {stopped, "", ""}, kExitError);
        }
        return code;
    } catch (const HostError& e) {
        // The subcommand's page tells the usage; a file that cannot be read is no usage error.
        const std::string message =
                e.path().empty() ? std::string(e.what()) + " (see " + seeHelp(app, args) + ")"
                                 : std::string(e.what());
        return reportError(json, {message, e.option(), e.path()}, e.exitCode());
    } catch (const std::system_error& e) {
        // A print to a standard output that is gone: said once, as the end's flush would say it.
        if (std::ferror(stdout) != 0) {
            std::fprintf(stderr, "sensorhost: writing standard output: %s\n",
                         std::strerror(e.code().value()));
            outputFailureReported = true;
            return kExitError;
        }
        return reportError(json,
                           {std::string(e.what()) + " (see " + seeHelp(app, args) + ")", "", ""},
                           kExitError);
    } catch (const std::exception& e) {
        return reportError(json,
                           {std::string(e.what()) + " (see " + seeHelp(app, args) + ")", "", ""},
                           kExitError);
    }
}

}  // namespace

int runCli(int argc, char** argv) {
    CLI::App app{
            "sensorhost: a camera-host stand-in that loads the sensor plug-ins by file name "
            "and calls them through their function tables."};
    app.name("sensorhost");
    app.require_subcommand(1);
    app.fallthrough();
    app.set_version_flag("--version", std::string("sensorhost ") + sensorhostVersion());
    GlobalOptions g;
    g.docs = argc > 1 && std::string(argv[1]).rfind("--generate-", 0) == 0;
    addGlobalOptions(app, g);
    std::function<int()> action;
    const CommandContext context{g, action};
    addSubcommands(app, context);

    std::vector<std::string> args(argv + 1, argv + argc);
    // The build writes the man page and the completions from this very definition.
    if (args.size() == 1 && args[0] == "--generate-man") {
        std::cout << manPage(app, std::string("sensorhost ") + sensorhostVersion());
        return kExitOk;
    }
    if (args.size() == 2 && args[0] == "--generate-completion" &&
        (args[1] == "bash" || args[1] == "zsh")) {
        std::cout << (args[1] == "bash" ? bashCompletion(app) : zshCompletion(app));
        return kExitOk;
    }
    const bool json = wantsJson(args);
    // `help NAME` for a name the command line does not know: the nearest one, not the top page.
    if (takeHelpWord(args)) {
        const std::string mistyped = describeMistypedName(app, args);
        if (!mistyped.empty()) {
            return reportError(json, {mistyped + " (see sensorhost help)", "", ""}, kExitError);
        }
        args.emplace_back("--help");
    }
    try {
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app.parse(reversed);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return reportParseError(app, args, e, json);
    }
    return runAction(app, args, action, json);
}

bool standardOutputFailureReported() {
    return outputFailureReported;
}

}  // namespace sensorhost
