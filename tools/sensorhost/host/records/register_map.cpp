// SPDX-License-Identifier: Apache-2.0
// Register maps from JSON, with the common exposure register addresses as defaults.
#include "host/records/register_map.h"

#include <fmt/format.h>

#include "host/io/host_error.h"

namespace sensorhost {

namespace {

// The common SMIA-style addresses: frame length 0x0340, coarse integration time 0x0202,
// analog gain 0x0204; varnik's 3HDR list sends C's digital gain to the map's 0x020E.
constexpr uint32_t kFrameLengthLinesAddr = 0x0340;
constexpr uint32_t kCoarseIntegrationTimeAddr = 0x0202;
constexpr uint32_t kGlobalGainAddr = 0x0204;
constexpr uint32_t kDigitalGainAddr = 0x020E;

// Drives both the check for unknown keys and the copying of given addresses. A further address
// field also needs a default in defaultRegisterMapJson and an assignment in fillRegisterMap.
constexpr const char* kAddressFields[] = {"frameLengthLinesAddr", "coarseIntegrationTimeAddr",
                                          "globalGainAddr", "digitalGainAddr"};

// Rewrites one setting with its optional parts filled in. An entry with only addr 0x0104 and data
// 1 comes out with addrSize 2, dataSize 2 and auxWord 0, while addr and data have no default.
Json settingJson(const Json& setting, const std::string& where) {
    Json out = Json::object();
    out["addr"] = hexText(u32Field(setting, "addr", where));
    out["data"] = u32Field(setting, "data", where);
    out["addrSize"] = u32FieldOr(setting, "addrSize", 2, where);
    out["dataSize"] = u32FieldOr(setting, "dataSize", 2, where);
    out["auxWord"] = u32FieldOr(setting, "auxWord", 0, where);
    return out;
}

Json settingsArray(const Json& json, const char* key, const std::string& where) {
    Json out = Json::array();
    if (!hasField(json, key)) {
        return out;
    }
    // From here the key is present. Its value must be an array, even for a single setting.
    const Json& list = json.at(key);
    if (!list.is_array()) {
        throw HostError(
                fmt::format("{}.{}: expected an array, got {}", where, key, jsonKindText(list)));
    }
    // This limit is what keeps fillSettings inside the map's fixed slots, because that function
    // does no bounds check of its own.
    if (list.size() > kRegisterMapSlots) {
        throw HostError(fmt::format("{}: \"{}\" has {} entries, a map holds at most {}", where, key,
                                    list.size(), kRegisterMapSlots));
    }
    for (size_t i = 0; i < list.size(); ++i) {
        // The index goes into the location text, so an error in the third pre-setting points at
        // preSettings[2].
        out.push_back(settingJson(list[i], fmt::format("{}.{}[{}]", where, key, i)));
    }
    return out;
}

// Expects a list that settingsArray has already normalised, so each key is present and the length
// fits the slots. The reserved words of a slot are not written and keep what the caller put there.
void fillSettings(RegisterSetting* slots, const Json& list, const std::string& where) {
    for (size_t i = 0; i < list.size(); ++i) {
        const Json& s = list[i];
        RegisterSetting& slot = slots[i];
        slot.registerAddr = u32Field(s, "addr", where);
        slot.addrSize = u32Field(s, "addrSize", where);
        slot.dataSize = u32Field(s, "dataSize", where);
        slot.auxWord = u32Field(s, "auxWord", where);
        slot.registerData = u32Field(s, "data", where);
    }
}

}  // namespace

Json defaultRegisterMapJson() {
    // Addresses are stored as hex text, the form a user may also give, so defaults and given
    // values look the same in the result.
    Json map = Json::object();
    map["frameLengthLinesAddr"] = hexText(kFrameLengthLinesAddr);
    map["coarseIntegrationTimeAddr"] = hexText(kCoarseIntegrationTimeAddr);
    map["globalGainAddr"] = hexText(kGlobalGainAddr);
    map["digitalGainAddr"] = hexText(kDigitalGainAddr);
    map["preSettings"] = Json::array();
    map["postSettings"] = Json::array();
    return map;
}

Json normalizedRegisterMap(const Json& json, const std::string& where) {
    if (!json.is_object()) {
        throw HostError(where + ": a register map must be a JSON object, got " +
                        jsonKindText(json));
    }
    // Unknown keys are refused rather than ignored, so a misspelt address name cannot silently
    // leave the default in force. "comment" is accepted as a free note but is not carried into the
    // result.
    for (const auto& item : json.items()) {
        bool known = item.key() == "preSettings" || item.key() == "postSettings" ||
                     item.key() == "comment";
        for (const char* name : kAddressFields) {
            known = known || item.key() == name;
        }
        if (!known) {
            throw HostError(
                    fmt::format("{}: unknown map field \"{}\"", where, clippedText(item.key())));
        }
    }
    // Starting from the defaults means the loop below only has to replace the addresses that were
    // given.
    Json map = defaultRegisterMapJson();
    for (const char* name : kAddressFields) {
        if (hasField(json, name)) {
            map[name] = hexText(u32Field(json, name, where));
        }
    }
    map["preSettings"] = settingsArray(json, "preSettings", where);
    map["postSettings"] = settingsArray(json, "postSettings", where);
    return map;
}

void fillRegisterMap(SensorRegisterMap& map, const Json& json, const std::string& where) {
    // The whole JSON is checked and completed before the first write to the map, so input that
    // fails normalisation throws with the map still unchanged.
    const Json normal = normalizedRegisterMap(json, where);
    map.frameLengthLinesAddr = u32Field(normal, "frameLengthLinesAddr", where);
    map.coarseIntegrationTimeAddr = u32Field(normal, "coarseIntegrationTimeAddr", where);
    map.globalGainAddr = u32Field(normal, "globalGainAddr", where);
    map.digitalGainAddr = u32Field(normal, "digitalGainAddr", where);
    // The counts tell how many slots are filled; slots past them keep the caller's contents.
    map.preSettingCount = static_cast<uint32_t>(normal["preSettings"].size());
    map.postSettingCount = static_cast<uint32_t>(normal["postSettings"].size());
    fillSettings(map.preSettings, normal["preSettings"], where);
    fillSettings(map.postSettings, normal["postSettings"], where);
}

}  // namespace sensorhost
