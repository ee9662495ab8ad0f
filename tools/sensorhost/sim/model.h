// SPDX-License-Identifier: Apache-2.0
// The modelled sensor: its description (timing, register latencies, pixel response, thumbnail
// geometry), built in from the sensor's declaration and replaceable from JSON; the register file
// that the writes of the plug-ins' lists reach, each group of registers taking effect after its
// latency; and the frame those registers give, decoded by the sensor's decoder from the catalog.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/catalog/register_decoder.h"
#include "host/io/json_values.h"
#include "quorlen/sensor/records.h"

namespace sensorhost::sim {

// What a register does, as far as when its write takes effect goes.
using Group = RegisterGroup;
constexpr size_t kGroupCount = kRegisterGroupCount;
const char* groupName(Group group);

struct ModelDescription {
    std::string sensor;
    double lineTimeUs = 10.0;
    // The frame length of the mode's frame rate, and the limits of the frame-length register.
    uint32_t frameLength = 3300;
    uint32_t minFrameLength = 100;
    uint32_t maxFrameLength = 65535;
    // Lines of the frame beyond the longest exposure.
    uint32_t frameMargin = 4;
    // Frames after the write that a group takes effect on: 1 is the next frame.
    std::array<uint32_t, kGroupCount> latency{{2, 2, 1, 1, 2, 1, 1, 1}};
    // Electrons per unit of scene light per microsecond, the full well, read noise (electrons),
    // black level (DN) and output bits.
    double signalPerUs = 0.25;
    double fullWell = 10000.0;
    double readNoise = 3.0;
    uint32_t blackLevel = 64;
    uint32_t bits = 12;
    // True: analog gain, then the converter's clip, then digital gain; false: digital first.
    bool analogFirst = true;
    // Relative response of the red, green and blue pixels.
    std::array<double, 3> channelResponse{{0.62, 1.0, 0.78}};
    // Pixels averaged into one thumbnail sample (noise falls with their square root).
    uint32_t pixelsPerSample = 256;
    // Sensor lines from the frame's first thumbnail row to its last (rolling shutter).
    uint32_t activeLines = 3000;
    uint32_t thumbWidth = 64;
    uint32_t thumbHeight = 48;
    uint32_t thumbPlanes = 4;
    // Sensitivity of unity gain on the ISO scale.
    double baseIso = 100.0;
};

// The built-in description of a known sensor (its declaration's model); throws HostError for
// another name.
ModelDescription builtinModel(const std::string& sensor);
// The built-in description with the fields of `json` replacing its own (same keys as modelJson).
ModelDescription modelFromJson(const std::string& sensor, const Json& json,
                               const std::string& where);
Json modelJson(const ModelDescription& model);

// One register write as it reaches the sensor.
struct Write {
    uint32_t address = 0;
    uint32_t value = 0;
    uint32_t dataSize = 2;
};

// What the registers in effect give the frame: host-side values decoded from the codes.
using SensorState = DecodedRegisters;

// The register file and its pending writes.
class SensorModel {
  public:
    SensorModel(ModelDescription description, const SensorRegisterMap& map);
    // A copy takes the register file, the pending writes and the decoder's state with it.
    SensorModel(const SensorModel& other);
    SensorModel& operator=(const SensorModel& other);
    SensorModel(SensorModel&&) = default;
    SensorModel& operator=(SensorModel&&) = default;
    ~SensorModel() = default;
    const ModelDescription& description() const { return d_; }

    // Writes handed over before frame `frame` starts; each takes effect from frame
    // frame + latency - 1 of its group, `extraLatency` added to the exposure groups.
    void write(const RegisterSettingList& list, uint32_t frame, uint32_t extraLatency);
    // Applies the writes due for `frame` (in the order they were written) and returns them.
    std::vector<Write> advanceTo(uint32_t frame);
    SensorState state() const;
    Group groupOf(uint32_t address) const;
    // The sheet's name of an address, or the map's role of it ("coarse_integration_time_hi");
    // worked out once per address.
    const std::string& registerLabel(uint32_t address) const;

  private:
    std::string labelOf(uint32_t address) const;
    struct Pending {
        uint32_t frame;
        uint64_t order;
        Write write;
    };
    ModelDescription d_;
    uint32_t frameLengthAddr_, linesAddr_, gainAddr_, digitalAddr_;
    bool pairs_;  // the map's registers are byte pairs
    std::unique_ptr<RegisterDecoder> decoder_;
    RegisterFile registers_;  // by the key each write landed on
    std::vector<Pending> pending_;
    uint64_t order_ = 0;
    mutable std::map<uint32_t, std::string> labels_;
};

}  // namespace sensorhost::sim
