// SPDX-License-Identifier: Apache-2.0
// Pages, white-balance gains and mode switches read back from a record's own register writes.
#include "host/records/record_decode.h"

#include <fmt/format.h>

#include "host/catalog/catalog.h"
#include "host/records/record_fields.h"

namespace sensorhost {

namespace {

// Entries after a page write carry the page; the page write itself is named by the sheet.
void addPages(Json& list, uint32_t pageRegister) {
    // Checked before indexing, because `[]` on a mutable object would insert a missing "entries"
    // key. A list of another shape is left unchanged.
    if (!list.is_object() || !list.contains("entries") || !list["entries"].is_array()) {
        return;
    }
    // Null until the first page write, so entries ahead of it get no "page": the page in force
    // there is not known from this record.
    Json page;
    for (Json& e : list["entries"]) {
        if (entryAddress(e) == pageRegister && e["data"].is_number()) {
            page = hexText(e["data"].get<uint32_t>());
        } else if (!page.is_null()) {
            e["page"] = page;
        }
    }
}

// Gives "number (label)", or the bare number when the sensor is unknown or has no label for the
// mode.
std::string modeText(const SensorInfo* sensor, int mode) {
    const std::string label = sensor != nullptr ? sensor->sensorModeName(mode) : std::string();
    return label.empty() ? std::to_string(mode) : fmt::format("{} ({})", mode, label);
}

// Rebuilds the float from its hexadecimal "bits" text, so ratios and printed values start from the
// exact value and not from rounded decimal text. "3f800000" gives 1.0.
float floatOfJson(const Json& f) {
    return floatFromBits(
            static_cast<uint32_t>(std::stoul(f["bits"].get<std::string>(), nullptr, 16)));
}

// Pairs gains with register writes purely by position: gain i belongs to entry i, so the order of
// the list matters. The shorter of the two ends the walk, and an entry without numeric data yields
// no row while later pairs keep their index.
Json whiteBalance(const Json& record) {
    Json channels = Json::array();
    const Json& gains = record["in"]["gains"];
    const Json& entries = record["out"]["list"]["entries"];
    for (size_t i = 0; i < gains.size() && i < entries.size(); ++i) {
        const Json& e = entries[i];
        if (!e["data"].is_number()) {
            continue;
        }
        const uint32_t code = e["data"].get<uint32_t>();
        const float requested = floatOfJson(gains[i]);
        // Codes carry 8 fraction bits: code 256 is 1.0.
        const float gain = static_cast<float>(code) / 256.0f;
        Json c = {{"register", e.value("name", Json())},
                  {"requested", floatJson(requested)},
                  {"code", code},
                  {"gain", floatJson(gain)}};
        // Shows how far the register code is from the request. A requested 1.5 written as code 384
        // gives gain 1.5 and scale 1.0; 1.7 written as 435 gives 1.69921875 and a scale of about
        // 0.9995. A request of zero has no ratio, so the scale is null, which decodedLines prints
        // as "-".
        c["scale"] = requested != 0.0f ? floatJson(gain / requested) : Json();
        channels.push_back(c);
    }
    return channels;
}

// The mode before the switch is not in the record, so the caller has to supply it. The result has
// from, to and text in every case; "sensorModeRegister" is added only when the sensor has a known
// mode register and the list writes it with a number.
Json modeChange(const SensorInfo* sensor, const Json& record, int modeBefore) {
    const int to = record["in"]["mode"].get<int>();
    Json change = {{"from", modeBefore},
                   {"to", to},
                   {"text", fmt::format("{} \u2192 {}", modeText(sensor, modeBefore),
                                        modeText(sensor, to))}};
    const quorlen::ModeRegister* mode = sensor != nullptr ? sensor->modeRegister() : nullptr;
    if (mode == nullptr) {
        return change;
    }
    // The loop does not stop at a match, so with several writes to the mode register the last one
    // is reported, as it is the value left in the register.
    for (const Json& e : record["out"]["list"]["entries"]) {
        if (entryAddress(e) == mode->address && e["data"].is_number()) {
            const uint32_t value = e["data"].get<uint32_t>();
            change["sensorModeRegister"] =
                    fmt::format("{} ({})", hexText(value),
                                value == mode->value3Hdr    ? "3HDR"
                                : value == mode->valueOther ? "not 3HDR"
                                                            : "unknown value");
        }
    }
    return change;
}

}  // namespace

// Works on its own copy, so the caller's record stays as it was. Page labels and the mode register
// need a known sensor; the white-balance rows do not, and a mode change then just lacks its labels
// and register.
Json decodedRecord(Json record, int modeBefore) {
    const SensorInfo* sensor = findSensor(record.value("sensor", std::string()));
    const quorlen::PageRegister* page = sensor != nullptr ? sensor->pageRegister() : nullptr;
    if (page != nullptr && record.contains("out")) {
        if (record["out"].contains("list")) {
            addPages(record["out"]["list"], page->address);
        }
        // Some calls nest their register list one level deeper, under "settings"; both places get
        // the same page labels.
        if (record["out"].contains("settings") && record["out"]["settings"].contains("list")) {
            addPages(record["out"]["settings"]["list"], page->address);
        }
    }
    const std::string call = record.value("call", std::string());
    if (call == "wb" && record["out"].contains("list") && record["in"].contains("gains")) {
        record["whiteBalance"] = whiteBalance(record);
    }
    // modeChange reads the mode as an int and walks the list, so both are checked first.
    if (call == "mode" && record["in"]["mode"].is_number() && record["out"].contains("list")) {
        record["modeChange"] = modeChange(sensor, record, modeBefore);
    }
    return record;
}

// Prints what decodedRecord added, so it expects that function's result. Each part is optional,
// and a record with none of them gives an empty string.
std::string decodedLines(const Json& record) {
    std::string text;
    for (const char* where : {"list", "settings"}) {
        const Json* list = nullptr;
        if (record.contains("out") && record["out"].contains(where)) {
            // Comparing with a std::string compares the text; two `const char*` would compare
            // addresses.
            list = where == std::string("list") ? &record["out"]["list"]
                                                : &record["out"]["settings"]["list"];
        }
        if (list == nullptr || !list->is_object() || !list->contains("entries")) {
            continue;
        }
        // Runs of writes on one page: "#1-#5 0x2000, #7-#8 0x2001".
        std::string pages;
        const Json& entries = (*list)["entries"];
        for (size_t i = 0; i < entries.size(); ++i) {
            if (!entries[i].contains("page")) {
                continue;
            }
            // Extends the run while the next entry has the same page. A numeric page write carries
            // no "page" itself, so it ends a run even when it selects the same page again. In the
            // example above, entries 0 and 6 are the page writes.
            size_t last = i;
            while (last + 1 < entries.size() && entries[last + 1].contains("page") &&
                   entries[last + 1]["page"] == entries[i]["page"]) {
                ++last;
            }
            pages +=
                    fmt::format("{}{} {}", pages.empty() ? "" : ", ",
                                last == i ? fmt::format("#{}", i) : fmt::format("#{}-#{}", i, last),
                                entries[i]["page"].get<std::string>());
            // Continues after the run; the loop's own increment moves on to the first entry not
            // yet covered.
            i = last;
        }
        if (!pages.empty()) {
            text += "  pages of the writes: " + pages + "\n";
        }
    }
    if (record.contains("whiteBalance")) {
        text += "  white balance   requested        code    gain     gain/requested\n";
        for (const Json& c : record["whiteBalance"]) {
            text += fmt::format("    {:<12} {:>10} {:>10}  {:>10}  {}\n",
                                c["register"].is_string() ? c["register"].get<std::string>() : "-",
                                floatText(floatOfJson(c["requested"])), c["code"].get<uint32_t>(),
                                floatText(floatOfJson(c["gain"])),
                                c["scale"].is_null() ? "-" : floatText(floatOfJson(c["scale"])));
        }
    }
    if (record.contains("modeChange")) {
        const Json& m = record["modeChange"];
        text += "  mode " + m["text"].get<std::string>();
        if (m.contains("sensorModeRegister")) {
            // A write to the mode register is shown even when both modes are equal; the "same
            // mode" wording is used only without one.
            text += ", sensor_mode " + m["sensorModeRegister"].get<std::string>();
        } else if (m["from"] == m["to"]) {
            text += ": the same mode, nothing to write";
        }
        text += "\n";
    }
    return text;
}

}  // namespace sensorhost
