// SPDX-License-Identifier: Apache-2.0
// Shifted line counts and frame length: the value in a register pair times 2^shift, the shift
// read from the list's shift registers (the first of each role).
#include <algorithm>

#include "host/catalog/decoders.h"

namespace sensorhost {

namespace {

constexpr uint32_t kLargestShift = 31;  // a wider shift register value counts as 31 halvings

}  // namespace

std::unique_ptr<RegisterDecoder> ShiftDecoder::clone() const {
    return std::make_unique<ShiftDecoder>(*this);
}

DecodedRegisters ShiftDecoder::decode(const RegisterFile& file) const {
    DecodedRegisters s = RegisterDecoder::decode(file);
    const quorlen::ListDeclaration* list = activeList(file);
    if (list == nullptr) {
        return s;
    }
    bool haveFrameShift = false;
    bool haveLineShift = false;
    for (uint32_t r = 0; r < list->rowCount; ++r) {
        const quorlen::ListRow& row = list->rows[r];
        if (row.role == quorlen::Role::kFrameLengthShift && !haveFrameShift) {
            s.frameShift = std::min(readRow(file, row), kLargestShift);
            haveFrameShift = true;
        } else if (row.role == quorlen::Role::kLineCountShift && !haveLineShift) {
            s.lineShift = std::min(readRow(file, row), kLargestShift);
            haveLineShift = true;
        }
    }
    s.frameLength <<= s.frameShift;
    for (uint64_t& lines : s.lines) {
        lines <<= s.lineShift;
    }
    return s;
}

}  // namespace sensorhost
