// SPDX-License-Identifier: Apache-2.0
// A device's bus trace played back through the modelled sensor and the plug-in: each burst
// decoded into what it sets (mode, lines, frame length, codes, white balance), the plug-in asked
// for the lists it writes for those values, and the two compared write by write; per frame, the
// registers in effect after the model's latencies, as a simulation records them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/bus/bus_bursts.h"
#include "host/io/json_values.h"
#include "host/plugin/session.h"
#include "sim/model.h"

namespace sensorhost::sim {

struct BusCheckOptions {
    ModelDescription model;
    Json map;  // null: the default register map
};

// One frame of the timeline: the burst, what it sets, what is in effect, the verdict.
struct BusFrame {
    Json record;
    bool consistent = true;
    bool anomaly = false;
};

// A register address as the timeline writes it: "0x0202".
std::string hexAddress(uint32_t address);

class BusChecker {
  public:
    BusChecker(Plugin& plugin, BusCheckOptions options);
    ~BusChecker();
    // Bursts in order; each frame's record goes to `emit` once the next burst has been seen
    // (a burst cut by a frame event is completed from the next one's first writes).
    void add(bus::Burst burst, const std::function<void(BusFrame&&)>& emit);
    void finish(const std::function<void(BusFrame&&)>& emit);

    // The sheet's (or the map's) name of a register, "" when neither names it.
    std::string registerName(uint32_t address) const;
    std::string label(uint32_t address) const;
    // The register data width in bytes (the sheet's; word-wide registers elsewhere).
    uint32_t widthOf(uint32_t address) const;
    // Whether a host's list of this sensor may write the register (the sheet or the map names it).
    bool knows(uint32_t address) const;
    // Frames from a write of the register to the frame it takes effect on (1: the next).
    uint32_t latencyOf(uint32_t address) const;

  private:
    // One burst against the plug-in's lists: its writes, what they set, the differences found.
    struct Check {
        std::vector<Write> writes;
        Json problems = Json::array();
        SensorState sets;
        std::vector<Write> missing;  // writes the plug-in's list has and the burst has not
    };

    // The burst decoded onto the model (bus_check.cpp).
    Check checkBurst(const bus::Burst& burst);
    BusFrame resolve(bus::Burst& burst, bus::Burst* next);
    std::optional<Json> joinTorn(bus::Burst& burst, bus::Burst& next, const SensorModel& before,
                                 uint8_t modeBefore, Check& c);
    BusFrame frameRecord(const bus::Burst& burst, const Check& c, uint32_t frame,
                         const std::vector<Write>& applied, Json anomalies) const;
    Json namedWrite(uint32_t address, uint32_t value) const;

    // The plug-in's lists, asked for and compared with the burst (bus_lists.cpp).
    void takeModeSwitch(std::vector<Write>& rest);
    void takeWhiteBalance(Check& c, std::vector<Write>& rest);
    void matchExposure(Check& c, const std::vector<Write>& rest);
    void checkReachable(Check& c);
    bool isWhiteBalance(uint32_t address) const;
    std::vector<Write> expectedExposure(const SensorState& state, bool threeExposures);
    std::optional<std::vector<Write>> expectedModeSwitch(uint8_t mode);
    std::vector<Write> expectedWhiteBalance(const SensorState& state);
    void setPluginMode(uint8_t mode);
    Json difference(const std::vector<Write>& expected, const std::vector<Write>& found,
                    const char* list) const;

    Plugin& plugin_;
    BusCheckOptions o_;
    SensorRegisterMap map_{};
    // What the bursts set (every write at once) and what is in effect (the model's latencies).
    std::unique_ptr<SensorModel> sets_;
    std::unique_ptr<SensorModel> realised_;
    std::optional<bus::Burst> pending_;
    uint8_t pluginMode_ = 0;
    uint8_t decodedMode_ = 0;
    // The sensor's 3HDR mode, as the catalog knows it; -1 for a sensor without one.
    int hdrMode_ = -1;
    std::optional<uint32_t> lastFrame_;
    std::map<std::string, std::vector<Write>> exposureCache_;
    std::map<uint32_t, bool> reachableCodes_;
    // The plug-in's mode-switch lists by mode, and every address its lists write, with its width.
    std::vector<std::optional<std::vector<Write>>> modeLists_;
    std::map<uint32_t, uint32_t> listAddresses_;
    std::map<uint32_t, size_t> widthVotes_;
    std::vector<uint32_t> whiteBalanceAddresses_;
};

}  // namespace sensorhost::sim
