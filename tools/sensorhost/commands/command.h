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

#include "commands/call_options.h"
#include "host/io/host_error.h"
#include "host/io/input_file.h"
#include "host/io/json_values.h"
#include "host/plugin/session.h"
#include "host/request/call_answer.h"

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

// The values an option takes, offered by the shell completions (--generate-completion).
void offerValues(CLI::Option* option, std::vector<std::string> values);
// nullptr for an option without such a list.
const std::vector<std::string>* offeredValues(const CLI::Option* option);

// --sensor-mode N: varnik's mode is switched first, as a host does before using a mode.
void addSensorMode(CLI::App* app, int& sensorMode);
std::optional<Json> applySensorMode(Plugin& plugin, int sensorMode, bool json);

void printLibraryHeader(const Plugin& plugin);
// The same for a run of several libraries (replay, demo): "libraries" [...] and a line each.
Json withLibraries(Json out, const Session& session);
void printLibrariesHeader(const Session& session);
// The answer, then its warnings (host/warnings.h): under --json `jsonRecord` with a "warnings"
// member, else print(record) and "warning:" lines. Returns the exit status: 1 for a warning
// under --strict, else 0.
int emitWithWarnings(const GlobalOptions& g, const Json& record, Json jsonRecord,
                     const std::function<void(const Json&)>& print);

// The --sensor-mode option of a single call, from the request layer's row.
void addCallSensorMode(CLI::App* app, CallOptions& options);

// One single call on the named plug-in, made by the request layer from the options given
// (`answer`: exposureAnswer, whiteBalanceAnswer, ...); its answer goes out as JSON or through
// print, after the library's line and the switch's.
int runSingleCall(const GlobalOptions& g, const std::string& sensor, const CallOptions& options,
                  CallAnswer (*answer)(Plugin&, const CallArgs&, int),
                  const std::function<void(const Json&)>& print);

}  // namespace sensorhost
