// SPDX-License-Identifier: Apache-2.0
// A sensor's register file as a model of the sensor keeps it: where each write lands, what the
// register it lands on does, the registers at power-on, and the frame the registers in effect
// give. The catalog hands out the decoder a sensor's declaration asks for.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "quorlen/sensor/records.h"
#include "sensor_declaration.h"

namespace sensorhost {

// What a register does, as far as when its write takes effect goes.
enum class RegisterGroup {
    kLines,
    kFrameLength,
    kAnalogGain,
    kDigitalGain,
    kShift,
    kWhiteBalance,
    kMode,
    kOther
};
constexpr size_t kRegisterGroupCount = 8;

// What the registers in effect give the frame: host-side values decoded from the codes.
struct DecodedRegisters {
    bool threeExposures = false;
    uint32_t analogCode = 0;
    std::array<uint32_t, 3> digitalCode{};  // A, B, C
    std::array<uint64_t, 3> lines{};        // effective lines (after any shift)
    uint64_t frameLength = 0;
    double analogGain = 1.0;
    std::array<double, 3> digitalGain{{1.0, 1.0, 1.0}};
    std::array<double, 3> whiteBalance{{1.0, 1.0, 1.0}};
    uint32_t lineShift = 0;
    uint32_t frameShift = 0;
};

// Register values by the key a write landed on.
using RegisterFile = std::map<uint32_t, uint32_t>;

class RegisterDecoder {
  public:
    RegisterDecoder(const quorlen::SensorDeclaration& sensor, const SensorRegisterMap& map);
    virtual ~RegisterDecoder() = default;
    // A copy in the same state (the page it is on), for a model copied to try writes on.
    virtual std::unique_ptr<RegisterDecoder> clone() const;

    // The key a write of `value` to `address` lands on, or nothing for a write that steers the
    // writes after it (it takes effect at once).
    virtual std::optional<uint32_t> land(uint32_t address, uint32_t value);
    // The group of the register a write to `address` lands on now.
    virtual RegisterGroup groupOf(uint32_t address) const;
    // The registers at power-on: the frame length given, `lines` exposed, unity gains.
    virtual RegisterFile powerOn(uint32_t frameLength, uint32_t lines) const;
    // The frame the registers give.
    virtual DecodedRegisters decode(const RegisterFile& file) const;

  protected:
    // The key the registers the lists write are read from.
    virtual uint32_t keyOf(uint32_t address) const { return address & 0xFFFF; }
    // The exposure list in effect.
    virtual const quorlen::ListDeclaration* activeList(const RegisterFile& file) const;
    // A row's register, 16 bits of it: the sensor's own or the map's.
    uint32_t addressOf(const quorlen::ListRow& row) const;
    uint32_t read(const RegisterFile& file, uint32_t address) const;
    // A row's value: its register, or its byte pair high byte first.
    uint32_t readRow(const RegisterFile& file, const quorlen::ListRow& row) const;
    // The rows of `list` read back into `s`, and the gains of their codes.
    void readList(const RegisterFile& file, const quorlen::ListDeclaration& list,
                  DecodedRegisters& s) const;
    void readWhiteBalance(const RegisterFile& file, DecodedRegisters& s) const;
    // Whether a write to `address` reaches the register of `row`.
    static bool reaches(uint32_t address, uint32_t rowAddress, const quorlen::ListRow& row);

    const quorlen::SensorDeclaration& sensor_;

  private:
    RegisterGroup searchGroupOf(uint32_t address) const;

    std::array<uint32_t, 5> mapAddresses_;  // by MapRegister
    // groupOf's answers for the addresses asked so far (a sensor's lists write a dozen or so);
    // they depend on the address alone, so a copy may keep them.
    struct KnownGroup {
        uint32_t address;
        RegisterGroup group;
    };
    mutable std::array<KnownGroup, 32> knownGroups_{};
    mutable size_t knownGroupCount_ = 0;
};

// The decoder of a sensor's declaration, for the host's register map.
std::unique_ptr<RegisterDecoder> makeRegisterDecoder(const quorlen::SensorDeclaration& sensor,
                                                     const SensorRegisterMap& map);

// The group of registers a row's role writes.
RegisterGroup groupOfRole(quorlen::Role role);

}  // namespace sensorhost
