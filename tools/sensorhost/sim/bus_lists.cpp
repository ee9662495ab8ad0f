// SPDX-License-Identifier: Apache-2.0
// The plug-in's side of a bus check (bus_check.h): the lists it writes for the values a burst
// sets, asked for through its table, and each list found in the burst or named as a difference.
#include <fmt/format.h>

#include <algorithm>

#include "host/records/register_map.h"
#include "sim/bus_check.h"

namespace sensorhost::sim {

namespace {

bool sameWrite(const Write& a, const Write& b) {
    return a.address == b.address && a.value == b.value;
}

std::vector<Write> listWrites(const RegisterSettingList& list, int returned) {
    std::vector<Write> writes;
    if (returned != 1) {
        return writes;
    }
    for (uint32_t i = 0; i < std::min<uint32_t>(list.count, kRegisterListCapacity); ++i) {
        const RegisterSetting& s = list.entries[i];
        Write w;
        w.address = s.registerAddr & 0xFFFF;
        w.dataSize = s.dataSize == 1 ? 1 : 2;
        w.value = s.registerData & (w.dataSize == 1 ? 0xFFu : 0xFFFFu);
        writes.push_back(w);
    }
    return writes;
}

// Where `part` stands in `whole` as a contiguous run, or npos.
size_t findRun(const std::vector<Write>& whole, const std::vector<Write>& part) {
    if (part.empty() || part.size() > whole.size()) {
        return std::string::npos;
    }
    for (size_t i = 0; i + part.size() <= whole.size(); ++i) {
        if (std::equal(part.begin(), part.end(), whole.begin() + i, sameWrite)) {
            return i;
        }
    }
    return std::string::npos;
}

}  // namespace

void BusChecker::setPluginMode(uint8_t mode) {
    if (!plugin_.slotFilled(wire::kModeSwitchingSettings)) {
        return;
    }
    RegisterSettingList list{};
    ModeSwitchRequest request{};
    request.requestedSensorMode = mode;
    plugin_.modeSwitchingSettings(list, request);
    pluginMode_ = mode;
}

std::optional<std::vector<Write>> BusChecker::expectedModeSwitch(uint8_t mode) {
    if (!plugin_.slotFilled(wire::kModeSwitchingSettings)) {
        return std::nullopt;
    }
    RegisterSettingList list{};
    ModeSwitchRequest request{};
    request.requestedSensorMode = mode;
    const int returned = plugin_.modeSwitchingSettings(list, request);
    pluginMode_ = mode;
    if (returned != 1) {
        return std::nullopt;
    }
    return listWrites(list, returned);
}

std::vector<Write> BusChecker::expectedWhiteBalance(const SensorState& s) {
    if (!plugin_.slotFilled(wire::kFillAutoWhiteBalanceSettings)) {
        return {};
    }
    RegisterSettingList list{};
    const int returned = plugin_.fillAutoWhiteBalanceSettings(
            list, static_cast<float>(s.whiteBalance[0]), static_cast<float>(s.whiteBalance[1]),
            static_cast<float>(s.whiteBalance[2]));
    return listWrites(list, returned);
}

// The request a host would have made for the values a burst sets. Where the contract gives a
// field two readings (gainCodeC: the common analog code of three exposures, or C's digital
// code), each is tried and the first whose list matches is kept by the caller.
std::vector<Write> BusChecker::expectedExposure(const SensorState& s, bool three) {
    const std::string key =
            fmt::format("{}:{}:{}:{}:{}:{}:{}:{}:{}:{}", three, s.lines[0], s.lines[1], s.lines[2],
                        s.frameLength, s.analogCode, s.digitalCode[0], s.digitalCode[1],
                        s.digitalCode[2], pluginMode_);
    const auto cached = exposureCache_.find(key);
    if (cached != exposureCache_.end()) {
        return cached->second;
    }
    ExposureSettingsRequest request{};
    request.registerMap = &map_;
    request.analogGainCode = s.analogCode;
    request.digitalGainCode = s.digitalCode[0];
    request.lineCount = static_cast<uint32_t>(std::min<uint64_t>(s.lines[0], 0xFFFFFFFFu));
    request.frameLengthLines =
            static_cast<uint32_t>(std::min<uint64_t>(s.frameLength, 0xFFFFFFFFu));
    request.lineCountB = static_cast<uint32_t>(std::min<uint64_t>(s.lines[1], 0xFFFFFFFFu));
    request.lineCountC = static_cast<uint32_t>(std::min<uint64_t>(s.lines[2], 0xFFFFFFFFu));
    request.digitalGainCodeB = s.digitalCode[1];
    request.digitalGainCodeC = s.digitalCode[2];
    request.gainCodeC = three ? s.analogCode : s.digitalCode[2];
    request.hdrEnabled = three ? 1 : 0;
    request.hdrExposureMode = three ? 1 : 0;
    RegisterSettingList list{};
    const int returned = plugin_.fillExposureSettings(list, request);
    std::vector<Write> writes = listWrites(list, returned);
    // Bursts repeat while a scene holds still; a trace of a whole day would not fit, so the cache
    // starts afresh when it is full.
    constexpr size_t kCachedLists = 4096;
    if (exposureCache_.size() >= kCachedLists) {
        exposureCache_.clear();
    }
    exposureCache_.emplace(key, writes);
    return writes;
}

// One difference between what the plug-in writes and what the burst holds, named.
// "coarse_integration_time (0x0202)", or "register 0x3000" where no sheet names it.
std::string BusChecker::label(uint32_t address) const {
    const std::string name = sets_->registerLabel(address);
    return name.empty() ? "register " + hexAddress(address)
                        : fmt::format("{} ({})", name, hexAddress(address));
}

Json BusChecker::difference(const std::vector<Write>& expected, const std::vector<Write>& found,
                            const char* list) const {
    auto named = [&](const Write& w) {
        return Json::object({{"register", registerName(w.address)},
                             {"address", hexAddress(w.address)},
                             {"value", w.value}});
    };
    Json d = Json::object({{"list", list}});
    std::vector<Write> e = expected, f = found;
    auto order = [](const Write& a, const Write& b) {
        return std::make_pair(a.address, a.value) < std::make_pair(b.address, b.value);
    };
    std::sort(e.begin(), e.end(), order);
    std::sort(f.begin(), f.end(), order);
    size_t i = 0;
    while (i < expected.size() && i < found.size() && sameWrite(expected[i], found[i]))
        ++i;
    d["position"] = i;
    if (e.size() == f.size() && std::equal(e.begin(), e.end(), f.begin(), sameWrite)) {
        d["kind"] = "wrong-order";
        d["expected"] = named(expected[i]);
        d["found"] = named(found[i]);
        d["text"] = fmt::format("write {} of the {} list is {} where the plug-in writes {} first",
                                i, list, registerName(found[i].address),
                                registerName(expected[i].address));
        return d;
    }
    if (i < expected.size() && i < found.size() && expected[i].address == found[i].address) {
        d["kind"] = "wrong-value";
        d["expected"] = named(expected[i]);
        d["found"] = named(found[i]);
        d["text"] = fmt::format("{} is {} where the plug-in writes {}", label(found[i].address),
                                found[i].value, expected[i].value);
        return d;
    }
    const bool laterInFound =
            i < expected.size() &&
            std::any_of(found.begin() + std::min(i, found.size()), found.end(),
                        [&](const Write& w) { return w.address == expected[i].address; });
    if (i < expected.size() && !laterInFound) {
        d["kind"] = "missing-write";
        d["expected"] = named(expected[i]);
        d["text"] = fmt::format("the plug-in writes {} = {}; the burst does not",
                                label(expected[i].address), expected[i].value);
        return d;
    }
    const Write& extra = found[std::min(i, found.size() - 1)];
    const bool never = listAddresses_.count(extra.address) == 0;
    d["kind"] = never ? "never-written" : "extra-write";
    d["found"] = named(extra);
    d["text"] = never ? fmt::format("{} = {}: a register the plug-in never writes",
                                    label(extra.address), extra.value)
                      : fmt::format("{} = {}: a write the plug-in's list does not have here",
                                    label(extra.address), extra.value);
    return d;
}

bool BusChecker::isWhiteBalance(uint32_t address) const {
    return std::find(whiteBalanceAddresses_.begin(), whiteBalanceAddresses_.end(), address) !=
           whiteBalanceAddresses_.end();
}

// A mode switch: the longest mode list found in the burst, taken out of it.
void BusChecker::takeModeSwitch(std::vector<Write>& rest) {
    std::optional<uint8_t> modeFound;
    size_t modeLength = 0;
    for (uint8_t m = 0; m < modeLists_.size(); ++m) {
        const auto& list = modeLists_[m];
        if (list && list->size() > modeLength && findRun(rest, *list) != std::string::npos) {
            modeFound = m;
            modeLength = list->size();
        }
    }
    if (modeFound) {
        const size_t at = findRun(rest, *modeLists_[*modeFound]);
        rest.erase(rest.begin() + at, rest.begin() + at + modeLength);
        decodedMode_ = *modeFound;
        setPluginMode(*modeFound);
    }
}

// White balance, when the burst writes its registers: the plug-in's list taken out of the burst,
// or, where the burst's writes differ from it, the difference and every white-balance write.
void BusChecker::takeWhiteBalance(Check& c, std::vector<Write>& rest) {
    const auto whiteBalance = [&](const Write& w) { return isWhiteBalance(w.address); };
    if (std::none_of(rest.begin(), rest.end(), whiteBalance)) {
        return;
    }
    std::vector<Write> wb = expectedWhiteBalance(c.sets);
    size_t at = findRun(rest, wb);
    // Modes whose switches write the same registers (the mode the plug-in started in, and
    // another normal mode) look alike on the bus; a plug-in that balances them differently
    // tells them apart.
    for (uint8_t m = 0; at == std::string::npos && m < modeLists_.size(); ++m) {
        const auto& mine = modeLists_[decodedMode_];
        if (m == decodedMode_ || (modeLists_[m] && mine &&
                                  !std::equal(modeLists_[m]->begin(), modeLists_[m]->end(),
                                              mine->begin(), mine->end(), sameWrite))) {
            continue;
        }
        const uint8_t before = pluginMode_;
        setPluginMode(m);
        std::vector<Write> other = expectedWhiteBalance(c.sets);
        const size_t found = findRun(rest, other);
        if (found == std::string::npos) {
            setPluginMode(before);
            continue;
        }
        decodedMode_ = m;
        wb = std::move(other);
        at = found;
    }
    if (at != std::string::npos) {
        rest.erase(rest.begin() + at, rest.begin() + at + wb.size());
        return;
    }
    std::vector<Write> found;
    std::copy_if(rest.begin(), rest.end(), std::back_inserter(found), whiteBalance);
    c.problems.push_back(difference(wb, found, "white-balance"));
    rest.erase(std::remove_if(rest.begin(), rest.end(), whiteBalance), rest.end());
}

// The exposure list: each reading of the request, the first that matches kept.
void BusChecker::matchExposure(Check& c, const std::vector<Write>& rest) {
    const bool three = static_cast<int>(decodedMode_) == hdrMode_ && c.sets.threeExposures;
    std::vector<Write> expected = expectedExposure(c.sets, three);
    if (!std::equal(expected.begin(), expected.end(), rest.begin(), rest.end(), sameWrite)) {
        const std::vector<Write> other = expectedExposure(c.sets, !three);
        if (std::equal(other.begin(), other.end(), rest.begin(), rest.end(), sameWrite)) {
            expected = other;
        }
    }
    if (!std::equal(expected.begin(), expected.end(), rest.begin(), rest.end(), sameWrite)) {
        c.problems.push_back(difference(expected, rest, "exposure"));
        for (const Write& w : expected) {
            if (std::none_of(rest.begin(), rest.end(),
                             [&](const Write& r) { return r.address == w.address; })) {
                c.missing.push_back(w);
            }
        }
    }
}

// A code no calculation gives: the analog gain the registers say, asked of CalculateExposure.
void BusChecker::checkReachable(Check& c) {
    if (!c.problems.empty() || !plugin_.slotFilled(wire::kCalculateExposure)) {
        return;
    }
    const auto seen = reachableCodes_.find(c.sets.analogCode);
    bool reachable = true;
    if (seen != reachableCodes_.end()) {
        reachable = seen->second;
    } else {
        ExposureCalcRequest request{};
        request.realGain = static_cast<float>(c.sets.analogGain);
        request.lineCount = static_cast<uint32_t>(std::min<uint64_t>(c.sets.lines[0], 65535));
        request.sensorModeIndex = decodedMode_;
        ExposureCalcResult result{};
        plugin_.calculateExposure(result, request);
        reachable = result.analogGainCode == c.sets.analogCode;
        reachableCodes_[c.sets.analogCode] = reachable;
    }
    if (!reachable) {
        c.problems.push_back(Json::object(
                {{"list", "exposure"},
                 {"kind", "unreachable-code"},
                 {"found", Json::object({{"register", registerName(map_.globalGainAddr & 0xFFFF)},
                                         {"address", hexAddress(map_.globalGainAddr & 0xFFFF)},
                                         {"value", c.sets.analogCode}})},
                 {"text", fmt::format("analog gain code {} is no code CalculateExposure gives",
                                      c.sets.analogCode)}}));
    }
}

}  // namespace sensorhost::sim
