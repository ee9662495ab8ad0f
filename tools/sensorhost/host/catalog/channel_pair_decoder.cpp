// SPDX-License-Identifier: Apache-2.0
// Digital gain by colour channel: each digital-gain pair of the list is a channel's, in the order
// the declaration gives; green's mean is the exposure's gain.
#include <array>

#include "host/catalog/decoders.h"

namespace sensorhost {

std::unique_ptr<RegisterDecoder> ChannelPairDecoder::clone() const {
    return std::make_unique<ChannelPairDecoder>(*this);
}

DecodedRegisters ChannelPairDecoder::decode(const RegisterFile& file) const {
    DecodedRegisters s = RegisterDecoder::decode(file);
    const quorlen::ListDeclaration* list = activeList(file);
    if (list == nullptr) {
        return s;
    }
    std::array<double, 3> sum{};  // red, green, blue
    std::array<uint32_t, 3> count{};
    uint32_t pair = 0;
    for (uint32_t r = 0; r < list->rowCount; ++r) {
        const quorlen::ListRow& row = list->rows[r];
        if (row.role != quorlen::Role::kDigitalGainA || pair >= sensor_.digitalChannelCount) {
            continue;
        }
        const size_t channel = static_cast<size_t>(sensor_.digitalChannels[pair++]);
        sum[channel] += quorlen::gainOf(sensor_.digitalCode, readRow(file, row));
        ++count[channel];
    }
    auto mean = [&](quorlen::Channel c) {
        const size_t i = static_cast<size_t>(c);
        return count[i] == 0 ? 0.0 : sum[i] / count[i];
    };
    const double green = mean(quorlen::Channel::kGreen);
    s.digitalGain = {green, 0.0, 0.0};
    s.whiteBalance = {green > 0 ? mean(quorlen::Channel::kRed) / green : 0.0, 1.0,
                      green > 0 ? mean(quorlen::Channel::kBlue) / green : 0.0};
    return s;
}

}  // namespace sensorhost
