// SPDX-License-Identifier: Apache-2.0
// What every subcommand shares: the global options, the session they open, the --sensor-mode
// switch, and the way a subcommand makes itself the run's action.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/io/host_error.h"
#include "host/io/input_file.h"
#include "host/io/json_values.h"
#include "host/plugin/session.h"

namespace sensorhost {

struct GlobalOptions {
    std::string libDir;
    bool json = false;
    std::vector<std::string> props;
    std::string deviceRoot;
    std::string qemu;
    std::string runnerVia;
    bool verbose = false;  // the runners' own stderr on the terminal
    bool strict = false;   // warnings make the exit status 1
    std::string runner;    // --runner PATH
    bool docs = false;     // the man page or completions are written: no build paths in texts
};

// Where the subcommands are added, and the action of the one the command line names. Global
// options are parsed in full before the action runs, wherever they stand on the line.
struct CommandContext {
    const GlobalOptions& global;
    std::function<int()>& action;

    // `run` becomes the action when `sub` is chosen. Each subcommand keeps its options in a
    // shared state that the parse writes and `run` reads, so no two subcommands share a variable.
    template <typename Run>
    void onChosen(CLI::App* sub, Run run) const {
        std::function<int()>& chosen = action;
        sub->callback([&chosen, run] { chosen = run; });
    }
};

SessionOptions sessionOptions(const GlobalOptions& g);
// The --prop options as key and value, in order; throws HostError for one without '='.
std::vector<std::pair<std::string, std::string>> propertyOptions(const GlobalOptions& g);
// A session with the run's properties and device root applied.
std::unique_ptr<Session> openSession(const GlobalOptions& g);

void emitJson(const Json& j);

// Numeric options are checked on their text before CLI11 converts it, so that an empty, malformed
// or out-of-range number is refused with the option's range instead of becoming 0 or wrapping.
CLI::Validator integerIn(int64_t min, int64_t max);
// A float: a decimal within the float range, or nan, inf, -inf.
CLI::Validator floatNumber();
// An unsigned 64-bit integer (decimal or 0x hex): no sign, nothing that wraps.
CLI::Validator unsigned64();
// A search path "DIR[:DIR...]": neither empty nor with an empty element, which would otherwise
// stand for no directory at all.
CLI::Validator searchPath();

// --sensor-mode N: varnik's mode is switched first, as a host does before using a mode.
void addSensorMode(CLI::App* app, int& sensorMode);
std::optional<Json> applySensorMode(Plugin& plugin, int sensorMode, bool json);
Json withModeSwitch(Json record, const std::optional<Json>& modeSwitch);

// The record with its register lists named from the sensor's sheet (host/register_names.h).
Json withNamedRegisters(Json record);

// Every answer names the library that gave it: a "library" member at the end of the JSON
// object, and a first line "library SENSOR: PATH (SONAME, build id ID, TARGET)" of the text.
Json withLibrary(Json out, const Plugin& plugin);
void printLibraryHeader(const Plugin& plugin);
// The same for a run of several libraries (replay, demo): "libraries" [...] and a line each.
Json withLibraries(Json out, const Session& session);
void printLibrariesHeader(const Session& session);
// The answer, then its warnings (host/warnings.h): under --json `jsonRecord` with a "warnings"
// member, else print(record) and "warning:" lines. Returns the exit status: 1 for a warning
// under --strict, else 0.
int emitWithWarnings(const GlobalOptions& g, const Json& record, Json jsonRecord,
                     const std::function<void(const Json&)>& print);

// The record decoded for a reader (host/record_decode.h); `sensorMode` is the --sensor-mode
// switch made before the call, -1 for none (a fresh library is in mode 0).
Json withDecoding(Json record, int sensorMode);

// One table call on the named plug-in after the --sensor-mode switch; its record goes out as
// JSON (with the switch's record) or through print.
template <typename Call, typename Print>
int runSingleCall(const GlobalOptions& g, const std::string& sensor, int sensorMode, Call call,
                  Print print) {
    auto session = openSession(g);
    Plugin& plugin = session->plugin(sensor);
    const auto modeSwitch = applySensorMode(plugin, sensorMode, g.json);
    const Json record = withDecoding(withNamedRegisters(call(plugin)), sensorMode);
    return emitWithWarnings(g, record, withLibrary(withModeSwitch(record, modeSwitch), plugin),
                            [&](const Json& r) {
                                printLibraryHeader(plugin);
                                print(r);
                            });
}

}  // namespace sensorhost
