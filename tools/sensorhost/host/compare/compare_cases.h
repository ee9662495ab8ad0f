// SPDX-License-Identifier: Apache-2.0
// compare's random cases: seeded inputs for every table function, full of the values that break
// conversions (NaNs with payloads, denormals, code boundaries), written as the runner reads them.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "runner/wire_records.h"

namespace sensorhost::comparison {

using Rng = std::mt19937_64;

// The host's marker in every word a function must not write.
constexpr uint8_t kFill = wire::kSweepFill;
// Synthetic footers per StatsParse task, each then damaged case by case.
constexpr uint32_t kFooterPool = 48;

template <typename T>
void markerFill(T& record) {
    std::memset(static_cast<void*>(&record), kFill, sizeof(T));
}

// A task's seed from the run's seed, the row's name and the task's index.
uint64_t mixSeed(uint64_t seed, const std::string& text, uint64_t index);

// The footers a StatsParse task draws from.
std::vector<std::vector<uint8_t>> footerPool(Rng& rng);

// Appends one random call of `function` to a batch's inputs; `pool` serves StatsParse.
void appendRandomCase(wire::Function function, std::vector<uint8_t>& in, Rng& rng,
                      const std::vector<std::vector<uint8_t>>& pool);

}  // namespace sensorhost::comparison
