// SPDX-License-Identifier: Apache-2.0
// A device's bus trace played back through the modelled sensor (bus_check.h): each burst decoded
// onto the model, a burst torn by a frame event joined again, and the frame's record of what the
// burst sets and what is in effect. The plug-in's side of the check is in bus_lists.cpp.
#include "sim/bus_check.h"

#include <fmt/format.h>

#include <algorithm>

#include "host/catalog/catalog.h"
#include "host/records/register_map.h"

namespace sensorhost::sim {

namespace {

// Modes 0 to 3 are asked for their switch lists at construction. A higher mode has no entry in
// modeLists_, so its switch is not recognised in a burst, and a 3HDR mode numbered above 3 counts
// as unlisted.
constexpr uint32_t kModesTried = 4;

// Writes into lists of the host's capacity, for the model.
std::vector<RegisterSettingList> asLists(const std::vector<bus::RegisterWrite>& writes) {
    std::vector<RegisterSettingList> lists;
    for (size_t i = 0; i < writes.size(); ++i) {
        // A full list opens the next one, so the bus order is kept across lists: one write more
        // than the capacity gives two lists, the second holding a single entry. No writes give no
        // lists.
        if (i % kRegisterListCapacity == 0) {
            lists.emplace_back();
            lists.back().count = 0;
        }
        RegisterSettingList& l = lists.back();
        RegisterSetting& s = l.entries[l.count++];
        s = RegisterSetting{};
        s.registerAddr = writes[i].address;
        s.addrSize = 2;
        // Widths other than 1 go to the model as two bytes, the same two cases listWrites makes of
        // the plug-in's own lists.
        s.dataSize = writes[i].bytes == 1 ? 1 : 2;
        s.registerData = writes[i].value;
    }
    return lists;
}

Json stateJson(const SensorState& s) {
    Json j = Json::object();
    j["lines"] = s.lines[0];
    // B and C are null rather than 0 outside three exposures, so a reader can tell "not in use"
    // from a register that holds zero.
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

std::string hexAddress(uint32_t address) {
    return fmt::format("0x{:04X}", address);
}

// Sets up the two models, then questions the plug-in in each mode to learn which addresses its
// lists write. The questions change the plug-in's mode, so each stage ends by putting it back to
// 0, where decodedMode_ starts.
BusChecker::BusChecker(Plugin& plugin, BusCheckOptions options)
    : plugin_(plugin), o_(std::move(options)) {
    const SensorInfo* sensor = findSensor(plugin_.sensor());
    hdrMode_ = sensor != nullptr ? sensor->hdrSensorMode().value_or(-1) : -1;
    // The map must be filled before the models are made, as both are built from it.
    fillRegisterMap(map_, o_.map.is_null() ? defaultRegisterMapJson() : o_.map, "--map");
    ModelDescription immediate = o_.model;
    // With one latency for every group, no group lags another in sets_, which then shows a burst's
    // values together. realised_ keeps the latencies of the description.
    immediate.latency.fill(1);
    sets_ = std::make_unique<SensorModel>(immediate, map_);
    realised_ = std::make_unique<SensorModel>(o_.model, map_);
    // The widths and addresses of the plug-in's lists, from the lists themselves.
    for (uint8_t m = 0; m < kModesTried; ++m) {
        // A mode without a list is stored as nullopt, not skipped, so that the index into
        // modeLists_ stays the mode number.
        modeLists_.push_back(expectedModeSwitch(m));
    }
    // The loop above leaves the plug-in in the last mode tried.
    setPluginMode(0);
    // The state before any burst serves as a sample request: only the addresses and widths of the
    // lists it brings are kept, not their values.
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
    // The sign is tested before the cast, since -1 as a size_t would be a huge index.
    const bool hdrListed = hdrMode_ >= 0 && static_cast<size_t>(hdrMode_) < modeLists_.size() &&
                           modeLists_[static_cast<size_t>(hdrMode_)];
    // The exposure list is asked for twice, as the three-exposure form may write registers the
    // plain one does not. That second pass needs the plug-in in its 3HDR mode.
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
    // Each address has one vote, however many lists write it.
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

// A listed address has the width of its list entry. For others the votes decide: 30 byte-wide
// against 12 word-wide registers give 1, while a tie or no votes at all give 2.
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

// Advances sets_ and may change decodedMode_ and the plug-in's mode, so checking the same burst a
// second time needs all three put back first, as joinTorn does.
BusChecker::Check BusChecker::checkBurst(const bus::Burst& burst) {
    Check c;
    for (const bus::RegisterWrite& w : burst.writes) {
        Write x;
        x.address = w.address;
        x.value = w.value;
        x.dataSize = w.bytes;
        c.writes.push_back(x);
    }
    // A burst without a frame number follows the last one resolved, or is frame 0 at the start.
    // resolve works the number out the same way, and lastFrame_ moves only there, so both agree
    // even when a joined burst is checked again.
    const uint32_t frame = burst.frame.value_or(lastFrame_ ? *lastFrame_ + 1 : 0);
    for (const RegisterSettingList& list : asLists(burst.writes)) {
        sets_->write(list, frame, 0);
    }
    sets_->advanceTo(frame);
    c.sets = sets_->state();
    // The burst's writes less each list found in it, in turn: mode switch, white balance, and
    // what is left is the exposure list.
    std::vector<Write> rest = c.writes;
    // The mode switch has to come out first: it sets the plug-in's mode, on which the lists asked
    // for next can depend.
    takeModeSwitch(rest);
    takeWhiteBalance(c, rest);
    // A burst with nothing left carried no exposure list. Comparing it would report that whole
    // list as missing.
    if (rest.empty()) {
        return c;
    }
    matchExposure(c, rest);
    checkReachable(c);
    return c;
}

// Torn: what this burst misses opens the next one, after the frame event. When the two joined
// are the plug-in's list, the writes move into this burst and the anomaly is returned.
std::optional<Json> BusChecker::joinTorn(bus::Burst& burst, bus::Burst& next,
                                         const SensorModel& before, uint8_t modeBefore, Check& c) {
    // Counts the opening writes of the next burst whose addresses are missing here: with 0x0202
    // and 0x0204 missing, a next burst of 0x0202, 0x0204, 0x0340 gives 2. Values are not compared,
    // because the expected ones were worked out from a state without these writes.
    size_t j = 0;
    while (j < next.writes.size() && j < c.missing.size() &&
           std::any_of(c.missing.begin(), c.missing.end(),
                       [&](const Write& w) { return w.address == next.writes[j].address; })) {
        ++j;
    }
    if (j == 0) {
        return std::nullopt;
    }
    // Joined in a copy, so both bursts stay as they were if the join is turned down.
    bus::Burst whole = burst;
    whole.writes.insert(whole.writes.end(), next.writes.begin(), next.writes.begin() + j);
    const SensorModel after = *sets_;
    *sets_ = before;
    // The joined burst may hold the mode switch again, so it must be decoded from the mode in
    // force before it.
    decodedMode_ = modeBefore;
    setPluginMode(modeBefore);
    Check joined = checkBurst(whole);
    // Joined, the writes are the plug-in's list; a write moved out comes back at the end.
    const bool joinedWhole =
            std::all_of(joined.problems.begin(), joined.problems.end(),
                        [](const Json& p) { return p.at("kind") == "wrong-order"; });
    if (!joinedWhole) {
        *sets_ = after;
        return std::nullopt;
    }
    // Only order differences can be left here, and the tear explains them, so the frame is not
    // called inconsistent for them.
    joined.problems = Json::array();
    std::string names;
    for (size_t k = 0; k < j; ++k) {
        names += (k ? ", " : "") + registerName(next.writes[k].address);
    }
    burst = std::move(whole);
    // The moved writes must leave the next burst, or they would be checked and applied again with
    // its own frame.
    next.writes.erase(next.writes.begin(), next.writes.begin() + j);
    c = std::move(joined);
    return Json::object({{"kind", "torn"},
                         {"writesAfterFrameEvent", j},
                         {"text", fmt::format("{} written after the frame event: the burst is "
                                              "torn across two frames",
                                              names)}});
}

BusFrame BusChecker::resolve(bus::Burst& burst, bus::Burst* next) {
    // Both copies are taken before checkBurst changes what they hold; joinTorn rewinds to them.
    const SensorModel before = *sets_;
    const uint8_t modeBefore = decodedMode_;
    Check c = checkBurst(burst);
    Json anomalies = Json::array();
    if (!c.missing.empty() && next != nullptr) {
        if (std::optional<Json> torn = joinTorn(burst, *next, before, modeBefore, c)) {
            anomalies.push_back(std::move(*torn));
        }
    }
    const uint32_t frame = burst.frame.value_or(lastFrame_ ? *lastFrame_ + 1 : 0);
    // After frame 10, a burst of frame 13 reports frames 11 to 12. The first burst has nothing to
    // be compared with.
    if (lastFrame_ && frame > *lastFrame_ + 1) {
        anomalies.push_back(
                Json::object({{"kind", "frame-gap"},
                              {"text", fmt::format("frames {} to {} have no frame event",
                                                   *lastFrame_ + 1, frame - 1)}}));
    }
    lastFrame_ = frame;
    // In effect on this frame, with the model's latencies.
    for (const RegisterSettingList& list : asLists(burst.writes)) {
        // realised_ is written only once the join is settled, so it needs no rewinding, and writes
        // joined from the next burst count from this frame.
        realised_->write(list, frame, 0);
    }
    const std::vector<Write> applied = realised_->advanceTo(frame);
    return frameRecord(burst, c, frame, applied, std::move(anomalies));
}

Json BusChecker::namedWrite(uint32_t address, uint32_t value) const {
    return {{"address", hexAddress(address)}, {"name", registerName(address)}, {"value", value}};
}

BusFrame BusChecker::frameRecord(const bus::Burst& burst, const Check& c, uint32_t frame,
                                 const std::vector<Write>& applied, Json anomalies) const {
    BusFrame out;
    Json& r = out.record;
    r["frame"] = frame;
    r["firstUs"] = burst.firstUs;
    r["lastUs"] = burst.lastUs;
    r["frameEventUs"] = burst.endedByFrameAtUs ? Json(*burst.endedByFrameAtUs) : Json();
    Json writes = Json::array();
    for (const bus::RegisterWrite& w : burst.writes) {
        writes.push_back(namedWrite(w.address, w.value));
    }
    r["writes"] = writes;
    r["reads"] = burst.reads.size();
    // The mode carries over from earlier bursts when this one holds no switch.
    r["mode"] = decodedMode_;
    r["sets"] = stateJson(c.sets);
    const SensorState inEffect = realised_->state();
    // The codes in effect under the names a simulation's lines give them, so plot reads both.
    r["codes"] = {{"analogGainCode", inEffect.analogCode},
                  {"digitalGainCode", inEffect.digitalCode[0]}};
    Json realised = stateJson(inEffect);
    Json appliedJson = Json::array();
    for (const Write& w : applied) {
        appliedJson.push_back(namedWrite(w.address, w.value));
    }
    realised["applied"] = appliedJson;
    r["realised"] = realised;
    // Anomalies do not enter the verdict: a torn burst that joins cleanly is "consistent" and
    // still has its anomaly flag set.
    r["verdict"] = burst.writes.empty() ? "no-writes"
                   : c.problems.empty() ? "consistent"
                                        : "inconsistent";
    r["problems"] = c.problems;
    out.consistent = c.problems.empty();
    // Read before the next line moves the anomalies away.
    out.anomaly = !anomalies.empty();
    r["anomalies"] = std::move(anomalies);
    return out;
}

// Runs one burst behind: the pending burst is resolved while the new one can still give up its
// first writes, and only then is the new one stored.
void BusChecker::add(bus::Burst burst, const std::function<void(BusFrame&&)>& emit) {
    if (pending_) {
        emit(resolve(*pending_, &burst));
    }
    pending_ = std::move(burst);
}

// The last burst has no successor to be completed from, so its missing writes stay problems. A
// second call emits nothing.
void BusChecker::finish(const std::function<void(BusFrame&&)>& emit) {
    if (pending_) {
        emit(resolve(*pending_, nullptr));
        pending_.reset();
    }
}

}  // namespace sensorhost::sim
