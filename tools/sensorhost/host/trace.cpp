// SPDX-License-Identifier: Apache-2.0
// Trace lines, the closing build line, and the comparison with a golden trace.
#include "host/trace.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "host/host_error.h"
#include "host/input_file.h"

namespace sensorhost {

namespace {

// Numbers and stores call records as JSON lines, and compares such lines with a golden trace.
// compareTraces pairs calls by position, not by their seq. For each pair a Collector walks both
// records and appends changed values to a shared list; a call left over on one side becomes a
// missing or extra difference instead. That list is moved into the result and emptied before the
// next pair is read. differenceText and differenceJson then render single differences for people
// and for programs.
std::string describeCall(const Json& record) {
    std::string text;
    if (record.is_object() && record.contains("call") && record["call"].is_string()) {
        text = record["call"].get<std::string>();
        if (record.contains("sensor") && record["sensor"].is_string()) {
            text += " " + record["sensor"].get<std::string>();
        }
    }
    return text;
}

// Stands in for the side that lacks a member or element, so a difference has a value on both
// sides.
const Json kAbsent = "(absent)";

// Made for one pair of calls. It holds references to the name lookup and the output list, so both
// must outlive it; base carries the line, seq, step and call that its differences share.
struct Collector {
    const std::function<std::string(const std::string&, uint32_t)>& registerName;
    std::string sensor;
    TraceDifference base;
    std::vector<TraceDifference>& out;

    void add(const std::string& path, const Json* entry, const Json& e, const Json& a) {
        TraceDifference d = base;
        d.kind = "changed";
        d.field = path.empty() ? std::string("(record)") : path;
        d.expected = e;
        d.actual = a;
        // Only a path inside a register entry with a textual addr gets a register. The address is
        // read as hexadecimal, so "0x0204" is looked up as 516; without a lookup function, or with
        // an empty answer, the name becomes null.
        if (entry != nullptr && entry->is_object() && entry->contains("addr") &&
            (*entry)["addr"].is_string()) {
            const std::string address = (*entry)["addr"].get<std::string>();
            d.reg = Json::object();
            d.reg["address"] = address;
            const std::string name =
                    registerName
                            ? registerName(sensor,
                                           static_cast<uint32_t>(std::stoul(address, nullptr, 16)))
                            : std::string();
            d.reg["name"] = name.empty() ? Json() : Json(name);
        }
        out.push_back(std::move(d));
    }

    // Depth-first, every path at which the two values differ. `entry` is the register list
    // entry the path lies in, if any.
    void compare(const Json& expected, const Json& actual, const std::string& path,
                 const Json* entry) {
        // Scalars and values of different types are compared whole. Numbers compare by value, so 1
        // and 1.0 agree although their types differ.
        if (expected.type() != actual.type() || (!expected.is_object() && !expected.is_array())) {
            if (expected != actual) {
                add(path, entry, expected, actual);
            }
            return;
        }
        if (expected.is_object()) {
            // A float is compared as a whole, by its bits.
            if (expected.contains("bits") && expected.size() == 2) {
                // Both members go into one difference, so a changed float counts once and not once
                // per member.
                if (expected != actual) {
                    add(path, entry, expected, actual);
                }
                return;
            }
            for (auto it = expected.begin(); it != expected.end(); ++it) {
                const std::string child = path.empty() ? it.key() : path + "." + it.key();
                if (!actual.contains(it.key())) {
                    add(child, entry, it.value(), kAbsent);
                } else {
                    compare(it.value(), actual.at(it.key()), child, entry);
                }
            }
            // Members present on both sides were handled above; this pass adds only those the
            // golden record lacks.
            for (auto it = actual.begin(); it != actual.end(); ++it) {
                if (!expected.contains(it.key())) {
                    add(path.empty() ? it.key() : path + "." + it.key(), entry, kAbsent,
                        it.value());
                }
            }
            return;
        }
        // Matches a path ending in "entries". Below it each element becomes the entry for its
        // whole subtree, so a change at out.entries[3].value can be tied to the address in
        // out.entries[3]. Other arrays pass on the entry they already lie in.
        const bool entries = path.size() >= 7 && path.compare(path.size() - 7, 7, "entries") == 0;
        // Elements pair by index up to the longer length: with 2 expected and 3 actual, index 2 is
        // reported as absent from the golden side.
        const size_t n = std::max(expected.size(), actual.size());
        for (size_t i = 0; i < n; ++i) {
            const std::string child = fmt::format("{}[{}]", path, i);
            // Both arms are existing Json objects, so e and a refer to them without a copy and the
            // address taken for inEntry stays valid.
            const Json& e = i < expected.size() ? expected[i] : kAbsent;
            const Json& a = i < actual.size() ? actual[i] : kAbsent;
            // The golden element names the register; past its end the actual one does, so an extra
            // entry still shows its address.
            const Json* inEntry = entries ? (i < expected.size() ? &e : &a) : entry;
            if (i < expected.size() && i < actual.size()) {
                compare(e, a, child, inEntry);
            } else {
                add(child, inEntry, e, a);
            }
        }
    }
};

std::string shortened(const Json& value) {
    constexpr size_t kLongest = 160;
    std::string text = value.dump();
    if (text.size() > kLongest) {
        // The size is read before text is replaced, so a 200-character value shows its first 160
        // characters and then the full length, 200.
        text = text.substr(0, kLongest) + fmt::format("... ({} characters)", text.size());
    }
    return text;
}

}  // namespace

TraceWriter::TraceWriter(const std::string& path)
    : file_(std::make_unique<OutputFile>(path, "trace file")) {}

// The number comes from the lines kept so far, so the first record gets 1. The record's members
// are copied after it, so a record must not bring its own seq.
void TraceWriter::add(Json record) {
    Json line = Json::object();
    line["seq"] = lines_.size() + 1;
    for (auto it = record.begin(); it != record.end(); ++it) {
        line[it.key()] = it.value();
    }
    lines_.push_back(line.dump());
    if (file_) {
        file_->write(lines_.back() + '\n');
        // Flushed per call, so earlier lines do not sit in a buffer if a plug-in brings the
        // process down.
        file_->flush();
    }
}

// The build line goes to the file only, not to lines_. Dropping the file makes a second finish do
// nothing and leaves later records in memory only.
void TraceWriter::finish(const Json& build) {
    if (file_) {
        Json line = Json::object();
        line["build"] = build;
        file_->write(line.dump() + '\n');
        file_->close();
        file_.reset();
    }
}

// The size test matters: a record with a build member among others still counts as a call.
bool isProvenanceLine(const Json& line) {
    return line.is_object() && line.size() == 1 && line.contains("build");
}

TraceComparison compareTraces(
        const std::vector<std::string>& lines, TraceLineReader& golden,
        const std::function<std::string(const std::string&, uint32_t)>& registerName) {
    TraceComparison result;
    // Steps are counted in sets: a trace of many steps costs log time per call.
    std::set<Json> steps;
    std::set<Json> differing;
    auto baseOf = [](const Json& record, size_t line) {
        TraceDifference d;
        d.line = line;
        d.seq = record.contains("seq") && record["seq"].is_number_unsigned()
                        ? record["seq"].get<size_t>()
                        : 0;
        d.step = record.contains("step") ? record["step"] : Json();
        d.call = describeCall(record);
        return d;
    };
    // The differences of one pair of calls, kept up to the report's cap and counted beyond it.
    std::vector<TraceDifference> found;
    // Runs once per pair even when nothing differs, since the step must still be counted. Calls on
    // steps 1, 1, 2 count as two steps.
    auto keep = [&](const Json& step) {
        steps.insert(step);
        if (found.empty()) {
            return;
        }
        differing.insert(step);
        // Counted before the cap is applied, so the total stays exact when the list is cut short.
        result.differenceCount += found.size();
        for (TraceDifference& d : found) {
            if (result.differences.size() >= kMaxReportedDifferences) {
                break;
            }
            result.differences.push_back(std::move(d));
        }
        found.clear();
    };
    // The calls of this run, parsed one at a time; build lines are no calls.
    size_t nextActual = 0;
    Json actual;
    auto nextActualCall = [&]() {
        while (nextActual < lines.size()) {
            actual = Json::parse(lines[nextActual++]);
            if (!isProvenanceLine(actual)) {
                return true;
            }
        }
        return false;
    };
    // The golden trace, compared call by call as it is read.
    Json expected;
    for (;;) {
        bool haveExpected = false;
        while (golden.next(&expected)) {
            if (!isProvenanceLine(expected)) {
                haveExpected = true;
                break;
            }
        }
        // Both sides advance in each round, and the loop ends only when both are used up. With 3
        // golden calls and 5 in this run, three pairs are compared and two extras follow.
        const bool haveActual = nextActualCall();
        if (!haveExpected && !haveActual) {
            break;
        }
        Json step;
        if (haveExpected && haveActual) {
            step = expected.contains("step") ? expected["step"] : Json();
            Collector collector{registerName, expected.value("sensor", std::string()),
                                baseOf(expected, golden.lineNumber()), found};
            collector.compare(expected, actual, "", nullptr);
        } else if (haveExpected) {
            TraceDifference d = baseOf(expected, golden.lineNumber());
            d.kind = "missing";
            step = d.step;
            found.push_back(std::move(d));
        } else {
            TraceDifference d = baseOf(actual, 0);
            d.kind = "extra";
            step = d.step;
            found.push_back(std::move(d));
        }
        keep(step);
    }
    result.steps = steps.size();
    result.differingSteps = differing.size();
    return result;
}

std::string differenceText(const TraceDifference& d) {
    std::string where = d.step.is_null() ? std::string() : fmt::format("step {}, ", d.step.dump());
    where += fmt::format("call {} ({})", d.seq, d.call);
    if (d.kind == "missing") {
        return fmt::format("line {}: {}: in the golden trace, missing from this run", d.line,
                           where);
    }
    if (d.kind == "extra") {
        return fmt::format("{}: made by this run, not in the golden trace", where);
    }
    std::string field = d.field;
    if (!d.reg.is_null()) {
        field += fmt::format(
                " (register {}{})", d.reg["address"].get<std::string>(),
                d.reg["name"].is_null() ? std::string() : " " + d.reg["name"].get<std::string>());
    }
    return fmt::format("line {}: {}: {}: expected {}, got {}", d.line, where, field,
                       shortened(d.expected), shortened(d.actual));
}

// Values are given in full here, while differenceText shortens them. Field, register and the two
// values appear only for a changed call.
Json differenceJson(const TraceDifference& d) {
    Json j = Json::object();
    j["kind"] = d.kind;
    j["step"] = d.step;
    j["seq"] = d.seq;
    j["call"] = d.call;
    if (d.line != 0) {
        j["goldenLine"] = d.line;
    }
    if (d.kind == "changed") {
        j["field"] = d.field;
        if (!d.reg.is_null()) {
            j["register"] = d.reg;
        }
        j["expected"] = d.expected;
        j["actual"] = d.actual;
    }
    return j;
}

}  // namespace sensorhost
