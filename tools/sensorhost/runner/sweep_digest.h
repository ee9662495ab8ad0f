// SPDX-License-Identifier: Apache-2.0
// A sweep's calls digested in the runner: two 32-bit lanes over each answer's words, `exact` as
// they are and `plain` with every NaN float in one pattern, so that only a digest per block
// crosses the pipe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "quorlen/sensor/api_table.h"

namespace sensorhost::wire {

// FNV-1a and a multiplicative lane: a 32-bit ARM core makes them with one multiply each per word.
struct SweepDigest {
    uint32_t lane0 = 2166136261u;
    uint32_t lane1 = 0x9E3779B9u;
    void mix(const void* data, size_t size) {
        const auto* p = static_cast<const uint8_t*>(data);
        for (size_t k = 0; k + 4 <= size; k += 4) {
            uint32_t word;
            std::memcpy(&word, p + k, sizeof(word));
            lane0 = (lane0 ^ word) * 16777619u;
            lane1 = (lane1 + word) * 2654435761u;
        }
    }
    uint64_t value() const { return (uint64_t{lane1} << 32) | lane0; }
};

// The list up to its last entry that is not all fill: the rest is known to the host.
uint32_t listBytesToSend(const uint8_t* list, uint8_t fill);

// One sweep call of each path on `value`, into both digests.
void digestExposureCall(CalculateExposureFn calc, float value, SweepDigest& exact,
                        SweepDigest& plain);
void digestSensitivityCall(GetSensitivityFn iso, float value, SensitivityContext& context,
                           SweepDigest& exact, SweepDigest& plain);
// `list` is all fill before the call, and again after it.
void digestWhiteBalanceCall(FillAutoWhiteBalanceSettingsFn wb, float value,
                            RegisterSettingList& list, SweepDigest& exact, SweepDigest& plain);

}  // namespace sensorhost::wire
