// SPDX-License-Identifier: Apache-2.0
// Register names by sensor and address, and the layout of each exposure list: which write of it
// goes to a register of the map and which exposure each write serves.
#include "host/records/register_names.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "brisca/registers.h"
#include "teloma/registers.h"
#include "varnik/registers.h"

namespace sensorhost {

namespace {

template <size_t N>
std::string findName(const quorlen::RegisterName (&names)[N], uint32_t address) {
    for (const quorlen::RegisterName& r : names) {
        if (r.address == address) {
            return r.name;
        }
    }
    return std::string();
}

// One fixed write of an exposure list: the map register it goes to ("" for the sensor's own
// address, named by the sheet), which byte of a 16-bit value it is, and the exposure it serves.
struct Slot {
    const char* mapRole;  // "frameLengthLinesAddr", ...
    const char* byte;     // "hi", "lo" or "" for a 16-bit write
    const char* exposure;
};

// The writes between the map's pre- and post-settings, in list order.
const std::vector<Slot> kVarnikSingle = {{"frameLengthLinesAddr", "", ""},
                                         {"coarseIntegrationTimeAddr", "", "A"},
                                         {"globalGainAddr", "", "A"},
                                         {"", "", "A"}};
const std::vector<Slot> kVarnik3Hdr = {{"frameLengthLinesAddr", "", ""},
                                       {"coarseIntegrationTimeAddr", "", "C"},
                                       {"globalGainAddr", "", "A+B+C"},
                                       {"digitalGainAddr", "", "C"},
                                       {"", "", "B"},
                                       {"", "", "B"},
                                       {"", "", "A"},
                                       {"", "", "A"}};
const std::vector<Slot> kTeloma = {{"", "", ""},
                                   {"", "", ""},
                                   {"", "", ""},
                                   {"", "", ""},
                                   {"", "", ""},
                                   {"coarseIntegrationTimeAddr", "hi", "C"},
                                   {"coarseIntegrationTimeAddr", "lo", "C"},
                                   {"", "", "A"},
                                   {"", "", "A"},
                                   {"globalGainAddr", "hi", "A+C"},
                                   {"globalGainAddr", "lo", "A+C"},
                                   {"", "", "C"},
                                   {"", "", "C"},
                                   {"", "", "A"},
                                   {"", "", "A"}};
const std::vector<Slot> kBrisca = {{"frameLengthLinesAddr", "hi", ""},
                                   {"frameLengthLinesAddr", "lo", ""},
                                   {"coarseIntegrationTimeAddr", "hi", "A"},
                                   {"coarseIntegrationTimeAddr", "lo", "A"},
                                   {"globalGainAddr", "hi", "A"},
                                   {"globalGainAddr", "lo", "A"},
                                   {"", "", "A"},
                                   {"", "", "A"},
                                   {"", "", "A"},
                                   {"", "", "A"},
                                   {"", "", "A"},
                                   {"", "", "A"},
                                   {"", "", "A"},
                                   {"", "", "A"}};

// The map's name of a register role, as the sheets spell names.
std::string mapRoleName(const std::string& role) {
    if (role == "frameLengthLinesAddr") {
        return "frame_length_lines";
    }
    if (role == "coarseIntegrationTimeAddr") {
        return "coarse_integration_time";
    }
    if (role == "globalGainAddr") {
        return "global_gain";
    }
    return "digital_gain";
}

const std::vector<Slot>* exposureLayout(const std::string& sensor, size_t fixedWrites) {
    const std::vector<Slot>* candidates[] = {&kVarnikSingle, &kVarnik3Hdr};
    if (sensor == "varnik") {
        for (const auto* layout : candidates) {
            if (layout->size() == fixedWrites) {
                return layout;
            }
        }
        return nullptr;
    }
    const std::vector<Slot>* layout = sensor == "teloma"   ? &kTeloma
                                      : sensor == "brisca" ? &kBrisca
                                                           : nullptr;
    return layout != nullptr && layout->size() == fixedWrites ? layout : nullptr;
}

uint32_t addressOf(const Json& entry) {
    return entry["addr"].is_string() ? static_cast<uint32_t>(std::stoul(
                                               entry["addr"].get<std::string>(), nullptr, 16))
                                     : 0;
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// teloma halves long line counts and frame lengths into 16 bits and tells the sensor how often.
Json effectiveLines(const std::string& sensor, const std::string& name, uint32_t value,
                    const Json& entries) {
    if (sensor != "teloma") {
        return Json();
    }
    uint32_t shiftAddress = 0;
    if (name == "frame_length_lines") {
        shiftAddress = teloma::kRegFrameLengthShift;
    } else if (name == "line_count" || name == "coarse_integration_time") {
        shiftAddress = teloma::kRegLineCountShift0;
    } else {
        return Json();
    }
    for (const Json& e : entries) {
        if (addressOf(e) == shiftAddress && e["data"].is_number()) {
            const uint32_t shift = e["data"].get<uint32_t>();
            return shift < 32 ? Json(uint64_t{value} << shift) : Json();
        }
    }
    return Json();
}

}  // namespace

std::string registerName(const std::string& sensor, uint32_t address) {
    if (sensor == "varnik") {
        return findName(varnik::kRegisterNames, address);
    }
    if (sensor == "teloma") {
        return findName(teloma::kRegisterNames, address);
    }
    if (sensor == "brisca") {
        return findName(brisca::kRegisterNames, address);
    }
    return std::string();
}

Json namedRegisterList(const std::string& sensor, const Json& list, const Json& map) {
    Json out = list;
    if (!list.contains("entries") || !list["entries"].is_array()) {
        return out;
    }
    const Json& entries = list["entries"];
    // An exposure list: the map's pre-settings (at most ten), the fixed writes, its
    // post-settings.
    size_t pre = 0;
    size_t post = 0;
    const std::vector<Slot>* layout = nullptr;
    if (map.is_object()) {
        pre = std::min<size_t>(map.value("preSettings", Json::array()).size(), 10);
        post = std::min<size_t>(map.value("postSettings", Json::array()).size(), 10);
        if (entries.size() >= pre + post) {
            layout = exposureLayout(sensor, entries.size() - pre - post);
        }
    }
    Json values16 = Json::array();
    for (size_t i = 0; i < entries.size(); ++i) {
        const Json& e = entries[i];
        Json& named = out["entries"][i];
        const uint32_t address = addressOf(e);
        std::string name;
        std::string exposure;
        if (map.is_object() && i < pre) {
            name = fmt::format("map pre-setting {}", i);
        } else if (map.is_object() && i >= entries.size() - post) {
            name = fmt::format("map post-setting {}", i - (entries.size() - post));
        } else if (layout != nullptr) {
            const Slot& slot = (*layout)[i - pre];
            exposure = slot.exposure;
            if (slot.mapRole[0] != '\0') {
                name = mapRoleName(slot.mapRole);
                if (slot.byte[0] != '\0') {
                    name += std::string("_") + slot.byte;
                }
            }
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
    // The 16-bit values: word writes as they are, byte pairs (high byte first, to the lower
    // address) recombined.
    for (size_t i = 0; i < entries.size(); ++i) {
        const Json& e = out["entries"][i];
        if (!e["data"].is_number() || !e["name"].is_string()) {
            continue;
        }
        const std::string name = e["name"].get<std::string>();
        Json v = Json::object();
        if (e["dataSize"] == 2) {
            v["name"] = name;
            v["address"] = e["addr"];
            v["value"] = e["data"];
        } else if (endsWith(name, "_hi") && i + 1 < entries.size()) {
            const Json& lo = out["entries"][i + 1];
            if (!lo["data"].is_number() || addressOf(lo) != addressOf(e) + 1) {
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
        const Json effective = effectiveLines(sensor, v["name"].get<std::string>(),
                                              v["value"].get<uint32_t>(), entries);
        if (!effective.is_null()) {
            v["effectiveLines"] = effective;
        }
        values16.push_back(v);
    }
    out["values16"] = values16;
    return out;
}

}  // namespace sensorhost
