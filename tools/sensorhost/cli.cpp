// SPDX-License-Identifier: Apache-2.0
// The command line: global options, the subcommands (one file each under commands/), errors as
// one line and an exit code, "did you mean" for a mistyped name, `help` and --version.
#include "cli.h"

#include <CLI/CLI.hpp>
#include <functional>
#include <iostream>

#include "commands/commands.h"
#include "commands/suggest.h"
#include "host/host_error.h"
#include "host/session.h"
#include "host/version.h"

namespace sensorhost {

namespace {

// Subcommand help shows the subcommand's own options; the global ones are accepted there too,
// so every help page names them.
void appendGlobalOptions(CLI::App& app, const std::string& text) {
    // An empty filter makes CLI11 return every registered subcommand, where the call without an
    // argument returns just those found by a parse.
    for (CLI::App* sub : app.get_subcommands({})) {
        sub->footer(text);
        // The recursion reaches nested commands such as those under footer; the app passed in
        // first gets no footer itself.
        appendGlobalOptions(*sub, text);
    }
}

}  // namespace

// Declares the options and subcommands, turns a leading help word into --help, parses, and then
// runs the action left by the chosen subcommand. Parsing and running have separate try blocks: a
// refused command line is answered with a pointer to the usage, a failure while running with its
// message alone. The return value is the exit code in each case.
int runCli(int argc, char** argv) {
    CLI::App app{
            "sensorhost: a camera-host stand-in that loads the sensor plug-ins by file name "
            "and calls them through their function tables."};
    app.name("sensorhost");
    app.require_subcommand(1);
    // Lets a global option written after a subcommand be handed up to the app. Subcommands take
    // this setting over from their parent when they are created, so it has to be set before the
    // first one is added.
    app.fallthrough();
    app.set_version_flag("--version", std::string("sensorhost ") + sensorhostVersion());
    // The options below are bound to these fields, which the parse fills in, so the object must
    // live until the action has finished.
    GlobalOptions g;
    app.add_option("--lib-dir", g.libDir,
                   "plug-in search path, directories separated by ':' (default: the build's "
                   "plug-in directory " +
                           defaultLibDir() + ")");
    app.add_flag("--json", g.json, "print JSON instead of a table");
    app.add_flag("--strict", g.strict,
                 "exit 1 when the answer carries a warning (a write that breaks on a device)");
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

    // Starts out empty and is looked at again only after a successful parse.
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
    // The word footer alone is not a complete command: one of its own subcommands must follow.
    footer->require_subcommand(1);
    addFooterDecodeCommand(*footer, context);
    addFooterGenerateCommand(*footer, context);
    addReplayCommand(app, context);
    addDemoCommand(app, context);
    addCompareCommand(app, context);
    addCheckCommand(app, context);
    // The loop below removes a leading help word before parsing, so this entry mainly gets the
    // word listed on the help page.
    app.add_subcommand("help", "this help, or a subcommand's: sensorhost help exposure");
    // Must follow the last registration, because a subcommand added later would miss the footer.
    appendGlobalOptions(app,
                        "\nGlobal options (before or after the subcommand):\n"
                        "  --lib-dir DIR[:DIR...]  plug-in search path\n"
                        "  --json                  print JSON instead of a table\n"
                        "  --strict                exit 1 when the answer carries a warning\n"
                        "  --prop KEY=VALUE        a system property for the run (repeatable)\n"
                        "  --device-root DIR       dump files go below DIR\n"
                        "  --qemu CMD              how a 32-bit ARM library's runner is run\n"
                        "  --runner-via adb[:SERIAL]  run the runner on a device\n");

    // `help [SUBCOMMAND...]` is the subcommand's --help: the first word that is neither an
    // option nor the value of a global option decides.
    std::vector<std::string> args(argv + 1, argv + argc);
    for (size_t i = 0; i < args.size(); ++i) {
        // The value of such an option is skipped so that it is not taken for the command: in
        // "--lib-dir help info" the deciding word is info. A new global option that takes a value
        // belongs in this list too. The form "--lib-dir=DIR" is a single word with a leading dash
        // and needs no skip.
        if (args[i] == "--lib-dir" || args[i] == "--prop" || args[i] == "--device-root" ||
            args[i] == "--qemu" || args[i] == "--runner-via") {
            ++i;
        } else if (args[i].empty() || args[i][0] != '-') {
            // For example "--json help footer decode" becomes "--json footer decode --help", and a
            // bare "help" becomes "--help" for the top page.
            if (args[i] == "help") {
                args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
                args.emplace_back("--help");
            }
            // Only the first such word counts, so a later argument that happens to be "help" is
            // left alone.
            break;
        }
    }
    try {
        // CLI11's parse of a vector takes the arguments from the back, so they are passed in
        // reverse order.
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app.parse(reversed);
    } catch (const CLI::CallForHelp& e) {
        // Help and version requests are exceptions derived from ParseError, so their handlers must
        // stand before the general one; exit prints the text and returns success.
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // One line: the mistyped name with its nearest neighbour, or CLI11's message, and where
        // to find the usage.
        const std::string mistyped = describeMistypedName(app, args);
        // The guess at a mistyped name wins over CLI11's message, which is used when the guess
        // comes back empty.
        std::cerr << "sensorhost: " << (mistyped.empty() ? std::string(e.what()) : mistyped)
                  << " (see sensorhost --help)\n";
        return kExitError;
    }
    try {
        // An action that was never set counts as an error and is not called, since calling an
        // empty std::function throws.
        return action ? action() : kExitError;
    } catch (const HostError& e) {
        std::cerr << "sensorhost: " << e.what() << "\n";
        // A HostError brings its own exit code, while other exceptions end in kExitError.
        return e.exitCode();
    } catch (const std::exception& e) {
        std::cerr << "sensorhost: " << e.what() << "\n";
        return kExitError;
    }
}

}  // namespace sensorhost
