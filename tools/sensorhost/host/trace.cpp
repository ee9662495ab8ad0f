// SPDX-License-Identifier: Apache-2.0
// Trace lines, the closing build line, and the comparison with a golden trace.
#include "host/trace.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "host/host_error.h"
#include "host/input_file.h"

namespace sensorhost {

namespace {

const Json kAbsent = "(absent)";

// Where a call stands in its trace: a step added before it moves both, and says nothing of it.
bool isPosition(const std::string& key) {
    return key == "seq" || key == "step";
}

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
        if (expected.type() != actual.type() || (!expected.is_object() && !expected.is_array())) {
            if (expected != actual) {
                add(path, entry, expected, actual);
            }
            return;
        }
        if (expected.is_object()) {
            // A float is compared as a whole, by its bits.
            if (expected.contains("bits") && expected.size() == 2) {
                if (expected != actual) {
                    add(path, entry, expected, actual);
                }
                return;
            }
            for (auto it = expected.begin(); it != expected.end(); ++it) {
                if (path.empty() && isPosition(it.key())) {
                    continue;
                }
                const std::string child = path.empty() ? it.key() : path + "." + it.key();
                if (!actual.contains(it.key())) {
                    add(child, entry, it.value(), kAbsent);
                } else {
                    compare(it.value(), actual.at(it.key()), child, entry);
                }
            }
            for (auto it = actual.begin(); it != actual.end(); ++it) {
                if (!expected.contains(it.key()) && !(path.empty() && isPosition(it.key()))) {
                    add(path.empty() ? it.key() : path + "." + it.key(), entry, kAbsent,
                        it.value());
                }
            }
            return;
        }
        const bool entries = path.size() >= 7 && path.compare(path.size() - 7, 7, "entries") == 0;
        const size_t n = std::max(expected.size(), actual.size());
        for (size_t i = 0; i < n; ++i) {
            const std::string child = fmt::format("{}[{}]", path, i);
            const Json& e = i < expected.size() ? expected[i] : kAbsent;
            const Json& a = i < actual.size() ? actual[i] : kAbsent;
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
        text = text.substr(0, kLongest) + fmt::format("... ({} characters)", text.size());
    }
    return text;
}

}  // namespace

TraceWriter::TraceWriter(const std::string& path) : file_(path), path_(path) {
    if (!file_) {
        throw HostError(path + ": cannot create trace file");
    }
}

void TraceWriter::add(Json record) {
    Json line = Json::object();
    line["seq"] = lines_.size() + 1;
    for (auto it = record.begin(); it != record.end(); ++it) {
        line[it.key()] = it.value();
    }
    lines_.push_back(line.dump());
    if (file_.is_open()) {
        file_ << lines_.back() << '\n';
        file_.flush();
        if (!file_) {
            throw HostError(path_ + ": write error");
        }
    }
}

void TraceWriter::finish(const Json& build) {
    if (file_.is_open()) {
        Json line = Json::object();
        line["build"] = build;
        file_ << line.dump() << '\n';
        file_.flush();
        if (!file_) {
            throw HostError(path_ + ": write error");
        }
    }
}

bool isProvenanceLine(const Json& line) {
    return line.is_object() && line.size() == 1 && line.contains("build");
}

KeyedTrace KeyedTrace::ofLines(const std::vector<std::string>& lines) {
    KeyedTrace trace;
    trace.lines_ = &lines;
    for (size_t i = 0; i < lines.size(); ++i) {
        const Json parsed = Json::parse(lines[i]);
        if (!isProvenanceLine(parsed)) {
            trace.calls_.push_back(traceCallKey(parsed, i + 1, i, lines[i].size()));
        }
    }
    return trace;
}

KeyedTrace KeyedTrace::ofGoldenFile(const std::string& goldenPath) {
    KeyedTrace trace;
    trace.text_ = readInputFile(goldenPath, kGoldenTraceFile);
    const std::string& text = trace.text_;
    size_t start = 0;
    for (size_t line = 1; start < text.size(); ++line) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (end == start) {
            throw HostError(
                    fmt::format("{}: line {} is empty, a trace has one JSON object per line",
                                goldenPath, line));
        }
        const Json parsed = parseJsonText(text.substr(start, end - start),
                                          fmt::format("{}: line {}", goldenPath, line));
        if (!parsed.is_object()) {
            throw HostError(fmt::format("{}: line {} is not a JSON object", goldenPath, line));
        }
        if (!isProvenanceLine(parsed)) {
            trace.calls_.push_back(traceCallKey(parsed, line, start, end - start));
        }
        start = end + 1;
    }
    return trace;
}

Json KeyedTrace::record(const TraceCallKey& key) const {
    if (lines_ != nullptr) {
        return Json::parse((*lines_)[key.offset]);
    }
    return Json::parse(text_.substr(key.offset, key.length));
}

TraceComparison compareTraces(
        const KeyedTrace& actual, const KeyedTrace& golden,
        const std::function<std::string(const std::string&, uint32_t)>& registerName) {
    const std::vector<TraceCallKey>& e = golden.calls();
    const std::vector<TraceCallKey>& a = actual.calls();
    TraceComparison result;
    // A step is counted once: a run's step by the golden step its calls were paired with, a
    // step only this run made as a step of its own.
    std::set<std::string> steps;
    std::set<std::string> differing;
    auto baseOf = [](const TraceCallKey& key, size_t line) {
        TraceDifference d;
        d.line = line;
        d.seq = key.seq;
        d.step = key.step;
        d.call = key.call;
        if (!key.sensor.empty()) {
            d.call += " " + key.sensor;
        }
        return d;
    };
    const std::vector<AlignedPair> pairs = alignTraces(e, a);
    std::map<std::string, Json> runSteps;  // the golden step of each run step with a pair
    for (const AlignedPair& p : pairs) {
        if (p.expected != AlignedPair::npos && p.actual != AlignedPair::npos) {
            runSteps.emplace(a[p.actual].step.dump(), e[p.expected].step);
        }
    }
    for (const AlignedPair& p : pairs) {
        const size_t before = result.differences.size();
        Json step;
        if (p.expected != AlignedPair::npos && p.actual != AlignedPair::npos) {
            const TraceCallKey& key = e[p.expected];
            step = Json::array({"golden", key.step});
            Collector collector{registerName, key.sensor, baseOf(key, key.line),
                                result.differences};
            collector.compare(golden.record(key), actual.record(a[p.actual]), "", nullptr);
        } else if (p.expected != AlignedPair::npos) {
            TraceDifference d = baseOf(e[p.expected], e[p.expected].line);
            d.kind = "missing";
            step = Json::array({"golden", d.step});
            result.differences.push_back(std::move(d));
        } else {
            TraceDifference d = baseOf(a[p.actual], 0);
            d.kind = "extra";
            const auto paired = runSteps.find(d.step.dump());
            step = paired != runSteps.end() ? Json::array({"golden", paired->second})
                                            : Json::array({"run", d.step});
            result.differences.push_back(std::move(d));
        }
        steps.insert(step.dump());
        if (result.differences.size() != before) {
            differing.insert(step.dump());
        }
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
