// SPDX-License-Identifier: Apache-2.0
// The session every subcommand opens and the --sensor-mode switch several of them take.
#include "commands/command.h"

#include <fmt/format.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <map>

#include "host/plugin/calls.h"
#include "host/request/lib_dirs.h"
#include "host/request/sensor_traits.h"
#include "host/trace/provenance.h"

namespace sensorhost {

// Turns the parsed global options into a ready session and gives the subcommands their shared
// option checks, sensor-mode switch and output helpers. openSession builds a Session from
// sessionOptions, then applies properties, device root and runner path before handing it over, so
// callers get a session that is already set up. The validators judge an option's text and return
// an empty string to accept it or a message to refuse it. runSingleCall joins these parts for one
// call: options to arguments, session, plug-in, answer, output.
SessionOptions sessionOptions(const GlobalOptions& g) {
    SessionOptions options;
    options.libDirs = splitSearchPath(g.libDir.empty() ? defaultLibDir() : g.libDir);
    options.qemu = g.qemu;
    options.runnerVia = g.runnerVia;
    options.showRunnerStderr = g.verbose;
    return options;
}

// Splits at the first '=', so "a=b=c" gives key "a" with value "b=c", and "a=" gives an empty
// value; "a" and "=b" are refused. Repeated keys stay in the list in the order given.
std::vector<std::pair<std::string, std::string>> propertyOptions(const GlobalOptions& g) {
    std::vector<std::pair<std::string, std::string>> properties;
    for (const std::string& prop : g.props) {
        const size_t eq = prop.find('=');
        if (eq == std::string::npos || eq == 0) {
            throw HostError(fmt::format("--prop {}: expected KEY=VALUE", prop));
        }
        try {
            checkPropertyName("--prop", prop.substr(0, eq));
        } catch (const ArgumentError& e) {
            // Only the reason is kept from the ArgumentError, reworded as a HostError that is tied
            // to --prop.
            throw HostError("--prop " + e.reason()).withOption("--prop");
        }
        properties.emplace_back(prop.substr(0, eq), prop.substr(eq + 1));
    }
    return properties;
}

// An empty device root or runner path means the option wasn't given, and the session's own setting
// is left alone. A malformed --prop throws from here, so the caller never holds a session with
// half its properties.
std::unique_ptr<Session> openSession(const GlobalOptions& g) {
    auto session = std::make_unique<Session>(sessionOptions(g));
    for (const auto& [key, value] : propertyOptions(g)) {
        session->setProperty(key, value);
    }
    if (!g.deviceRoot.empty()) {
        session->setDeviceRoot(g.deviceRoot);
    }
    if (!g.runner.empty()) {
        session->setRunnerPath(g.runner);
    }
    return session;
}

void printLibraryHeader(const Plugin& plugin) {
    fmt::print("library {}\n", libraryText(plugin));
}

Json withLibraries(Json out, const Session& session) {
    // Set before the loop, so a session that has loaded nothing still gives an empty array rather
    // than no key.
    out["libraries"] = Json::array();
    for (const Plugin* plugin : session.loadedPlugins()) {
        out["libraries"].push_back(libraryJson(*plugin));
    }
    return out;
}

void printLibrariesHeader(const Session& session) {
    for (const Plugin* plugin : session.loadedPlugins()) {
        printLibraryHeader(*plugin);
    }
}

void emitJson(const Json& j) {
    std::cout << j.dump(2) << "\n";
}

CLI::Validator integerIn(int64_t min, int64_t max) {
    return CLI::Validator(
            [min, max](std::string& text) -> std::string {
                const std::string range = fmt::format("{} to {}", min, max);
                if (text.empty()) {
                    return "expected an integer from " + range + ", got an empty value";
                }
                // strtoll sets errno on overflow but never clears it; without this reset an old
                // ERANGE would refuse a good number.
                errno = 0;
                char* end = nullptr;
                // Base 0 takes the base from the prefix: "0x10" is 16 and "010" is 8.
                const long long value = std::strtoll(text.c_str(), &end, 0);
                // strtoll stops at the first character it can't use and skips leading blanks, so
                // "12x" is caught by `end` and " 12" by the isspace test.
                if (end != text.c_str() + text.size() ||
                    std::isspace(static_cast<unsigned char>(text[0])) != 0) {
                    return fmt::format("expected an integer from {}, got \"{}\"", range,
                                       clippedText(text));
                }
                // On overflow strtoll returns the type's limit, which may lie inside the range, so
                // errno is needed as well. With integerIn(0, 255), "0x100" parses as 256 and is
                // refused.
                if (errno == ERANGE || value < min || value > max) {
                    return fmt::format("{} is out of range ({})", clippedText(text), range);
                }
                return std::string();
            },
            fmt::format("{} to {}", min, max));
}

CLI::Validator unsigned64() {
    return CLI::Validator(
            [](std::string& text) -> std::string {
                const std::string range = fmt::format("0 to {}", UINT64_MAX);
                if (text.empty()) {
                    return "expected an integer from " + range + ", got an empty value";
                }
                // strtoull accepts a minus sign and wraps, reading "-1" as 18446744073709551615,
                // so the sign is refused before parsing.
                if (text[0] == '-') {
                    return fmt::format("{} is out of range ({})", clippedText(text), range);
                }
                errno = 0;
                char* end = nullptr;
                std::strtoull(text.c_str(), &end, 0);
                // Requiring a digit first also refuses "+5" and " -1"; the second has a leading
                // blank that hides its sign from the test above.
                if (end != text.c_str() + text.size() ||
                    std::isdigit(static_cast<unsigned char>(text[0])) == 0) {
                    return fmt::format("expected an integer from {}, got \"{}\"", range,
                                       clippedText(text));
                }
                if (errno == ERANGE) {
                    return fmt::format("{} is out of range ({})", clippedText(text), range);
                }
                return std::string();
            },
            fmt::format("0 to {}", UINT64_MAX));
}

CLI::Validator searchPath() {
    // No description: the option's placeholder says DIR[:DIR...] already.
    return CLI::Validator([](std::string& text) { return searchPathProblem(text); }, "");
}

CLI::Validator floatNumber() {
    return CLI::Validator(
            [](std::string& text) -> std::string {
                if (text.empty()) {
                    return "expected a number, got an empty value";
                }
                char* end = nullptr;
                const double value = std::strtod(text.c_str(), &end);
                if (end != text.c_str() + text.size() ||
                    std::isspace(static_cast<unsigned char>(text[0])) != 0) {
                    return fmt::format("expected a number, got \"{}\"", clippedText(text));
                }
                // The parsed value is a double, which holds numbers a float can't: "1e39" is
                // finite here but above the float maximum of about 3.4e38. The isfinite test lets
                // a written nan or inf through.
                if (std::isfinite(value) &&
                    std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max())) {
                    return fmt::format("{} is out of range for a float (magnitude at most {})",
                                       clippedText(text),
                                       floatText(std::numeric_limits<float>::max()));
                }
                return std::string();
            },
            "");
}

void addSensorMode(CLI::App* app, int& sensorMode) {
    app->add_option("--sensor-mode", sensorMode,
                    "switch varnik's sensor mode first (ModeSwitchingSettings); 2 is 3HDR")
            ->check(integerIn(0, 255));
}

namespace {

void printModeSwitch(const Plugin& plugin, const Json& record) {
    fmt::print("{}: ModeSwitchingSettings(mode {}) returned {} first\n", plugin.sensor(),
               record["in"]["mode"].get<int>(), record["out"]["returned"].get<int>());
}

}  // namespace

// Hands the switch's record back for the caller's JSON. An empty optional means switchModeFirst
// gave no record, and then nothing is printed.
std::optional<Json> applySensorMode(Plugin& plugin, int sensorMode, bool json) {
    std::optional<Json> record = switchModeFirst(plugin, sensorMode);
    if (record && !json) {
        printModeSwitch(plugin, *record);
    }
    return record;
}

namespace {

// A function-local static, so the map exists from its first use whatever the order of static
// initialisation. Options are keyed by address and not owned.
std::map<const CLI::Option*, std::vector<std::string>>& offered() {
    static std::map<const CLI::Option*, std::vector<std::string>> values;
    return values;
}

}  // namespace

void offerValues(CLI::Option* option, std::vector<std::string> values) {
    offered()[option] = std::move(values);
}

// The pointer leads into the map, where entries stay put when others are added; offering values
// for the same option again replaces the list behind it.
const std::vector<std::string>* offeredValues(const CLI::Option* option) {
    const auto found = offered().find(option);
    return found == offered().end() ? nullptr : &found->second;
}

void addCallSensorMode(CLI::App* app, CallOptions& options) {
    options.add(app, arg::kSensorMode,
                "switch varnik's sensor mode first (ModeSwitchingSettings); 2 is 3HDR");
}

int runSingleCall(const GlobalOptions& g, const std::string& sensor, const CallOptions& options,
                  CallAnswer (*answer)(Plugin&, const CallArgs&, int),
                  const std::function<void(const Json&)>& print) {
    const CallArgs args = options.args();
    auto session = openSession(g);
    Plugin& plugin = session->plugin(sensor);
    // Only the answer runs under named(), so an ArgumentError it raises reaches the user with the
    // option's spelling. The plug-in is a reference obtained from `session`, which therefore has
    // to live until the output is done.
    const CallAnswer a = options.named([&] { return answer(plugin, args, kFreshSensorMode); });
    if (a.modeSwitch && !g.json) {
        printModeSwitch(plugin, *a.modeSwitch);
    }
    return emitWithWarnings(g, a.record, a.json, [&](const Json& r) {
        printLibraryHeader(plugin);
        print(r);
    });
}

}  // namespace sensorhost
