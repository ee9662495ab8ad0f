// SPDX-License-Identifier: Apache-2.0
// Table layout of exposure results, register lists and single values.
#include "commands/report.h"

#include <fmt/format.h>

#include "host/catalog/catalog.h"

namespace sensorhost {

// Turns call records, already in JSON, into aligned text on standard output. Cells go through
// cellText, which tests null first, then a float object with "bits", whose "f32" is text or a
// number, then plain strings, and dumps the rest as JSON. Nine significant digits keep
// neighbouring 32-bit floats apart: 0.1f prints as 0.100000001. printExposure and
// printRegisterCall both end by handing their list to printRegisterList, so they share its layout
// and warnings. In results a null stands for a field the call left unwritten and shows as "-".
std::string cellText(const Json& value) {
    if (value.is_null()) {
        return "-";
    }
    if (value.is_object() && value.contains("bits")) {
        const Json& f = value["f32"];
        return f.is_string() ? f.get<std::string>() : fmt::format("{:.9g}", f.get<double>());
    }
    if (value.is_string()) {
        return value.get<std::string>();
    }
    return value.dump();
}

void printRegisterList(const Json& list) {
    // A null count means the call never wrote it, so the entries have no known length and none are
    // shown; a written count of 0 still prints its line before the function returns.
    if (list["count"].is_null()) {
        fmt::print("  register list: not written (count untouched)\n");
        return;
    }
    fmt::print("  register list: {} entries\n", list["count"].get<uint32_t>());
    if (list["entries"].empty()) {
        return;
    }
    fmt::print("    {:>3}  {:<7} {:<26} {:>5} {:>10} {:>8}  {:<8} {:>8} {:>7}\n", "#", "addr",
               "name", "width", "data", "hex", "exposure", "addrSize", "auxWord");
    size_t i = 0;
    for (const Json& e : list["entries"]) {
        // The lookup with a default covers an entry without a name as well as a null one; both
        // show "-" instead of making get<std::string>() throw.
        const std::string name = e.value("name", Json()).is_string() ? e["name"].get<std::string>()
                                                                     : std::string("-");
        fmt::print("    {:>3}  {:<7} {:<26} {:>5} {:>10} {:>8}  {:<8} {:>8} {:>7}\n", i++,
                   cellText(e["addr"]), name, cellText(e.value("width", Json())),
                   cellText(e["data"]), cellText(e.value("dataHex", Json())),
                   e.value("exposure", std::string("")), cellText(e["addrSize"]),
                   cellText(e["auxWord"]));
        // Null here means the word was left alone. One written word is enough for the warning,
        // which shows both, the untouched one as "-".
        if (!e["reserved0"].is_null() || !e["reserved1"].is_null()) {
            fmt::print("         WARNING: reserved words written: {} {}\n",
                       cellText(e["reserved0"]), cellText(e["reserved1"]));
        }
    }
    if (list["writtenPastCount"].get<uint32_t>() != 0) {
        fmt::print("    WARNING: {} entries past the count were written\n",
                   list["writtenPastCount"].get<uint32_t>());
    }
    // Byte-wide lists send one 16-bit value as two writes; show what the sensor assembles.
    bool bytePairs = false;
    // One entry with a dataSize of 1 marks the whole list as byte-wide; without one, the table
    // above already shows whole values and the section below is skipped.
    for (const Json& e : list["entries"]) {
        bytePairs = bytePairs || e["dataSize"] == 1;
    }
    if (bytePairs && list.contains("values16") && !list["values16"].empty()) {
        fmt::print("    16-bit values (high byte first):\n");
        for (const Json& v : list["values16"]) {
            std::string extra;
            if (v.contains("exposure")) {
                extra += "  exposure " + v["exposure"].get<std::string>();
            }
            // Shown only where the shift changes the number: a value of 1000 with a shift of 2
            // adds "effective 4000 lines", a shift of 0 adds nothing.
            if (v.contains("effectiveLines") && v["effectiveLines"] != v["value"]) {
                extra += fmt::format("  effective {} lines (value x 2^shift)",
                                     v["effectiveLines"].get<uint64_t>());
            }
            // The width of 6 in the hex format counts the 0x prefix, which leaves four digits: 291
            // prints as 0x0123.
            fmt::print("      {:<26} {}  {:>6} ({:#06x}){}\n", v["name"].get<std::string>(),
                       v["address"].get<std::string>(), v["value"].get<uint32_t>(),
                       v["value"].get<uint32_t>(), extra);
        }
    }
}

void printExposure(const Json& record) {
    const Json& in = record["in"];
    const Json& calc = record["out"]["calculate"];
    const Json& settings = record["out"]["settings"];
    fmt::print("{}: CalculateExposure returned {}\n", record["sensor"].get<std::string>(),
               calc["returned"].get<int>());
    fmt::print("  request  gain A {}  B {}  C {}   lines A {}  B {}  C {}   modeIndex {}\n",
               cellText(in["gain"]), cellText(in["gainB"]), cellText(in["gainC"]),
               cellText(in["lines"]), cellText(in["linesB"]), cellText(in["linesC"]),
               cellText(in["modeIndex"]));
    const Json& r = calc["result"];
    fmt::print("  {:<10} {:>12} {:>14} {:>13} {:>14}\n", "exposure", "analog code", "analog gain",
               "digital code", "digital gain");
    fmt::print("  {:<10} {:>12} {:>14} {:>13} {:>14}\n", "A", cellText(r["analogGainCode"]),
               cellText(r["analogRealGain"]), cellText(r["digitalGainCode"]),
               cellText(r["digitalRealGain"]));
    fmt::print("  {:<10} {:>12} {:>14} {:>13} {:>14}\n", "B", cellText(r["analogGainCodeB"]),
               cellText(r["analogRealGainB"]), cellText(r["digitalGainCodeB"]),
               cellText(r["digitalRealGainB"]));
    // A sensor may return C's digital code in another field than digitalGainCodeC (gainCodeC).
    const SensorInfo* sensor = findSensor(record.value("sensor", std::string()));
    const std::string codeC = sensor != nullptr ? sensor->digitalCodeField(2) : std::string();
    // The sensor's own field is used only while digitalGainCodeC is null; with an unknown sensor
    // codeC is empty, and the usual field is read even if null, giving "-".
    const bool otherC = !codeC.empty() && r["digitalGainCodeC"].is_null();
    // The analog code cell is blank and not "-", since "-" would claim a field that was not
    // written; gainCodeC follows on a line of its own.
    fmt::print("  {:<10} {:>12} {:>14} {:>13} {:>14}\n", "C", "", cellText(r["analogRealGainC"]),
               cellText(otherC ? r[codeC] : r["digitalGainCodeC"]),
               cellText(r["digitalRealGainC"]));
    fmt::print("  gainCodeC {}  (varnik: common analog code; teloma: C's digital code)\n",
               cellText(r["gainCodeC"]));
    fmt::print("  residual gain for the ISP (ispDigitalGain) {}\n", cellText(r["ispDigitalGain"]));
    fmt::print("  line counts copied: A {}  B {}  C {}\n", cellText(r["lineCount"]),
               cellText(r["lineCountB"]), cellText(r["lineCountC"]));
    if (!calc["requestWrittenBack"].empty()) {
        fmt::print("  written back into the request:");
        for (auto it = calc["requestWrittenBack"].begin(); it != calc["requestWrittenBack"].end();
             ++it) {
            fmt::print(" {} {}", it.key(), cellText(it.value()));
        }
        fmt::print("\n");
    }
    fmt::print("  (- : field not written; the host's value stays)\n");

    fmt::print("{}: FillExposureSettings returned {}\n", record["sensor"].get<std::string>(),
               settings["returned"].get<int>());
    fmt::print("  request:");
    // Width already taken by "  request:", the same 10 characters as the indent of a continuation
    // line.
    size_t column = 10;
    for (auto it = settings["request"].begin(); it != settings["request"].end(); ++it) {
        const std::string item = fmt::format(" {} {}", it.key(), cellText(it.value()));
        // Breaks before the item that would pass 98 characters: at column 90 a 12-character item
        // goes to a new line and leaves column at 22. An item is never split, so a very long one
        // may still run over.
        if (column + item.size() > 98) {
            fmt::print("\n          ");
            column = 10;
        }
        fmt::print("{}", item);
        column += item.size();
    }
    fmt::print("\n");
    if (settings["requestWrittenBack"].empty()) {
        fmt::print("  written back into the request: nothing\n");
    } else {
        fmt::print("  written back into the request:");
        for (auto it = settings["requestWrittenBack"].begin();
             it != settings["requestWrittenBack"].end(); ++it) {
            fmt::print(" {} {}", it.key(), cellText(it.value()));
        }
        fmt::print("\n");
    }
    if (settings["mapTouched"].get<bool>()) {
        fmt::print("  WARNING: the register map was written\n");
    }
    printRegisterList(settings["list"]);
}

// The return value is printed but not judged: the list follows whatever the call returned.
void printRegisterCall(const Json& record, const char* function) {
    fmt::print("{}: {} returned {}\n", record["sensor"].get<std::string>(), function,
               record["out"]["returned"].get<int>());
    printRegisterList(record["out"]["list"]);
}

void printSensitivity(const Json& record) {
    fmt::print("{}: GetSensitivity({}, isoOverride {}) = {}\n", record["sensor"].get<std::string>(),
               cellText(record["in"]["value"]), record["in"]["override"].get<int32_t>(),
               record["out"]["iso"].get<int32_t>());
}

}  // namespace sensorhost
