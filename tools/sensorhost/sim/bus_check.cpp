// SPDX-License-Identifier: Apache-2.0
// A device's bus trace played back through the modelled sensor and the plug-in (bus_check.h).
#include "sim/bus_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "host/catalog/catalog.h"
#include "host/io/host_error.h"
#include "host/records/register_map.h"
#include "host/trace/trace_reader.h"

namespace sensorhost::sim {

namespace {

constexpr uint32_t kModesTried = 4;

std::string hex(uint32_t address) {
    return fmt::format("0x{:04X}", address);
}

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

// Writes into lists of the host's capacity, for the model.
std::vector<RegisterSettingList> asLists(const std::vector<bus::RegisterWrite>& writes) {
    std::vector<RegisterSettingList> lists;
    for (size_t i = 0; i < writes.size(); ++i) {
        if (i % kRegisterListCapacity == 0) {
            lists.emplace_back();
            lists.back().count = 0;
        }
        RegisterSettingList& l = lists.back();
        RegisterSetting& s = l.entries[l.count++];
        s = RegisterSetting{};
        s.registerAddr = writes[i].address;
        s.addrSize = 2;
        s.dataSize = writes[i].bytes == 1 ? 1 : 2;
        s.registerData = writes[i].value;
    }
    return lists;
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

Json stateJson(const SensorState& s) {
    Json j = Json::object();
    j["lines"] = s.lines[0];
    j["linesB"] = s.threeExposures ? Json(s.lines[1]) : Json();
    j["linesC"] = s.threeExposures ? Json(s.lines[2]) : Json();
    j["frameLength"] = s.frameLength;
    j["analogGainCode"] = s.analogCode;
    j["digitalGainCode"] = s.digitalCode[0];
    j["digitalGainCodeB"] = s.threeExposures ? Json(s.digitalCode[1]) : Json();
    j["digitalGainCodeC"] = s.threeExposures ? Json(s.digitalCode[2]) : Json();
    j["analogGain"] = s.analogGain;
    j["digitalGain"] = s.digitalGain[0];
    j["threeExposures"] = s.threeExposures;
    j["whiteBalance"] = Json::array({s.whiteBalance[0], s.whiteBalance[1], s.whiteBalance[2]});
    return j;
}

}  // namespace

struct BusChecker::Check {
    std::vector<Write> writes;
    Json problems = Json::array();
    SensorState sets;
    std::vector<Write> missing;  // writes the plug-in's list has and the burst has not
};

BusChecker::BusChecker(Plugin& plugin, BusCheckOptions options)
    : plugin_(plugin), o_(std::move(options)) {
    const SensorInfo* sensor = findSensor(plugin_.sensor());
    hdrMode_ = sensor != nullptr ? sensor->hdrSensorMode().value_or(-1) : -1;
    fillRegisterMap(map_, o_.map.is_null() ? defaultRegisterMapJson() : o_.map, "--map");
    ModelDescription immediate = o_.model;
    immediate.latency.fill(1);
    sets_ = std::make_unique<SensorModel>(immediate, map_);
    realised_ = std::make_unique<SensorModel>(o_.model, map_);
    // The widths and addresses of the plug-in's lists, from the lists themselves.
    for (uint8_t m = 0; m < kModesTried; ++m) {
        modeLists_.push_back(expectedModeSwitch(m));
    }
    setPluginMode(0);
    const SensorState s = sets_->state();
    for (const auto& list : modeLists_) {
        if (list) {
            for (const Write& w : *list)
                listAddresses_[w.address] = w.dataSize;
        }
    }
    for (const Write& w : expectedWhiteBalance(s)) {
        listAddresses_[w.address] = w.dataSize;
        whiteBalanceAddresses_.push_back(w.address);
    }
    const bool hdrListed = hdrMode_ >= 0 && static_cast<size_t>(hdrMode_) < modeLists_.size() &&
                           modeLists_[static_cast<size_t>(hdrMode_)];
    for (bool three : {false, true}) {
        if (three && !hdrListed)
            break;
        if (three)
            setPluginMode(static_cast<uint8_t>(hdrMode_));
        for (const Write& w : expectedExposure(s, three))
            listAddresses_[w.address] = w.dataSize;
        if (three)
            setPluginMode(0);
    }
    for (const auto& [address, width] : listAddresses_) {
        ++widthVotes_[width];
    }
}

BusChecker::~BusChecker() = default;

std::string BusChecker::registerName(uint32_t address) const {
    const std::string name = sets_->registerLabel(address);
    return name.empty() ? "register" : name;
}

uint32_t BusChecker::latencyOf(uint32_t address) const {
    return o_.model.latency[static_cast<size_t>(realised_->groupOf(address))];
}

uint32_t BusChecker::widthOf(uint32_t address) const {
    const auto it = listAddresses_.find(address);
    if (it != listAddresses_.end()) {
        return it->second;
    }
    // A register no list writes: the width most of the sensor's registers have.
    const auto word = widthVotes_.find(2);
    const auto byte = widthVotes_.find(1);
    const size_t words = word == widthVotes_.end() ? 0 : word->second;
    const size_t bytes = byte == widthVotes_.end() ? 0 : byte->second;
    return bytes > words ? 1 : 2;
}

bool BusChecker::knows(uint32_t address) const {
    return listAddresses_.count(address) != 0 || !sets_->registerLabel(address).empty();
}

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
    return name.empty() ? "register " + hex(address) : fmt::format("{} ({})", name, hex(address));
}

Json BusChecker::difference(const std::vector<Write>& expected, const std::vector<Write>& found,
                            const char* list) const {
    auto named = [&](const Write& w) {
        return Json::object({{"register", registerName(w.address)},
                             {"address", hex(w.address)},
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

// White balance, when the burst writes its registers: found and taken out of `rest`, or named
// as a problem.
void BusChecker::checkWhiteBalance(std::vector<Write>& rest, Check& c) {
    const bool writesWhiteBalance = std::any_of(rest.begin(), rest.end(), [&](const Write& w) {
        return std::find(whiteBalanceAddresses_.begin(), whiteBalanceAddresses_.end(), w.address) !=
               whiteBalanceAddresses_.end();
    });
    if (writesWhiteBalance) {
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
        } else {
            std::vector<Write> found;
            for (const Write& w : rest) {
                if (std::find(whiteBalanceAddresses_.begin(), whiteBalanceAddresses_.end(),
                              w.address) != whiteBalanceAddresses_.end()) {
                    found.push_back(w);
                }
            }
            c.problems.push_back(difference(wb, found, "white-balance"));
            rest.erase(std::remove_if(rest.begin(), rest.end(),
                                      [&](const Write& w) {
                                          return std::find(whiteBalanceAddresses_.begin(),
                                                           whiteBalanceAddresses_.end(),
                                                           w.address) !=
                                                 whiteBalanceAddresses_.end();
                                      }),
                       rest.end());
        }
    }
}

BusChecker::Check BusChecker::checkBurst(const bus::Burst& burst) {
    Check c;
    for (const bus::RegisterWrite& w : burst.writes) {
        Write x;
        x.address = w.address;
        x.value = w.value;
        x.dataSize = w.bytes;
        c.writes.push_back(x);
    }
    const uint32_t frame = burst.frame.value_or(lastFrame_ ? *lastFrame_ + 1 : 0);
    for (const RegisterSettingList& list : asLists(burst.writes)) {
        sets_->write(list, frame, 0);
    }
    sets_->advanceTo(frame);
    c.sets = sets_->state();
    std::vector<Write> rest = c.writes;
    // A mode switch: the longest mode list found in the burst.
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
    checkWhiteBalance(rest, c);
    if (rest.empty()) {
        return c;
    }
    // The exposure list: each reading of the request, the first that matches kept.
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
    // A code no calculation gives: the analog gain the registers say, asked of CalculateExposure.
    if (c.problems.empty() && plugin_.slotFilled(wire::kCalculateExposure)) {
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
                     {"found",
                      Json::object({{"register", registerName(map_.globalGainAddr & 0xFFFF)},
                                    {"address", hex(map_.globalGainAddr & 0xFFFF)},
                                    {"value", c.sets.analogCode}})},
                     {"text", fmt::format("analog gain code {} is no code CalculateExposure gives",
                                          c.sets.analogCode)}}));
        }
    }
    return c;
}

BusFrame BusChecker::resolve(bus::Burst& burst, bus::Burst* next) {
    const SensorModel before = *sets_;
    const uint8_t modeBefore = decodedMode_;
    Check c = checkBurst(burst);
    Json anomalies = Json::array();
    // Torn: what this burst misses opens the next one, after the frame event.
    if (!c.missing.empty() && next != nullptr) {
        size_t j = 0;
        while (j < next->writes.size() && j < c.missing.size() &&
               std::any_of(c.missing.begin(), c.missing.end(),
                           [&](const Write& w) { return w.address == next->writes[j].address; })) {
            ++j;
        }
        if (j > 0) {
            bus::Burst whole = burst;
            whole.writes.insert(whole.writes.end(), next->writes.begin(), next->writes.begin() + j);
            const SensorModel after = *sets_;
            *sets_ = before;
            decodedMode_ = modeBefore;
            setPluginMode(modeBefore);
            Check joined = checkBurst(whole);
            // Joined, the writes are the plug-in's list; a write moved out comes back at the end.
            const bool joinedWhole =
                    std::all_of(joined.problems.begin(), joined.problems.end(),
                                [](const Json& p) { return p.at("kind") == "wrong-order"; });
            if (joinedWhole) {
                joined.problems = Json::array();
                std::string names;
                for (size_t k = 0; k < j; ++k) {
                    names += (k ? ", " : "") + registerName(next->writes[k].address);
                }
                anomalies.push_back(Json::object(
                        {{"kind", "torn"},
                         {"writesAfterFrameEvent", j},
                         {"text", fmt::format("{} written after the frame event: the burst is "
                                              "torn across two frames",
                                              names)}}));
                burst = std::move(whole);
                next->writes.erase(next->writes.begin(), next->writes.begin() + j);
                c = std::move(joined);
            } else {
                *sets_ = after;
            }
        }
    }
    const uint32_t frame = burst.frame.value_or(lastFrame_ ? *lastFrame_ + 1 : 0);
    if (lastFrame_ && frame > *lastFrame_ + 1) {
        anomalies.push_back(
                Json::object({{"kind", "frame-gap"},
                              {"text", fmt::format("frames {} to {} have no frame event",
                                                   *lastFrame_ + 1, frame - 1)}}));
    }
    lastFrame_ = frame;
    // In effect on this frame, with the model's latencies.
    for (const RegisterSettingList& list : asLists(burst.writes)) {
        realised_->write(list, frame, 0);
    }
    const std::vector<Write> applied = realised_->advanceTo(frame);
    BusFrame out;
    Json& r = out.record;
    r["frame"] = frame;
    r["firstUs"] = burst.firstUs;
    r["lastUs"] = burst.lastUs;
    r["frameEventUs"] = burst.endedByFrameAtUs ? Json(*burst.endedByFrameAtUs) : Json();
    Json writes = Json::array();
    for (const bus::RegisterWrite& w : burst.writes) {
        writes.push_back({{"address", hex(w.address)},
                          {"name", registerName(w.address)},
                          {"value", w.value}});
    }
    r["writes"] = writes;
    r["reads"] = burst.reads.size();
    r["mode"] = decodedMode_;
    r["sets"] = stateJson(c.sets);
    const SensorState inEffect = realised_->state();
    // The codes in effect under the names a simulation's lines give them, so plot reads both.
    r["codes"] = {{"analogGainCode", inEffect.analogCode},
                  {"digitalGainCode", inEffect.digitalCode[0]}};
    Json realised = stateJson(inEffect);
    Json appliedJson = Json::array();
    for (const Write& w : applied) {
        appliedJson.push_back({{"address", hex(w.address)},
                               {"name", registerName(w.address)},
                               {"value", w.value}});
    }
    realised["applied"] = appliedJson;
    r["realised"] = realised;
    r["verdict"] = burst.writes.empty() ? "no-writes"
                   : c.problems.empty() ? "consistent"
                                        : "inconsistent";
    r["problems"] = c.problems;
    r["anomalies"] = anomalies;
    out.consistent = c.problems.empty();
    out.anomaly = !anomalies.empty();
    return out;
}

void BusChecker::add(bus::Burst burst, const std::function<void(BusFrame&&)>& emit) {
    if (pending_) {
        emit(resolve(*pending_, &burst));
    }
    pending_ = std::move(burst);
}

void BusChecker::finish(const std::function<void(BusFrame&&)>& emit) {
    if (pending_) {
        emit(resolve(*pending_, nullptr));
        pending_.reset();
    }
}

struct TraceExpectation::Reader {
    explicit Reader(const std::string& path) : lines(path) {}
    TraceLineReader lines;
    std::optional<Json> held;
    bool next(Json* frame) {
        if (held) {
            *frame = std::move(*held);
            held.reset();
            return true;
        }
        Json line;
        while (lines.next(&line)) {
            if (line.is_object() && line.contains("frame") && line.contains("applied")) {
                *frame = std::move(line);
                return true;
            }
        }
        return false;
    }
};

TraceExpectation::TraceExpectation(const std::string& tracePath,
                                   std::function<uint32_t(uint32_t)> latencyOf)
    : reader_(std::make_unique<Reader>(tracePath)), latencyOf_(std::move(latencyOf)) {}

TraceExpectation::~TraceExpectation() = default;

namespace {

constexpr size_t kDifferencesShown = 1000;

std::string valueText(const Json& v) {
    return v.is_null() ? "nothing" : v.dump();
}

}  // namespace

void TraceExpectation::compare(const Json& busFrame) {
    const uint64_t frame = busFrame.at("frame").get<uint64_t>();
    Json traced;
    while (reader_->next(&traced)) {
        const Json& f = traced.at("frame");
        if (!f.is_number_unsigned() || f.get<uint64_t>() >= frame)
            break;
        ++count_;  // a frame the bus trace has not got
        traced = Json();
    }
    if (traced.is_null() || traced.at("frame").get<uint64_t>() != frame) {
        if (!traced.is_null())
            reader_->held = std::move(traced);
        return;
    }
    const Json& a = traced.at("applied");
    const Json& b = busFrame.at("realised").at("applied");
    if (!a.is_array()) {
        throw HostError(fmt::format("{}: frame {}: \"applied\" is not an array",
                                    reader_->lines.path(), frame));
    }
    const size_t n = std::max(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const Json none;
        const Json& x = i < a.size() ? a[i] : none;
        const Json& y = i < b.size() ? b[i] : none;
        const Json xv = x.is_object() && x.contains("value") ? x.at("value") : Json();
        const Json yv = y.is_object() ? y.at("value") : Json();
        const Json xa = x.is_object() && x.contains("address") ? x.at("address") : Json();
        const Json ya = y.is_object() ? y.at("address") : Json();
        if (xa == ya && xv == yv)
            continue;
        ++count_;
        if (differences_.size() < kDifferencesShown) {
            const Json& named = y.is_object() ? y : x;
            const std::string addressText = named.value("address", "");
            const uint32_t address =
                    addressText.empty() ? 0 : std::stoul(addressText, nullptr, 16) & 0xFFFF;
            const uint32_t latency = std::max<uint32_t>(1, latencyOf_(address));
            const uint64_t written = frame + 1 >= latency ? frame + 1 - latency : 0;
            differences_.push_back(
                    {{"frame", written},
                     {"inEffectFrom", frame},
                     {"register", named.value("name", "")},
                     {"address", named.value("address", "")},
                     {"trace", xv},
                     {"bus", yv},
                     {"text",
                      fmt::format("frame {}: {} ({}) written as {} in the trace, {} on "
                                  "the bus (in effect from frame {})",
                                  written, named.value("name", ""), named.value("address", ""),
                                  valueText(xv), valueText(yv), frame)}});
        }
        break;  // one difference per frame: the first
    }
}

void TraceExpectation::finish() {
    Json traced;
    while (reader_->next(&traced))
        ++count_;
}

}  // namespace sensorhost::sim
