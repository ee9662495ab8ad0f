// SPDX-License-Identifier: Apache-2.0
// Help pages with examples, the subcommand list, and errors in their one text and JSON shape.
#include "cli/help.h"

#include <fmt/format.h>

#include <iostream>
#include <map>

#include "host/io/host_error.h"
#include "host/io/json_values.h"

namespace sensorhost {

namespace {

// Keys are subcommand paths joined by single spaces, "" being the program itself. They must match
// the paths built by addFooters(), manSubcommands() and subcommandPath(); a command without an
// entry simply shows no examples. Nothing is inherited, so "footer decode" needs its own entry
// beside "footer".
const std::map<std::string, std::vector<std::string>>& examples() {
    static const std::map<std::string, std::vector<std::string>> table = {
            {"",
             {"sensorhost exposure varnik --gain 7.3 --lines 800",
              "sensorhost check --platform glibc build/arm32/plugins/com.quorlen.sensor.varnik.so",
              "sensorhost help exposure"}},
            {"info",
             {"sensorhost info varnik",
              "sensorhost --json info build/arm32/plugins/com.quorlen.sensor.teloma.so"}},
            {"exposure",
             {"sensorhost exposure varnik --gain 7.3 --lines 800",
              "sensorhost exposure varnik --sensor-mode 2 --gain 8 --gain-b 2 --gain-c 1.5",
              "sensorhost --json --strict exposure teloma --gain 20 --lines 70000"}},
            {"wb",
             {"sensorhost wb varnik 1.5 2 2.5 --sensor-mode 2",
              "sensorhost wb teloma 1 1.25 3.75"}},
            {"iso", {"sensorhost iso brisca 333", "sensorhost iso teloma 123.9 --override -2"}},
            {"mode", {"sensorhost mode varnik 2", "sensorhost --json mode varnik 0"}},
            {"tone-curve",
             {"sensorhost tone-curve varnik --ratio 15500 --level -5",
              "sensorhost tone-curve varnik --ratio 10000 --level 0 --params 1,2,3"}},
            {"sweep",
             {"sensorhost sweep teloma --from 1 --to 64 --steps 9",
              "sensorhost sweep varnik --from 0.5 --to 300 --svg split.svg --csv split.csv"}},
            {"footer",
             {"sensorhost footer decode footer_full_0200_3HDR.bin",
              "sensorhost footer generate description.json footer.bin"}},
            {"footer decode",
             {"sensorhost footer decode footer_full_0200_3HDR.bin",
              "sensorhost footer decode footer_thumb_0200_3HDR.txt",
              "sensorhost footer decode demo-out/device/data/vendor/camera/ --npz frames.npz"}},
            {"footer generate", {"sensorhost footer generate description.json footer.bin"}},
            {"replay",
             {"sensorhost replay tools/sensorhost/examples/basic.json --trace basic.jsonl",
              "sensorhost replay tools/sensorhost/examples/basic.json --expect "
              "tools/sensorhost/tests/data/basic.golden.jsonl"}},
            {"demo", {"sensorhost demo", "sensorhost demo --out /tmp/demo"}},
            {"compare",
             {"sensorhost compare build/host/plugins build/arm32/plugins",
              "sensorhost compare --cases 1000 a/com.quorlen.sensor.varnik.so "
              "b/com.quorlen.sensor.varnik.so"}},
            {"simulate",
             {"sensorhost simulate varnik --frames 300 --scene-steps \"0:0,100:+3,200:-3\"",
              "sensorhost simulate varnik --mode-steps 0:2 --ratio-b 0.25 --ratio-c 0.0625 "
              "--trace run.jsonl --chart run.svg",
              "sensorhost simulate teloma --scene-steps \"0:0,60:-12\" --max-frame-time 5000 "
              "--expect-settle 40"}},
            {"plot",
             {"sensorhost plot demo-out/demo-trace.jsonl --png demo.png",
              "sensorhost plot run-a.jsonl run-b.jsonl --svg a-against-b.svg"}},
            {"check",
             {"sensorhost check --platform glibc build/arm32/plugins/com.quorlen.sensor.varnik.so",
              "sensorhost --json check vendor/lib/com.quorlen.sensor.*.so"}},
            {"help", {"sensorhost help exposure", "sensorhost help footer decode"}},
    };
    return table;
}

// Recurses through all levels, building the same paths as the table's keys. A subcommand without
// examples still gets globalText.
void addFooters(CLI::App& app, const std::string& path, const std::string& globalText) {
    for (CLI::App* sub : app.get_subcommands({})) {
        const std::string subPath = path.empty() ? sub->get_name() : path + " " + sub->get_name();
        sub->footer(helpExamples(subPath) + globalText);
        addFooters(*sub, subPath, globalText);
    }
}

}  // namespace

// Matches the whole word, so "--lib-dir=x" gives false, which is right because its value is in the
// same word. A global option that takes a value must be listed here, or subcommandPath() would
// read its value as a subcommand name.
bool globalOptionTakesValue(const std::string& arg) {
    return arg == "--lib-dir" || arg == "--prop" || arg == "--device-root" || arg == "--qemu" ||
           arg == "--runner-via" || arg == "--runner";
}

// Finds the deepest subcommand named in the raw arguments, without parsing them. "--lib-dir x
// footer decode a.bin" skips "x", descends to "footer" and then "decode", finds no match for
// "a.bin" and returns "footer decode". The arguments must not include the program name, which
// would end the search as an unknown name.
std::string subcommandPath(const CLI::App& app, const std::vector<std::string>& args) {
    std::string path;
    const CLI::App* current = &app;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // After "--" the remaining words are positionals, even where one equals a subcommand's
        // name.
        if (arg == "--") {
            break;
        }
        if (globalOptionTakesValue(arg)) {
            // Steps over the value as well; if the option is the last word, the loop just ends.
            ++i;
            continue;
        }
        if (arg.empty() || arg[0] == '-') {
            continue;
        }
        const CLI::App* next = nullptr;
        for (const CLI::App* sub : current->get_subcommands({})) {
            // check_name() also accepts CLI11's aliases, so the path below is built from
            // get_name() and not from the typed word. That keeps it usable as a key for the
            // examples.
            if (sub->check_name(arg)) {
                next = sub;
            }
        }
        if (next != nullptr) {
            current = next;
            path += (path.empty() ? "" : " ") + next->get_name();
        } else if (current == &app) {
            break;  // an unknown name at the top
        }
        // else a positional of the subcommand
    }
    return path;
}

// The first pass finds the longest name, the second pads each name to it so that the descriptions
// line up. With a longest name of 10 characters, "wb" gets 8 spaces of padding before the
// two-space gap.
std::string subcommandList(const CLI::App& app) {
    size_t width = 0;
    for (const CLI::App* sub : app.get_subcommands({})) {
        width = std::max(width, sub->get_name().size());
    }
    std::string text;
    for (const CLI::App* sub : app.get_subcommands({})) {
        text += fmt::format("  {:<{}}  {}\n", sub->get_name(), width, sub->get_description());
    }
    return text;
}

// Returns a copy, empty for an unknown path, which callers take as the sign to leave out the
// examples heading.
std::vector<std::string> helpExampleLines(const std::string& path) {
    const auto it = examples().find(path);
    return it == examples().end() ? std::vector<std::string>() : it->second;
}

std::string helpExamples(const std::string& path) {
    const auto it = examples().find(path);
    if (it == examples().end()) {
        return std::string();
    }
    // The leading newline sets the block apart from the text above it. The early return gives no
    // heading at all, so a footer without examples begins directly with the global text.
    std::string text = "\nExamples:\n";
    for (const std::string& line : it->second) {
        text += "  " + line + "\n";
    }
    return text;
}

// Call it once the subcommands are defined, because it reaches just those that exist at that
// moment. The top page gets its examples without globalText.
void addHelpFooters(CLI::App& app, const std::string& globalText) {
    app.footer(helpExamples(""));
    addFooters(app, "", globalText);
}

// Recovers the option from an error text in two forms: at the start, where "--gain: bad value"
// gives "--gain", or in double quotes further on. An empty result means none was found, and
// reportError() then omits the "option" key.
std::string optionOfMessage(const std::string& message) {
    if (message.rfind("--", 0) == 0) {
        // Without a separator `end` is npos, and substr() returns the whole message.
        const size_t end = message.find_first_of(": =");
        return message.substr(0, end);
    }
    const size_t quoted = message.find("\"--");
    if (quoted != std::string::npos) {
        const size_t end = message.find('"', quoted + 1);
        if (end != std::string::npos) {
            // Leaves out both quotes: in x "--gain" y the quotes are at 2 and 9, so 6 characters
            // are taken from position 3.
            return message.substr(quoted + 1, end - quoted - 1);
        }
    }
    return std::string();
}

// Writes to standard error, so that standard output holds results alone, and hands exitCode back
// unchanged so that a caller can report and return in one statement. The text form prints just the
// message; option and path appear as separate fields in JSON.
int reportError(bool json, const ErrorReport& error, int exitCode) {
    if (json) {
        Json body = {{"message", error.message}};
        if (!error.option.empty()) {
            body["option"] = error.option;
        }
        if (!error.path.empty()) {
            body["path"] = error.path;
        }
        // A path need not be UTF-8: its bytes that are not become U+FFFD rather than a throw.
        std::cerr << Json{{"error", body}}.dump(-1, ' ', false, Json::error_handler_t::replace)
                  << "\n";
    } else {
        std::cerr << "sensorhost: " << oneLine(error.message) << "\n";
    }
    return exitCode;
}

// Reads the raw arguments, so the error format is known even when parsing them fails. A "--json"
// after "--" is a positional and does not count.
bool wantsJson(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (arg == "--") {
            return false;
        }
        if (arg == "--json") {
            return true;
        }
    }
    return false;
}

}  // namespace sensorhost
