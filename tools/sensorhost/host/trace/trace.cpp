// SPDX-License-Identifier: Apache-2.0
// Trace lines, the closing build line, and the comparison with a golden trace.
#include "host/trace/trace.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "host/io/host_error.h"
#include "host/io/input_file.h"
#include "host/records/register_names.h"
#include "host/trace/trace_reader.h"

namespace sensorhost {

namespace {

// Turns host call records into numbered JSON lines and reports where a run departs from a golden
// trace. Records added to a writer become text lines; those lines and a golden file are each
// reduced to keys, the keys are aligned, and only then are the two records of a pair parsed again
// and walked field by field. Differences collect in a buffer that is emptied after each pair, so
// totals stay exact while the stored detail is capped. This constant fills the side of a
// difference that has no value; being a named object, it can be bound by reference in the array
// walk.
const Json kAbsent = "(absent)";

// Where a call stands in its trace: a step added before it moves both, and says nothing of it.
bool isPosition(const std::string& key) {
    return key == "seq" || key == "step";
}

// Works on one pair of calls. `registerName` and `out` are references, so both must outlive it;
// `base` carries the call's line, seq, step and name and is copied into each difference.
// `nameLists` has to run before `compare`, which looks up entry names in what it stored.
struct Collector {
    const std::function<std::string(const std::string&, uint32_t)>& registerName;
    std::string sensor;
    TraceDifference base;
    std::vector<TraceDifference>& out;
    // The actual record's register lists named as the exposure command names them (by their
    // place in the list and the record's register map), by the path of the list.
    std::map<std::string, Json> namedLists;
    // The name of the entry being compared, "" for none.
    std::string entryName;

    void nameLists(const Json& record) {
        // A record without an "out" object leaves `namedLists` empty, and entries then get no
        // fallback name.
        if (!record.is_object() || !record.contains("out") || !record["out"].is_object()) {
            return;
        }
        const Json& out = record["out"];
        const Json noMap;
        // Null stands in when the call's inputs carry no "map". Both branches are lvalues, so the
        // reference binds to the record or to `noMap` without a copy.
        const Json& map =
                record.contains("in") && record["in"].is_object() && record["in"].contains("map")
                        ? record["in"]["map"]
                        : noMap;
        if (out.contains("list")) {
            // The key has to equal the path `compare` builds for this list, since `listEntryName`
            // finds it by that text.
            namedLists["out.list"] = namedRegisterList(sensor, out["list"], Json());
        }
        if (out.contains("settings") && out["settings"].is_object() &&
            out["settings"].contains("list")) {
            namedLists["out.settings.list"] =
                    namedRegisterList(sensor, out["settings"]["list"], map);
        }
    }

    std::string listEntryName(const std::string& entriesPath, size_t i) const {
        // Drops the 8 characters of ".entries": "out.settings.list.entries" becomes
        // "out.settings.list", the key under which `nameLists` stored the list. Entries under
        // another path find nothing and get an empty name.
        const auto found = namedLists.find(entriesPath.substr(0, entriesPath.size() - 8));
        if (found == namedLists.end()) {
            return std::string();
        }
        // `value` returns a temporary, which this reference keeps alive to the end of the
        // function.
        const Json& entries = found->second.value("entries", Json::array());
        // The index may run past this list when the golden list is the longer one, so the bound is
        // checked before the entry is read.
        return i < entries.size() && entries[i].is_object() && entries[i].contains("name") &&
                               entries[i]["name"].is_string()
                       ? entries[i]["name"].get<std::string>()
                       : std::string();
    }

    // `entry` only serves to find the register; `e` and `a` are the values reported. Without an
    // entry, or with an address that is not hex text, `d.reg` stays null, which both output
    // functions take as "no register".
    void add(const std::string& path, const Json* entry, const Json& e, const Json& a) {
        TraceDifference d = base;
        d.kind = "changed";
        // The path is empty only when the two records differ as a whole, for example when one is
        // not an object.
        d.field = path.empty() ? std::string("(record)") : path;
        d.expected = e;
        d.actual = a;
        // The entry may be the golden trace's: its address is read only when it is one.
        const Json* addr = nullptr;
        if (entry != nullptr && entry->is_object()) {
            const auto it = entry->find("addr");
            addr = it != entry->end() && it->is_string() ? &*it : nullptr;
        }
        uint32_t value = 0;
        if (addr != nullptr && hexTextValue(addr->get<std::string>(), &value)) {
            const std::string address = addr->get<std::string>();
            d.reg = Json::object();
            d.reg["address"] = address;
            // The sensor's sheet is asked first; the name taken from the entry's place in the list
            // is used only when the sheet has none or no lookup was given. With neither, the name
            // is null but the address is still reported.
            std::string name = registerName ? registerName(sensor, value) : std::string();
            if (name.empty()) {
                name = entryName;
            }
            d.reg["name"] = name.empty() ? Json() : Json(name);
        }
        out.push_back(std::move(d));
    }

    // Depth-first, every path at which the two values differ. `entry` is the register list
    // entry the path lies in, if any.
    void compare(const Json& expected, const Json& actual, const std::string& path,
                 const Json* entry) {
        // Scalars end the descent here, and so do values of different types: an object against an
        // array is one difference at this path, not one for each member.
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
                // Position keys are skipped at the top level only; a "step" or "seq" nested
                // deeper, say "in.step", is compared like other fields.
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
            // The first loop covered the keys of the golden object, so this one reports only what
            // the run added, and no shared key is reported twice.
            for (auto it = actual.begin(); it != actual.end(); ++it) {
                if (!expected.contains(it.key()) && !(path.empty() && isPosition(it.key()))) {
                    add(path.empty() ? it.key() : path + "." + it.key(), entry, kAbsent,
                        it.value());
                }
            }
            return;
        }
        const bool entries = path.size() >= 7 && path.compare(path.size() - 7, 7, "entries") == 0;
        // Arrays are matched by index up to the longer length. With 3 golden and 5 actual
        // elements, [0] to [2] are compared and [3] and [4] are reported against the absent
        // marker.
        const size_t n = std::max(expected.size(), actual.size());
        for (size_t i = 0; i < n; ++i) {
            const std::string child = fmt::format("{}[{}]", path, i);
            const Json& e = i < expected.size() ? expected[i] : kAbsent;
            const Json& a = i < actual.size() ? actual[i] : kAbsent;
            // Inside a list of entries the golden entry supplies the address while it exists, the
            // run's entry after that. Elsewhere the enclosing entry is handed down, so a field
            // deep inside an entry still finds its register.
            const Json* inEntry = entries ? (i < expected.size() ? &e : &a) : entry;
            if (entries) {
                entryName = listEntryName(path, i);
            }
            if (i < expected.size() && i < actual.size()) {
                compare(e, a, child, inEntry);
            } else {
                add(child, inEntry, e, a);
            }
            if (entries) {
                // Cleared so that a later field outside this entry cannot pick up its name.
                entryName.clear();
            }
        }
    }
};

std::string shortened(const Json& value) {
    constexpr size_t kLongest = 160;
    std::string text = value.dump();
    if (text.size() > kLongest) {
        // The full size is read before `text` is replaced: a 200-character dump gives its first
        // 160 followed by "... (200 characters)".
        text = text.substr(0, kLongest) + fmt::format("... ({} characters)", text.size());
    }
    return text;
}

}  // namespace

TraceWriter::TraceWriter(const std::string& path)
    : file_(std::make_unique<OutputFile>(path, "trace file")) {}

void TraceWriter::add(Json record) {
    Json line = Json::object();
    // Counted from the lines already kept, so the first record gets 1. A "seq" in the record
    // itself would replace this number in the loop below.
    line["seq"] = lines_.size() + 1;
    for (auto it = record.begin(); it != record.end(); ++it) {
        line[it.key()] = it.value();
    }
    lines_.push_back(line.dump());
    if (file_) {
        file_->write(lines_.back() + '\n');
        file_->flush();
    }
}

void TraceWriter::finish(const Json& build) {
    if (file_) {
        Json line = Json::object();
        line["build"] = build;
        file_->write(line.dump() + '\n');
        file_->close();
        // Dropping the file makes a second call do nothing, and records added afterwards are kept
        // in memory only.
        file_.reset();
    }
}

bool isProvenanceLine(const Json& line) {
    // Requiring exactly one key keeps calls apart from it: a line written by `add` also carries
    // "seq", so it has at least two keys if it has a "build".
    return line.is_object() && line.size() == 1 && line.contains("build");
}

KeyedTrace KeyedTrace::ofLines(const std::vector<std::string>& lines) {
    KeyedTrace trace;
    // Only the address of `lines` is kept, so the vector must outlive this object and its copies.
    trace.lines_ = &lines;
    for (size_t i = 0; i < lines.size(); ++i) {
        const Json parsed = Json::parse(lines[i]);
        if (!isProvenanceLine(parsed)) {
            // For a run in memory the key's offset is an index into `lines`, not a byte position;
            // `record` relies on that.
            trace.calls_.push_back(traceCallKey(parsed, i + 1, i, lines[i].size()));
        }
    }
    return trace;
}

KeyedTrace KeyedTrace::ofGoldenFile(const std::string& goldenPath) {
    KeyedTrace trace;
    trace.path_ = goldenPath;
    {
        TraceLineReader reader(goldenPath);
        Json parsed;
        while (reader.next(&parsed)) {
            if (!isProvenanceLine(parsed)) {
                trace.calls_.push_back(traceCallKey(parsed, reader.lineNumber(),
                                                    reader.lineOffset(), reader.lineLength()));
            }
        }
    }
    uint64_t size = 0;
    // The descriptor is shared by copies of the trace and closed with the last of them. Keys hold
    // byte offsets from the pass above, so the file's contents must stay unchanged until the
    // comparison is over.
    trace.fd_ = std::shared_ptr<int>(new int(openInputFile(goldenPath, kGoldenTraceFile, &size)),
                                     [](int* fd) {
                                         close(*fd);
                                         delete fd;
                                     });
    return trace;
}

Json KeyedTrace::record(const TraceCallKey& key) const {
    if (lines_ != nullptr) {
        return Json::parse((*lines_)[key.offset]);
    }
    std::string text(key.length, '\0');
    size_t have = 0;
    while (have < text.size()) {
        // `pread` takes its position as an argument, so copies sharing the descriptor do not
        // disturb each other. It may return less than asked: for a 100-byte line, after 60 bytes
        // the next turn asks for 40 at offset + 60.
        const ssize_t got =
                pread(*fd_, &text[have], text.size() - have, static_cast<off_t>(key.offset + have));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero means the file ended before the line's recorded length; `errno` is meaningful only
        // for a negative result.
        if (got <= 0) {
            throw HostError(fmt::format("{}: line {}: read error{}", path_, key.line,
                                        got < 0 ? ": " + std::string(std::strerror(errno))
                                                : std::string(" (the file was cut short)")));
        }
        have += static_cast<size_t>(got);
    }
    return parseJsonText(text, fmt::format("{}: line {}", path_, key.line), path_, key.line - 1,
                         kJsonMaxLineValues);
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
        d.step = key.stepJson();
        d.call = callKindCall(key.kind);
        // A call without a sensor is shown by its name alone, with no trailing space.
        if (!callKindSensor(key.kind).empty()) {
            d.call += " " + callKindSensor(key.kind);
        }
        return d;
    };
    // The differences of one pair of calls, kept up to the report's cap and counted beyond it.
    std::vector<TraceDifference> found;
    auto keep = [&]() {
        // Counted before the cap is applied: with 990 kept and 25 found, the count grows by 25
        // while 10 are stored and 15 dropped.
        result.differenceCount += found.size();
        for (TraceDifference& d : found) {
            if (result.differences.size() >= kMaxReportedDifferences) {
                break;
            }
            result.differences.push_back(std::move(d));
        }
        // The next pair's collector writes into the same vector, so leftovers would be counted
        // again.
        found.clear();
    };
    // The golden calls go first here, the reverse of this function's own parameters; `p.expected`
    // indexes `e` and `p.actual` indexes `a`.
    const std::vector<AlignedPair> pairs = alignTraces(e, a);
    std::map<int64_t, int64_t> runSteps;  // the golden step of each run step with a pair
    for (const AlignedPair& p : pairs) {
        if (p.expected != AlignedPair::npos && p.actual != AlignedPair::npos) {
            // `emplace` keeps the first pairing: if calls of run step 5 pair with golden steps 4
            // and 6, step 5 counts as golden 4. The map is filled before the main loop because an
            // extra call can come ahead of its step's first paired call.
            runSteps.emplace(a[p.actual].step, e[p.expected].step);
        }
    }
    // The side is part of the name, so golden step 3 and an unpaired run step 3 count as two.
    // Calls without a step share one "-" per side.
    auto stepName = [](const char* side, int64_t step) {
        return step == TraceCallKey::kNoStep ? std::string(side) + " -"
                                             : std::string(side) + " " + std::to_string(step);
    };
    for (const AlignedPair& p : pairs) {
        std::string step;
        if (p.expected != AlignedPair::npos && p.actual != AlignedPair::npos) {
            const TraceCallKey& key = e[p.expected];
            step = stepName("golden", key.step);
            Collector collector{
                    registerName, callKindSensor(key.kind), baseOf(key, key.line), found, {}, {}};
            // Held in a variable because `compare` passes pointers to entries inside it. Records
            // are parsed one pair at a time, so memory does not grow with the length of the
            // traces.
            const Json actualRecord = actual.record(a[p.actual]);
            collector.nameLists(actualRecord);
            collector.compare(golden.record(key), actualRecord, "", nullptr);
        } else if (p.expected != AlignedPair::npos) {
            TraceDifference d = baseOf(e[p.expected], e[p.expected].line);
            d.kind = "missing";
            step = stepName("golden", e[p.expected].step);
            found.push_back(std::move(d));
        } else {
            TraceDifference d = baseOf(a[p.actual], 0);
            d.kind = "extra";
            const auto paired = runSteps.find(a[p.actual].step);
            // If golden step 4 made two calls and the run's step 4 made three, the extra one
            // counts under "golden 4", not as another step.
            step = paired != runSteps.end() ? stepName("golden", paired->second)
                                            : stepName("run", a[p.actual].step);
            found.push_back(std::move(d));
        }
        steps.insert(step);
        // Must come before `keep`, which empties `found`.
        if (!found.empty()) {
            differing.insert(step);
        }
        keep();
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
        // No line is given, as an extra call has none in the golden trace.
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
    // Zero marks an extra call, and the key is then left out.
    if (d.line != 0) {
        j["goldenLine"] = d.line;
    }
    if (d.kind == "changed") {
        j["field"] = d.field;
        if (!d.reg.is_null()) {
            j["register"] = d.reg;
        }
        // Both values go out whole here, unlike in the text form, which shortens them.
        j["expected"] = d.expected;
        j["actual"] = d.actual;
    }
    return j;
}

}  // namespace sensorhost
