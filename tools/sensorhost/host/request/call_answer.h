// SPDX-License-Identifier: Apache-2.0
// A single call made as its request asks, and the answer every front end gives: the record with
// its registers named from the sensor's sheet and decoded, its warnings, and the one JSON object
// the command line prints under --json and Python returns.
#pragma once

#include <optional>
#include <utility>

#include "host/plugin/session.h"
#include "host/records/warnings.h"
#include "host/request/call_requests.h"

namespace sensorhost {

struct CallAnswer {
    Json record;                     // the call's record, named and decoded
    std::optional<Json> modeSwitch;  // the switch made first, when asked
    Warnings warnings;
    // {"modeSwitch", the record's members, "library", "warnings"}
    Json json;
};

// The record with its register lists named from the sensor's sheet (host/register_names.h).
Json withNamedRegisters(Json record);
// The record decoded for a reader; `modeBefore` is the sensor mode the call was made in.
Json withDecoding(Json record, int modeBefore);
// The same keys with or without a switch first: "modeSwitch" (its record or null), then the
// record's.
Json withModeSwitch(Json record, const std::optional<Json>& modeSwitch);
// Every answer names the library that gave it: a "library" member at the end.
Json withLibrary(Json out, const Plugin& plugin);

// The switch a request asks for first (sensorMode >= 0), or nothing.
std::optional<Json> switchModeFirst(Plugin& plugin, int sensorMode);

// The answer of a record the plug-in gave after `modeSwitch`, made in mode `modeInEffect`.
CallAnswer answerOf(const Plugin& plugin, Json record, std::optional<Json> modeSwitch,
                    int modeInEffect);

// Each single call from its arguments. `modeBefore` is the mode the library is in (a fresh
// one's is kFreshSensorMode); a sensor_mode argument switches first.
CallAnswer exposureAnswer(Plugin& plugin, const CallArgs& args, int modeBefore);
CallAnswer whiteBalanceAnswer(Plugin& plugin, const CallArgs& args, int modeBefore);
CallAnswer sensitivityAnswer(Plugin& plugin, const CallArgs& args, int modeBefore);
CallAnswer toneCurveAnswer(Plugin& plugin, const CallArgs& args, int modeBefore);
CallAnswer modeAnswer(Plugin& plugin, const CallArgs& args, int modeBefore);

}  // namespace sensorhost
