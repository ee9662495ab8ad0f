// SPDX-License-Identifier: Apache-2.0
// The one-screen table of a run's calls: the codes, counts and values an integrator looks at
// first, one line per call.
#include "host/trace/trace_table.h"

#include <fmt/format.h>

#include "host/trace/trace.h"

namespace sensorhost {

namespace {

// Renders call records as short text for a terminal. printCallTable parses each line, skips the
// provenance lines and prints one row per call, whose last column mainResultText fills according
// to the kind of call. Both reach into nested records through at(), which answers a missing path
// with this shared null instead of throwing, so callers either test for null or let it print as
// "null".
const Json kNull;

// The result refers into `j` or to kNull, so `j` must outlive it. A path that meets an array or a
// scalar before its last key also ends in kNull.
const Json& at(const Json& j, std::initializer_list<const char*> path) {
    const Json* p = &j;
    for (const char* key : path) {
        if (!p->is_object() || !p->contains(key)) {
            return kNull;
        }
        p = &(*p)[key];
    }
    return *p;
}

std::string valueText(const Json& v) {
    if (v.is_object() && v.contains("f32")) {
        return v["f32"].is_string() ? v["f32"].get<std::string>() : v["f32"].dump();
    }
    // Strings are printed without the quotes that dump() would add.
    return v.is_string() ? v.get<std::string>() : v.dump();
}

// ", returned 0" when a call did not return 1, its success value.
std::string returnedText(const Json& out) {
    const Json& returned = at(out, {"returned"});
    return returned.is_null() || returned == 1 ? "" : ", returned " + returned.dump();
}

// An absent count gives an empty string, while a count of 0 gives "0 registers", so callers can
// tell the two apart.
std::string registersText(const Json& out) {
    const Json& count = at(out, {"list", "count"});
    return count.is_null() ? std::string() : count.dump() + " registers";
}

}  // namespace

std::string mainResultText(const Json& record) {
    const Json& out = at(record, {"out"});
    const std::string call = record.value("call", std::string());
    if (call == "exposure") {
        const Json& result = at(out, {"calculate", "result"});
        std::string text;
        // The order here is the order of the printed text. Fields that are absent or null are left
        // out, so a result without B and C values ends after "lines".
        for (const auto& [label, key] : {std::pair{"analog", "analogGainCode"},
                                         {"digital", "digitalGainCode"},
                                         {"lines", "lineCount"},
                                         {"analog B", "analogGainCodeB"},
                                         {"digital B", "digitalGainCodeB"},
                                         {"lines B", "lineCountB"},
                                         {"analog C", "gainCodeC"},
                                         {"digital C", "digitalGainCodeC"},
                                         {"lines C", "lineCountC"}}) {
            const Json& v = at(result, {key});
            if (!v.is_null()) {
                text += fmt::format("{}{} {}", text.empty() ? "" : ", ", label, valueText(v));
            }
        }
        // An exposure record nests its return value under "calculate" and its register list under
        // "settings", unlike the other calls, which have them directly in "out".
        text += returnedText(at(out, {"calculate"}));
        const std::string registers = registersText(at(out, {"settings"}));
        return registers.empty() ? text : text + "; " + registers;
    }
    if (call == "iso") {
        return "iso " + valueText(at(out, {"iso"}));
    }
    if (call == "footer") {
        const Json& r = at(out, {"record"});
        // Without a record object there is nothing to describe; a return value of 0 gives "not
        // parsed, returned 0".
        if (!r.is_object()) {
            return "not parsed" + returnedText(out);
        }
        const Json& samples = at(r, {"thumbSampleCount"});
        // A missing field compares unequal to 1 and so reads as "absent".
        return fmt::format("primary {}, secondary {}, {}",
                           at(r, {"primaryPresent"}) == 1 ? "present" : "absent",
                           at(r, {"secondaryPresent"}) == 1 ? "present" : "absent",
                           samples.is_null() ? "no thumbnail"
                                             : "thumbnail " + valueText(samples) + " samples");
    }
    if (call == "property") {
        return valueText(at(record, {"in", "key"})) + " = " +
               valueText(at(record, {"in", "value"}));
    }
    const std::string registers = registersText(out);
    const std::string returned = returnedText(out);
    // returnedText starts with ", " so that it can be appended; standing alone it loses those two
    // characters. The outcome is "4 registers, returned 0", "returned 0", "4 registers" or
    // nothing.
    return registers.empty() && !returned.empty() ? returned.substr(2) : registers + returned;
}

void printCallTable(const std::vector<std::string>& lines) {
    size_t calls = 0;
    for (const std::string& line : lines) {
        // Past the rows shown the calls are only counted: every call's line starts with its seq.
        if (calls >= kCallTableRows) {
            // Compares only the start of the text and saves parsing the line. It relies on "seq"
            // being the first key, written without spaces.
            calls += line.rfind("{\"seq\":", 0) == 0 ? 1 : 0;
            continue;
        }
        const Json record = Json::parse(line);
        if (isProvenanceLine(record)) {
            continue;
        }
        ++calls;
        // The heading waits for the first call, so a run without calls prints nothing at all.
        if (calls == 1) {
            fmt::print("  {:>5} {:>9} {:<11} {:<7} {}\n", "seq", "step", "call", "sensor",
                       "result");
        }
        // Step 12 with frame 3 is shown as "12/3"; a record without a frame shows the step alone.
        std::string step = valueText(at(record, {"step"}));
        if (record.contains("frame")) {
            step += "/" + valueText(record["frame"]);
        }
        fmt::print("  {:>5} {:>9} {:<11} {:<7} {}\n", valueText(at(record, {"seq"})), step,
                   record.value("call", std::string()), record.value("sensor", std::string()),
                   mainResultText(record));
    }
    // With 45 calls, 40 rows are followed by "... and 5 more calls".
    if (calls > kCallTableRows) {
        fmt::print("  ... and {} more calls (--trace FILE writes every call)\n",
                   calls - kCallTableRows);
    }
}

}  // namespace sensorhost
