// SPDX-License-Identifier: Apache-2.0
// The typed readers of a call's arguments, with the messages every front end shows.
#include "host/request/call_args.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace sensorhost {

namespace {

// The JSON readers say "WHERE: reason"; the reason is what an ArgumentError keeps.
template <typename Read>
auto reading(const ArgSpec& param, Read read) {
    try {
        return read();
    } catch (const ArgumentError&) {
        // ArgumentError is itself a HostError, so it has to be caught first and passed on
        // unchanged; the handler below would otherwise rebuild it from its what() text, in which
        // the "{name}" marks are already gone.
        throw;
    } catch (const HostError& e) {
        const std::string message = e.what();
        const std::string prefix = std::string(param.name) + ": ";
        // Only a prefix at the very start is cut. For `gain`, "gain: too large" is kept as "too
        // large", because the ArgumentError constructor puts the name in front again; a message
        // that starts with another place is kept whole.
        throw ArgumentError(param.name, message.rfind(prefix, 0) == 0
                                                ? message.substr(prefix.size())
                                                : message);
    }
}

// The reason with each "{name}" (lower case and '_' only) spelled by `spell`.
std::string spelled(const std::string& reason, const ArgSpelling& spell) {
    // Copies the reason piece by piece, with `at` just past the last part handled. With the
    // command line's spelling, "give {gain_b}" becomes "give --gain-b".
    std::string out;
    size_t at = 0;
    while (at < reason.size()) {
        const size_t open = reason.find('{', at);
        const size_t close = open == std::string::npos ? open : reason.find('}', open);
        // An opening brace that is never closed ends the search, and the remaining text is copied
        // as it stands.
        if (close == std::string::npos) {
            break;
        }
        const std::string name = reason.substr(open + 1, close - open - 1);
        // Digits count as name characters too. Braces around anything else, or around nothing,
        // stay in the text with their content.
        const bool isName =
                !name.empty() && name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") ==
                                         std::string::npos;
        out += reason.substr(at, open - at) +
               (isName ? spell(name) : reason.substr(open, close - open + 1));
        at = close + 1;
    }
    return out + reason.substr(std::min(at, reason.size()));
}

std::string asIs(const std::string& name) {
    return name;
}

}  // namespace

// A spelling stated in the row wins and is returned untouched; otherwise "gain_b" gives
// "--gain-b".
std::string cliName(const ArgSpec& param) {
    if (param.cli != nullptr) {
        return param.cli;
    }
    std::string name = std::string("--") + param.name;
    for (char& c : name) {
        if (c == '_') {
            c = '-';
        }
    }
    return name;
}

// The base is built before the members, so it reads both parameters before they are moved from.
// reason_ keeps its braces, which messageIn needs to spell the names again for another front end,
// while what() has them removed.
ArgumentError::ArgumentError(std::string argument, std::string reason)
    : HostError(argument + ": " + spelled(reason, asIs)),
      argument_(std::move(argument)),
      reason_(std::move(reason)) {
    // Reads the member, since the parameter of the same value has been moved from by now.
    withOption(argument_);
}

std::string ArgumentError::messageIn(const ArgSpelling& spell) const {
    return spell(argument_) + ": " + spelled(reason_, spell);
}

CallArgs::CallArgs(Json values) : values_(std::move(values)) {
    // The lookups and set() need an object. Anything else counts as no arguments, so a required
    // one is then reported as missing.
    if (!values_.is_object()) {
        values_ = Json::object();
    }
}

void CallArgs::set(const std::string& name, Json value) {
    values_[name] = std::move(value);
}

bool CallArgs::given(const ArgSpec& param) const {
    const auto it = values_.find(param.name);
    return it != values_.end() && !it->is_null();
}

const Json& CallArgs::raw(const ArgSpec& param) const {
    // A static null, so that the returned reference stays valid when the argument is absent.
    static const Json kNull;
    const auto it = values_.find(param.name);
    return it == values_.end() ? kNull : *it;
}

float CallArgs::f32(const ArgSpec& param, float fallback) const {
    // The fallback is returned without a check, here and in the other readers, so it need not lie
    // in the row's range.
    if (!given(param)) {
        return fallback;
    }
    return reading(param, [&] {
        const Json& v = raw(param);
        // Refused before f32Value sees them, so true is not taken as 1 and a quoted number is not
        // accepted.
        if (v.is_boolean() || v.is_string()) {
            throw ArgumentError(param.name, "expected a number, got " + jsonKindText(v));
        }
        // nan, inf and -inf are floats as they are; a finite value must lie in the float range.
        if (v.is_number_float() && !std::isfinite(v.get<double>())) {
            return static_cast<float>(v.get<double>());
        }
        return f32Value(v, param.name);
    });
}

float CallArgs::requiredF32(const ArgSpec& param) const {
    if (!given(param)) {
        throw ArgumentError(param.name, "required");
    }
    // The 0.0f is never used, because given() has just been checked.
    return f32(param, 0.0f);
}

int64_t CallArgs::integer(const ArgSpec& param, int64_t fallback) const {
    if (!given(param)) {
        return fallback;
    }
    return reading(param, [&] {
        const Json& v = raw(param);
        // A string is a number only in a file's hex form; an argument is a number or nothing.
        if (!v.is_number()) {
            throw ArgumentError(param.name, "expected an integer, got " + jsonKindText(v));
        }
        return integerValue(v, param.min, param.max, param.name);
    });
}

int64_t CallArgs::requiredInteger(const ArgSpec& param) const {
    if (!given(param)) {
        throw ArgumentError(param.name, "required");
    }
    return integer(param, 0);
}

bool CallArgs::flag(const ArgSpec& param, bool fallback) const {
    if (!given(param)) {
        return fallback;
    }
    const Json& v = raw(param);
    // Strictly a JSON boolean: 0 and 1 are refused.
    if (!v.is_boolean()) {
        throw ArgumentError(param.name, "expected true or false, got " + jsonKindText(v));
    }
    return v.get<bool>();
}

std::vector<int64_t> CallArgs::integers(const ArgSpec& param) const {
    std::vector<int64_t> out;
    if (!given(param)) {
        return out;
    }
    const Json& v = raw(param);
    // The count must match exactly, so a caller gets either an empty vector, for an absent
    // argument, or param.count values.
    if (!v.is_array() || v.size() != param.count) {
        throw ArgumentError(param.name,
                            fmt::format("expected {} integers, got {}", param.count,
                                        v.is_array() ? std::to_string(v.size()) : jsonKindText(v)));
    }
    for (const Json& item : v) {
        if (!item.is_number()) {
            throw ArgumentError(param.name, "expected an integer, got " + jsonKindText(item));
        }
        // Each item is checked against the same min and max, and an error names the argument as a
        // whole, not the item's position.
        out.push_back(reading(
                param, [&] { return integerValue(item, param.min, param.max, param.name); }));
    }
    return out;
}

std::string CallArgs::text(const ArgSpec& param, const std::string& fallback) const {
    if (!given(param)) {
        return fallback;
    }
    // An empty string passes as a value; a caller that can't use one has to check, as
    // takeRegisterMap does.
    const Json& v = raw(param);
    if (!v.is_string()) {
        throw ArgumentError(param.name, "expected a string, got " + jsonKindText(v));
    }
    return v.get<std::string>();
}

}  // namespace sensorhost
