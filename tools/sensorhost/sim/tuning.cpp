// SPDX-License-Identifier: Apache-2.0
// The reference controller's tuning file, read key by key against the built-in tuning.
#include "sim/tuning.h"

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>
#include <iterator>

#include "host/io/host_error.h"

namespace sensorhost::sim {

namespace {

// An object of the file at a path ("\"metering\""), its keys checked against those it may hold.
class TuningObject {
  public:
    // Checks the shape before a value is read: a non-object or the first key outside `keys`
    // throws. `keys` is used during construction alone, but `j` is kept by reference and must
    // outlive this object.
    TuningObject(const Json& j, std::string where, std::string path,
                 std::initializer_list<const char*> keys)
        : j_(j), where_(std::move(where)), path_(std::move(path)) {
        if (!j.is_object()) {
            fail("", "expected an object, got " + jsonKindText(j));
        }
        for (const auto& item : j.items()) {
            if (std::none_of(keys.begin(), keys.end(),
                             [&](const char* k) { return item.key() == k; })) {
                fail(item.key(), "unknown key");
            }
        }
    }
    // Puts file, path and reason together. For the key mode inside metering the text is
    // tuning.json: "metering"."mode": and the reason. An empty key names the object itself, and an
    // empty path as well leaves just file and reason.
    [[noreturn]] void fail(const std::string& key, const std::string& why) const {
        std::string at = path_;
        if (!key.empty()) {
            at += (at.empty() ? "" : ".") + fmt::format("\"{}\"", clippedText(key));
        }
        throw HostError(fmt::format("{}: {}{}", where_, at.empty() ? "" : at + ": ", why));
    }
    // A null pointer means the key is absent; a key present with a JSON null gives a pointer to
    // that null value, a difference meteringFromJson relies on.
    const Json* find(const char* key) const { return j_.contains(key) ? &j_.at(key) : nullptr; }
    // An absent key leaves `field` as it was, which is how the built-in value survives. Both
    // bounds are inclusive, and `field` is written after the checks have passed.
    void number(const char* key, double& field, double lo, double hi) const {
        const Json* v = find(key);
        if (v == nullptr) {
            return;
        }
        if (!v->is_number() || v->is_boolean()) {
            fail(key, "expected a number, got " + jsonKindText(*v));
        }
        const double x = v->get<double>();
        // Negated as a whole so that a NaN, which fails both comparisons, is refused.
        if (!(x >= lo && x <= hi)) {
            fail(key, fmt::format("{} is outside {} .. {}", x, lo, hi));
        }
        field = x;
    }
    // Same contract as number(), for whole numbers: 2.0 is stored as a floating value and is
    // refused even though it has no fraction.
    void integer(const char* key, uint32_t& field, uint32_t lo, uint32_t hi) const {
        const Json* v = find(key);
        if (v == nullptr) {
            return;
        }
        if (!v->is_number_integer()) {
            fail(key, "expected a whole number, got " + jsonKindText(*v));
        }
        // Compared as signed 64-bit, so -1 is seen to be below lo instead of turning into a large
        // unsigned value; once in range, the narrowing cast loses nothing.
        const int64_t x = v->get<int64_t>();
        if (x < lo || x > hi) {
            fail(key, fmt::format("{} is outside {} .. {}", x, lo, hi));
        }
        field = static_cast<uint32_t>(x);
    }
    void flag(const char* key, bool& field) const {
        const Json* v = find(key);
        if (v == nullptr) {
            return;
        }
        if (!v->is_boolean()) {
            fail(key, "expected true or false, got " + jsonKindText(*v));
        }
        field = v->get<bool>();
    }
    // Path of a child for a nested TuningObject: from the root, metering gives "metering" with no
    // leading dot; from there, mode gives "metering"."mode".
    std::string sub(const char* key) const {
        return path_ + (path_.empty() ? "" : ".") + fmt::format("\"{}\"", key);
    }
    const std::string& where() const { return where_; }

  private:
    const Json& j_;
    std::string where_;
    std::string path_;
};

// "profiles": {"NAME": [{"shutterMs", "gain"}, ...]}, each stage's shutter and gain at least
// the one before's.
void profilesFromJson(const TuningObject& t, ControllerOptions& o) {
    const Json* profiles = t.find("profiles");
    if (profiles == nullptr) {
        return;
    }
    if (!profiles->is_object()) {
        t.fail("profiles",
               "expected an object of profiles by name, got " + jsonKindText(*profiles));
    }
    for (const auto& item : profiles->items()) {
        const std::string at = t.sub("profiles") + fmt::format(".\"{}\"", clippedText(item.key()));
        if (!item.value().is_array() || item.value().empty() || item.value().size() > 16) {
            throw HostError(
                    fmt::format("{}: {}: expected 1 to 16 stages [{{\"shutterMs\", "
                                "\"gain\"}}, ...]",
                                t.where(), at));
        }
        ExposureProfile profile;
        for (size_t i = 0; i < item.value().size(); ++i) {
            const TuningObject stage(item.value()[i], t.where(), fmt::format("{}[{}]", at, i),
                                     {"shutterMs", "gain"});
            ProfileStage st;
            // number() would pass silently over an absent key and leave the stage at its default,
            // so both keys are demanded first.
            for (const char* key : {"shutterMs", "gain"}) {
                if (stage.find(key) == nullptr) {
                    stage.fail(key, "missing");
                }
            }
            stage.number("shutterMs", st.shutterMs, 0.001, 600000.0);
            stage.number("gain", st.gain, 1.0, 4096.0);
            // Equal values may repeat, but neither may fall: 10 ms at gain 4 followed by 20 ms at
            // gain 2 is refused for the gain. The first stage has no predecessor to be held
            // against.
            if (!profile.empty() &&
                (st.shutterMs < profile.back().shutterMs || st.gain < profile.back().gain)) {
                stage.fail("", "a stage's shutter and gain are at least the stage before's");
            }
            profile.push_back(st);
        }
        // Replaces a profile of the same name whole, stages and all, and leaves the other built-in
        // profiles in place.
        o.profiles[item.key()] = profile;
    }
}

// A grid of weights: 1 to 16 rows of the same 1 to 16 non-negative numbers, not all 0.
WeightGrid gridFromJson(const Json& j, const std::string& where, const std::string& at) {
    // Always throws, so the code after each call may take the tested condition as met.
    auto fail = [&](const std::string& why) {
        throw HostError(fmt::format("{}: {}: {}", where, at, why));
    };
    if (!j.is_array() || j.empty() || j.size() > 16) {
        fail("expected 1 to 16 rows of weights, got " + jsonKindText(j));
    }
    WeightGrid grid;
    double total = 0.0;
    for (const Json& row : j) {
        // The first row sets the width: after a row of 3 weights, a row of 4 is refused.
        if (!row.is_array() || row.empty() || row.size() > 16 ||
            (!grid.empty() && row.size() != grid[0].size())) {
            fail("expected rows of the same 1 to 16 weights");
        }
        grid.emplace_back();
        for (const Json& w : row) {
            if (!w.is_number() || w.is_boolean() || !(w.get<double>() >= 0.0) ||
                w.get<double>() > 1e6) {
                fail("expected weights of 0 .. 1e6, got " + clippedText(w.dump()));
            }
            grid.back().push_back(w.get<double>());
            total += w.get<double>();
        }
    }
    if (!(total > 0.0)) {
        fail("every weight is 0");
    }
    return grid;
}

// "metering": {"mode", "weights": {MODE: grid}, "highlight": null or {"percentile", "level"}}.
void meteringFromJson(const TuningObject& t, Metering& m) {
    const Json* j = t.find("metering");
    if (j == nullptr) {
        return;
    }
    const TuningObject mt(*j, t.where(), t.sub("metering"), {"mode", "weights", "highlight"});
    if (const Json* mode = mt.find("mode")) {
        if (!mode->is_string() || std::none_of(std::begin(kMeteringModes), std::end(kMeteringModes),
                                               [&](const char* k) { return *mode == k; })) {
            mt.fail("mode",
                    "expected average, centre-weighted or spot, got " + clippedText(mode->dump()));
        }
        m.mode = mode->get<std::string>();
    }
    if (const Json* w = mt.find("weights")) {
        // Only these two keys are accepted, so a grid for average is refused as an unknown key. A
        // mode the file leaves out keeps its built-in grid.
        const TuningObject wt(*w, t.where(), mt.sub("weights"), {"centre-weighted", "spot"});
        for (const char* mode : {"centre-weighted", "spot"}) {
            if (const Json* g = wt.find(mode)) {
                m.weights[mode] = gridFromJson(*g, t.where(), wt.sub(mode));
            }
        }
    }
    // Three cases: absent keeps the built-in constraint, null removes it, and an object sets a new
    // one.
    if (const Json* h = mt.find("highlight")) {
        if (h->is_null()) {
            m.highlight.reset();
            return;
        }
        const TuningObject ht(*h, t.where(), mt.sub("highlight"), {"percentile", "level"});
        // Starts from the type's own defaults, not from the constraint already in `m`, so a file
        // that gives just the level does not inherit the earlier percentile.
        HighlightConstraint c;
        ht.number("percentile", c.percentile, 50.0, 99.9);
        ht.number("level", c.level, 0.01, 1.0);
        m.highlight = c;
    }
}

// "ratioControl": {"auto", "b": {"min", "max"}, "c": {"min", "max"}, "clipA", "clipB", "clipC",
// "shadowC", "stepEv"}.
void ratioControlFromJson(const TuningObject& t, RatioControlTuning& r) {
    const Json* j = t.find("ratioControl");
    if (j == nullptr) {
        return;
    }
    const TuningObject rt(*j, t.where(), t.sub("ratioControl"),
                          {"auto", "b", "c", "clipA", "clipB", "clipC", "shadowC", "stepEv"});
    rt.flag("auto", r.automatic);
    for (const char* key : {"b", "c"}) {
        if (const Json* l = rt.find(key)) {
            RatioLimits& limits = key[0] == 'b' ? r.b : r.c;
            const TuningObject lt(*l, t.where(), rt.sub(key), {"min", "max"});
            lt.number("min", limits.min, 1.0 / 4096, 1.0);
            lt.number("max", limits.max, 1.0 / 4096, 1.0);
            // Checked once both are read, so a file giving one limit is held against the built-in
            // other: were the built-in max 0.5, a lone min of 0.8 would fail here.
            if (limits.min > limits.max) {
                lt.fail("", fmt::format("min {} is above max {}", limits.min, limits.max));
            }
        }
    }
    rt.number("clipA", r.clipA, 0.0, 1.0);
    rt.number("clipB", r.clipB, 0.0, 1.0);
    rt.number("clipC", r.clipC, 0.0, 1.0);
    rt.number("shadowC", r.shadowC, 0.0, 0.9);
    rt.number("stepEv", r.stepEv, 0.01, 2.0);
}

}  // namespace

// Joins the names in the container's order with ", " between them; no profiles gives an empty
// string.
std::string profileNames(const ControllerOptions& o) {
    std::string names;
    for (const auto& item : o.profiles) {
        names += (names.empty() ? "" : ", ") + item.first;
    }
    return names;
}

// Starts from default-constructed options and overwrites field by field, so what the file omits
// stays built in. The first bad key or value throws, so a caller never receives a half-applied
// tuning. "comment" is accepted but not read.
ControllerOptions tuningFromJson(const Json& j, const std::string& where) {
    const TuningObject t(j, where, "",
                         {"comment", "target", "maxStepEv", "damping", "deadbandEv", "maxGain",
                          "maxFrameTimeMs", "percentile", "antibanding", "statsDelay",
                          "alignWrites", "profile", "profiles", "metering", "ratioControl"});
    ControllerOptions o;
    t.number("target", o.target, 0.01, 0.9);
    t.number("maxStepEv", o.maxStepEv, 0.01, 8.0);
    t.number("damping", o.damping, 0.05, 1.0);
    t.number("deadbandEv", o.deadbandEv, 0.0, 1.0);
    t.number("maxGain", o.maxGain, 1.0, 4096.0);
    t.number("maxFrameTimeMs", o.maxFrameTimeMs, 0.0, 600000.0);
    t.number("percentile", o.percentile, 0.0, 99.9);
    // The range check let 0 .. 99.9 through; this closes the gap between 0 and 1, so 0.5 is
    // refused while 0 and 1 pass.
    if (o.percentile != 0.0 && o.percentile < 1.0) {
        t.fail("percentile", "0 (the mean) or 1 .. 99.9");
    }
    if (const Json* a = t.find("antibanding")) {
        // The integer test comes first because 50.0 would otherwise compare equal to 50.
        if (!a->is_number_integer() || (*a != 0 && *a != 50 && *a != 60)) {
            t.fail("antibanding", "expected 0 (off), 50 or 60, got " + clippedText(a->dump()));
        }
        o.antibandingHz = a->get<double>();
    }
    t.integer("statsDelay", o.statsDelay, 0, 16);
    t.flag("alignWrites", o.alignWrites);
    // Has to run before "profile" is looked up, so that the file can select a profile it defines
    // itself.
    profilesFromJson(t, o);
    meteringFromJson(t, o.metering);
    ratioControlFromJson(t, o.ratioControl);
    if (const Json* p = t.find("profile")) {
        if (!p->is_string() || o.profiles.count(p->get<std::string>()) == 0) {
            t.fail("profile", fmt::format("expected the name of a profile ({}), got {}",
                                          profileNames(o), clippedText(p->dump())));
        }
        o.profile = p->get<std::string>();
    }
    return o;
}

// Writes the top-level keys tuningFromJson accepts, apart from "comment". Values come from the
// options as they stand, so a tuning changed by a file is shown with its changes.
Json tuningJson(const ControllerOptions& o) {
    Json j = Json::object();
    j["target"] = o.target;
    j["maxStepEv"] = o.maxStepEv;
    j["damping"] = o.damping;
    j["deadbandEv"] = o.deadbandEv;
    j["maxGain"] = o.maxGain;
    j["maxFrameTimeMs"] = o.maxFrameTimeMs;
    j["percentile"] = o.percentile;
    // Stored as a floating value but written as an integer, because tuningFromJson refuses 50.0.
    j["antibanding"] = static_cast<int>(o.antibandingHz);
    j["statsDelay"] = o.statsDelay;
    j["alignWrites"] = o.alignWrites;
    j["profile"] = o.profile;
    Json profiles = Json::object();
    for (const auto& [name, stages] : o.profiles) {
        Json rows = Json::array();
        for (const ProfileStage& st : stages) {
            rows.push_back(Json::object({{"shutterMs", st.shutterMs}, {"gain", st.gain}}));
        }
        profiles[name] = rows;
    }
    j["profiles"] = profiles;
    const Metering& m = o.metering;
    Json weights = Json::object();
    for (const auto& [mode, grid] : m.weights) {
        weights[mode] = grid;
    }
    // An unset highlight is written as null rather than left out: on reading, null removes the
    // constraint, whereas an absent key would bring the built-in one back.
    j["metering"] = Json::object(
            {{"mode", m.mode},
             {"weights", weights},
             {"highlight", m.highlight ? Json::object({{"percentile", m.highlight->percentile},
                                                       {"level", m.highlight->level}})
                                       : Json()}});
    const RatioControlTuning& r = o.ratioControl;
    j["ratioControl"] = Json::object({{"auto", r.automatic},
                                      {"b", {{"min", r.b.min}, {"max", r.b.max}}},
                                      {"c", {{"min", r.c.min}, {"max", r.c.max}}},
                                      {"clipA", r.clipA},
                                      {"clipB", r.clipB},
                                      {"clipC", r.clipC},
                                      {"shadowC", r.shadowC},
                                      {"stepEv", r.stepEv}});
    return j;
}

}  // namespace sensorhost::sim
