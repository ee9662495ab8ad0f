// SPDX-License-Identifier: Apache-2.0
// Register lists named through the catalog: each exposure list by the sensor's row table of it
// (which write goes to a register of the map, which exposure each serves), the rest by address.
#include "host/records/register_names.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "host/catalog/catalog.h"
#include "host/records/record_fields.h"

namespace sensorhost {

namespace {

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The entries of a list the row tables explain: the row behind each, null for the map's
// settings and for every entry of a list no table explains.
using RowsOfEntries = std::vector<const quorlen::ListRow*>;

// A value of a row halved into 16 bits counts 2^shift lines: the shift is what the list sent to
// the row of the shift role that goes with it.
Json effectiveLines(const quorlen::ListRow* row, uint32_t value, const Json& entries,
                    const RowsOfEntries& rows) {
    if (row == nullptr) {
        return Json();
    }
    const quorlen::Role role = row->role;
    quorlen::Role shiftRole;
    if (role == quorlen::Role::kFrameLength) {
        shiftRole = quorlen::Role::kFrameLengthShift;
    } else if (role == quorlen::Role::kLinesA || role == quorlen::Role::kLinesB ||
               role == quorlen::Role::kLinesC) {
        shiftRole = quorlen::Role::kLineCountShift;
    } else {
        return Json();
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i] != nullptr && rows[i]->role == shiftRole && entries[i]["data"].is_number()) {
            const uint32_t shift = entries[i]["data"].get<uint32_t>();
            return shift < 32 ? Json(uint64_t{value} << shift) : Json();
        }
    }
    return Json();
}

// How a list's entries are named: the map's pre- and post-settings, and between them the writes
// of the sensor's row table the entries match, when one does.
struct ListLayout {
    size_t pre = 0;
    size_t post = 0;
    std::optional<std::vector<ListWrite>> writes;
};

// An exposure list: the map's pre-settings (at most ten), the writes of one of the sensor's row
// tables, its post-settings.
ListLayout layoutOf(const std::string& sensor, const Json& entries, const Json& map) {
    ListLayout layout;
    if (!map.is_object()) {
        return layout;
    }
    const SensorInfo* info = findSensor(sensor);
    layout.pre = std::min<size_t>(map.value("preSettings", Json::array()).size(), 10);
    layout.post = std::min<size_t>(map.value("postSettings", Json::array()).size(), 10);
    if (info != nullptr && entries.size() >= layout.pre + layout.post) {
        std::vector<uint32_t> addresses;
        for (size_t i = layout.pre; i < entries.size() - layout.post; ++i) {
            addresses.push_back(entryAddress(entries[i]));
        }
        layout.writes = info->exposureWrites(addresses);
    }
    return layout;
}

// Each entry's name, width, value in hex and the exposure it serves; the row behind each.
RowsOfEntries nameEntries(const std::string& sensor, const Json& entries, const Json& map,
                          const ListLayout& layout, Json& out) {
    RowsOfEntries rows(entries.size(), nullptr);
    for (size_t i = 0; i < entries.size(); ++i) {
        const Json& e = entries[i];
        Json& named = out["entries"][i];
        const uint32_t address = entryAddress(e);
        std::string name;
        std::string exposure;
        if (map.is_object() && i < layout.pre) {
            name = fmt::format("map pre-setting {}", i);
        } else if (map.is_object() && i >= entries.size() - layout.post) {
            name = fmt::format("map post-setting {}", i - (entries.size() - layout.post));
        } else if (layout.writes) {
            const ListWrite& w = (*layout.writes)[i - layout.pre];
            name = w.name;
            exposure = w.exposure;
            rows[i] = w.row;
        }
        if (name.empty()) {
            name = registerName(sensor, address);
        }
        named["name"] = name.empty() ? Json() : Json(name);
        if (e["dataSize"].is_number()) {
            named["width"] = e["dataSize"].get<uint32_t>() * 8;
        }
        if (e["data"].is_number()) {
            named["dataHex"] = hexText(e["data"].get<uint32_t>(),
                                       e["dataSize"].is_number() && e["dataSize"] == 1 ? 2 : 4);
        }
        if (!exposure.empty()) {
            named["exposure"] = exposure;
        }
    }
    return rows;
}

// The 16-bit values: word writes as they are, byte pairs (high byte first, to the lower address)
// recombined.
Json values16(const Json& named, const Json& entries, const RowsOfEntries& rows) {
    Json values = Json::array();
    for (size_t i = 0; i < entries.size(); ++i) {
        const Json& e = named[i];
        if (!e["data"].is_number() || !e["name"].is_string()) {
            continue;
        }
        const std::string name = e["name"].get<std::string>();
        const quorlen::ListRow* row = rows[i];
        Json v = Json::object();
        if (e["dataSize"] == 2) {
            v["name"] = name;
            v["address"] = e["addr"];
            v["value"] = e["data"];
        } else if (endsWith(name, "_hi") && i + 1 < entries.size()) {
            const Json& lo = named[i + 1];
            if (!lo["data"].is_number() || entryAddress(lo) != entryAddress(e) + 1) {
                continue;
            }
            v["name"] = name.substr(0, name.size() - 3);
            v["address"] = e["addr"];
            v["value"] = (e["data"].get<uint32_t>() << 8) | lo["data"].get<uint32_t>();
            ++i;
        } else {
            continue;
        }
        if (e.contains("exposure")) {
            v["exposure"] = e["exposure"];
        }
        const Json effective = effectiveLines(row, v["value"].get<uint32_t>(), entries, rows);
        if (!effective.is_null()) {
            v["effectiveLines"] = effective;
        }
        values.push_back(v);
    }
    return values;
}

}  // namespace

std::string registerName(const std::string& sensor, uint32_t address) {
    const SensorInfo* info = findSensor(sensor);
    return info != nullptr ? info->registerName(address) : std::string();
}

Json namedRegisterList(const std::string& sensor, const Json& list, const Json& map) {
    Json out = list;
    if (!list.contains("entries") || !list["entries"].is_array()) {
        return out;
    }
    const Json& entries = list["entries"];
    const ListLayout layout = layoutOf(sensor, entries, map);
    const RowsOfEntries rows = nameEntries(sensor, entries, map, layout, out);
    out["values16"] = values16(out["entries"], entries, rows);
    return out;
}

}  // namespace sensorhost
