// SPDX-License-Identifier: Apache-2.0
// The decoders a sensor's declaration can ask for, each the common reading plus its sensor's
// rule: pages and modes, shifts, or colour-channel pairs.
#pragma once

#include "host/catalog/register_decoder.h"

namespace sensorhost {

// A page register steers every write after it: only the control page holds the registers the
// lists write. The mode register tells whether the three-exposure list is in effect.
class PagedModeDecoder : public RegisterDecoder {
  public:
    PagedModeDecoder(const quorlen::SensorDeclaration& sensor, const SensorRegisterMap& map);
    std::unique_ptr<RegisterDecoder> clone() const override;
    std::optional<uint32_t> land(uint32_t address, uint32_t value) override;
    RegisterGroup groupOf(uint32_t address) const override;
    DecodedRegisters decode(const RegisterFile& file) const override;

  protected:
    uint32_t keyOf(uint32_t address) const override;
    const quorlen::ListDeclaration* activeList(const RegisterFile& file) const override;

  private:
    bool threeExposures(const RegisterFile& file) const;
    uint32_t page_;  // the page the next write lands on
};

// The shift registers halve the line counts and the frame length: each value counts 2^shift
// lines.
class ShiftDecoder : public RegisterDecoder {
  public:
    using RegisterDecoder::RegisterDecoder;
    std::unique_ptr<RegisterDecoder> clone() const override;
    DecodedRegisters decode(const RegisterFile& file) const override;
};

// The digital gain goes to one register pair per colour channel: the exposure's gain is green's
// (the mean of its pairs), the white balance red's and blue's ratios to it.
class ChannelPairDecoder : public RegisterDecoder {
  public:
    using RegisterDecoder::RegisterDecoder;
    std::unique_ptr<RegisterDecoder> clone() const override;
    DecodedRegisters decode(const RegisterFile& file) const override;
};

}  // namespace sensorhost
