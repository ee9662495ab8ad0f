// SPDX-License-Identifier: Apache-2.0
// `check`: delivered plug-in files against the rules of a 32-bit ARM vendor library, one line per
// rule; no runner is started.
#include <fmt/format.h>

#include <iostream>

#include "commands/commands.h"
#include "host/elf/library_rules.h"

namespace sensorhost {

namespace {

// Checks each named library file against a set of rules and reports every result, as text lines or
// as one JSON object. addCheckCommand binds the options to a shared CheckCommandOptions and
// registers runCheck as the action; runCheck settles the ABI directory, calls checkLibrary per
// file and folds the results twice, per library and over all of them. A failed rule doesn't cut
// the run short: the remaining rules and files are still reported, and the failure shows in the
// exit status.
struct CheckCommandOptions {
    std::vector<std::string> libraries;
    CheckOptions check;
};

int runCheck(const GlobalOptions& g, CheckCommandOptions& o) {
    // An empty `abiDir` stands for the default, which is filled in here at run time; this
    // assignment is why `o` is a non-const reference.
    if (o.check.abiDir.empty()) {
        o.check.abiDir = defaultAbiDir();
    }
    allowedNeeded(o.check.platform);  // an unknown platform is refused before any file is read
    bool allPassed = true;
    Json libraries = Json::array();
    for (const std::string& library : o.libraries) {
        const std::vector<RuleResult> rules = checkLibrary(library, o.check);
        bool passed = true;
        Json rulesJson = Json::array();
        if (!g.json) {
            std::cout << library << " (" << o.check.platform
                      << (isPropertyStandIn(library) ? ", the host's property stand-in" : "")
                      << ")\n";
        }
        // The JSON rows are gathered in both modes and only the printing depends on g.json. Once
        // `passed` turns false, no later rule can set it back.
        for (const RuleResult& r : rules) {
            passed = passed && r.passed;
            rulesJson.push_back({{"rule", r.rule}, {"passed", r.passed}, {"detail", r.detail}});
            if (!g.json) {
                std::cout << fmt::format("  {:<4} {:<10} {}\n", r.passed ? "ok" : "FAIL", r.rule,
                                         r.detail);
            }
        }
        // With two files of which the first fails, the first's `passed` is false, the second's is
        // true and `allPassed` stays false, giving kExitDifference.
        allPassed = allPassed && passed;
        libraries.push_back({{"library", library},
                             {"role", isPropertyStandIn(library) ? "property-stand-in" : "plug-in"},
                             {"passed", passed},
                             {"rules", rulesJson}});
    }
    if (g.json) {
        // One object, as every subcommand prints, whatever the number of files.
        emitJson({{"platform", o.check.platform}, {"passed", allPassed}, {"libraries", libraries}});
    }
    return allPassed ? kExitOk : kExitDifference;
}

}  // namespace

void addCheckCommand(CLI::App& app, const CommandContext& context) {
    // The parse writes into this object after this function has returned, so the action registered
    // below holds a share of it and keeps it alive.
    auto o = std::make_shared<CheckCommandOptions>();
    auto* check = app.add_subcommand(
            "check", "a delivered library against the rules of a 32-bit ARM vendor library");
    check->add_option("LIB", o->libraries, "plug-in files (.so)")->required();
    auto* platform =
            check->add_option(
                         "--platform", o->check.platform,
                         "whose NEEDED libraries are allowed: android (libc.so, libm.so, libdl.so, "
                         "liblog.so, libcutils.so) or glibc (the Debian armel builds' sonames)")
                    ->check(CLI::IsMember({"android", "glibc"}))
                    ->capture_default_str();
    // These are the same names as in the IsMember check above; a platform added to one list must
    // be added to the other, or completion and parsing disagree.
    offerValues(platform, {"android", "glibc"});
    // The help shows the actual default path, except while documentation is written: a fixed
    // description then takes its place, so the text doesn't vary with the build.
    check->add_option("--abi-dir", o->check.abiDir,
                      "the ABI baselines (<sensor>.abi, suppressions.ini; default: " +
                              (context.global.docs ? std::string("share/sensorhost/abi beside an "
                                                                 "installed sensorhost, else the "
                                                                 "source tree's abi/")
                                                   : defaultAbiDir()) +
                              ")")
            ->type_name("DIR");
    check->add_option("--abidiff", o->check.abidiff, "libabigail's abidiff")
            ->type_name("CMD")
            ->capture_default_str();
    check->footer(
            "Rules: arm32, float-abi (softfp, VFPv3-D16), soname (the file name), needed (the "
            "platform's list), runpath (none), textrel (none), bind-now, exports "
            "(GetSensorLibraryAPIs; varnik also its weak CdkUtils helpers), stack (not "
            "executable), abi (abidiff against the baseline). Exit 1 when a rule fails.");
    context.onChosen(check, [&g = context.global, o] { return runCheck(g, *o); });
}

}  // namespace sensorhost
