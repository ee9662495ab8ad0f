// SPDX-License-Identifier: Apache-2.0
// The single calls from their requests, and their answers named, decoded and warned about.
#include "host/request/call_answer.h"

#include "host/records/record_decode.h"
#include "host/records/register_names.h"
#include "host/trace/provenance.h"

namespace sensorhost {

namespace {

// Turns a parsed request into a finished answer in a fixed order: the arguments are read, an
// optional mode switch is made, the call runs, and its record is named, decoded, checked for
// warnings and joined with the switch. The per-call functions supply their own parsing and a
// lambda for the call, while answerCall and answerOf do the shared rest. A negative mode means
// that none was given, so the caller has to keep track of the mode between calls.
int modeInEffect(int sensorMode, int modeBefore) {
    return sensorMode >= 0 ? sensorMode : modeBefore;
}

// The call comes as a lambda so that it runs after the switch; if the switch throws, the call is
// not made. With sensorMode 2 and modeBefore 0 the record is decoded in mode 2, with sensorMode -1
// in mode 0.
template <typename Call>
CallAnswer answerCall(Plugin& plugin, int sensorMode, int modeBefore, Call call) {
    std::optional<Json> modeSwitch = switchModeFirst(plugin, sensorMode);
    Json record = call();
    return answerOf(plugin, std::move(record), std::move(modeSwitch),
                    modeInEffect(sensorMode, modeBefore));
}

}  // namespace

Json withNamedRegisters(Json record) {
    const std::string sensor = record.value("sensor", std::string());
    if (record.contains("out") && record["out"].contains("list")) {
        record["out"]["list"] = namedRegisterList(sensor, record["out"]["list"], Json());
    }
    if (record.contains("out") && record["out"].contains("settings") &&
        record["out"]["settings"].contains("list")) {
        // The map comes from the call's own input, so a record with a settings list must have an
        // "in" object.
        record["out"]["settings"]["list"] = namedRegisterList(
                sensor, record["out"]["settings"]["list"], record["in"].value("map", Json()));
    }
    return record;
}

Json withDecoding(Json record, int modeBefore) {
    return decodedRecord(std::move(record), modeBefore < 0 ? kFreshSensorMode : modeBefore);
}

Json withModeSwitch(Json record, const std::optional<Json>& modeSwitch) {
    Json out = Json::object();
    // Names a copy, so the caller's switch record keeps its lists as they were.
    out["modeSwitch"] = modeSwitch ? withNamedRegisters(*modeSwitch) : Json();
    for (auto it = record.begin(); it != record.end(); ++it) {
        out[it.key()] = it.value();
    }
    return out;
}

Json withLibrary(Json out, const Plugin& plugin) {
    out["library"] = libraryJson(plugin);
    return out;
}

std::optional<Json> switchModeFirst(Plugin& plugin, int sensorMode) {
    if (sensorMode < 0) {
        return std::nullopt;
    }
    // Checked before the cast, which would turn 256 into mode 0.
    if (sensorMode > 255) {
        throw ArgumentError(arg::kSensorMode.name, "is one byte (0 to 255)");
    }
    return callModeSwitch(plugin, static_cast<uint8_t>(sensorMode));
}

CallAnswer answerOf(const Plugin& plugin, Json record, std::optional<Json> modeSwitch,
                    int modeInEffect) {
    CallAnswer answer;
    // Warnings and JSON are both built from this named and decoded record, so it has to come
    // first.
    answer.record = withDecoding(withNamedRegisters(std::move(record)), modeInEffect);
    answer.modeSwitch = std::move(modeSwitch);
    answer.warnings = recordWarnings(answer.record);
    answer.json = withLibrary(withModeSwitch(answer.record, answer.modeSwitch), plugin);
    answer.json["warnings"] = answer.warnings;
    return answer;
}

CallAnswer exposureAnswer(Plugin& plugin, const CallArgs& args, int modeBefore) {
    ExposureRequest request = parseExposure(args);
    // Checked against the mode the switch will bring, but before it is made, so a refused request
    // leaves the sensor's mode alone.
    completeExposure(request, args, plugin.sensor(), modeInEffect(request.sensorMode, modeBefore));
    return answerCall(plugin, request.sensorMode, modeBefore,
                      [&] { return callExposure(plugin, request.input); });
}

CallAnswer whiteBalanceAnswer(Plugin& plugin, const CallArgs& args, int modeBefore) {
    const WhiteBalanceRequest r = parseWhiteBalance(args);
    return answerCall(plugin, r.sensorMode, modeBefore,
                      [&] { return callWhiteBalance(plugin, r.gains[0], r.gains[1], r.gains[2]); });
}

CallAnswer sensitivityAnswer(Plugin& plugin, const CallArgs& args, int modeBefore) {
    const SensitivityRequest r = parseSensitivity(args);
    return answerCall(plugin, r.sensorMode, modeBefore,
                      [&] { return callSensitivity(plugin, r.value, r.isoOverride); });
}

CallAnswer toneCurveAnswer(Plugin& plugin, const CallArgs& args, int modeBefore) {
    const ToneCurveRequest r = parseToneCurve(args);
    return answerCall(plugin, r.sensorMode, modeBefore,
                      [&] { return callToneCurve(plugin, r.ratio, r.level, r.params); });
}

CallAnswer modeAnswer(Plugin& plugin, const CallArgs& args, int modeBefore) {
    // With sensor_mode 1 and mode 3 there are two switches, to 1 and then to 3; the second one's
    // record is decoded in mode 1.
    const ModeRequest r = parseMode(args);
    return answerCall(plugin, r.sensorMode, modeBefore,
                      [&] { return callModeSwitch(plugin, r.mode); });
}

}  // namespace sensorhost
