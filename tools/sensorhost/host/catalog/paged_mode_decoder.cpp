// SPDX-License-Identifier: Apache-2.0
// A paged register file: writes land on the page the page register last selected, and the mode
// register picks the exposure list whose registers the frame reads.
#include "host/catalog/decoders.h"

namespace sensorhost {

namespace {

constexpr uint32_t kPageShift = 16;

}  // namespace

PagedModeDecoder::PagedModeDecoder(const quorlen::SensorDeclaration& sensor,
                                   const SensorRegisterMap& map)
    : RegisterDecoder(sensor, map), page_(sensor.page.controlPage) {}

std::optional<uint32_t> PagedModeDecoder::land(uint32_t address, uint32_t value) {
    if (address == sensor_.page.address) {
        // The page register takes effect at once: it steers the writes that follow.
        page_ = value;
        return std::nullopt;
    }
    return (page_ << kPageShift) | (address & 0xFFFF);
}

RegisterGroup PagedModeDecoder::groupOf(uint32_t address) const {
    return page_ == sensor_.page.controlPage ? RegisterDecoder::groupOf(address)
                                             : RegisterGroup::kOther;
}

uint32_t PagedModeDecoder::keyOf(uint32_t address) const {
    return (sensor_.page.controlPage << kPageShift) | (address & 0xFFFF);
}

bool PagedModeDecoder::threeExposures(const RegisterFile& file) const {
    return sensor_.mode.address != 0 && read(file, sensor_.mode.address) == sensor_.mode.value3Hdr;
}

const quorlen::ListDeclaration* PagedModeDecoder::activeList(const RegisterFile& file) const {
    const quorlen::ListKind kind =
            threeExposures(file) ? quorlen::ListKind::kExposure3Hdr : quorlen::ListKind::kExposure;
    for (uint32_t l = 0; l < sensor_.listCount; ++l) {
        if (sensor_.lists[l].kind == kind) {
            return &sensor_.lists[l];
        }
    }
    return nullptr;
}

std::unique_ptr<RegisterDecoder> PagedModeDecoder::clone() const {
    return std::make_unique<PagedModeDecoder>(*this);
}

DecodedRegisters PagedModeDecoder::decode(const RegisterFile& file) const {
    DecodedRegisters s = RegisterDecoder::decode(file);
    s.threeExposures = threeExposures(file);
    return s;
}

}  // namespace sensorhost
