// SPDX-License-Identifier: Apache-2.0
// One closed-loop configuration run once per noise seed, several runs at a time, each with a
// session (and runner) of its own; the spread of every phase figure over the seeds, so that a
// tuning change is judged on its distribution rather than on one run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/io/json_values.h"
#include "host/plugin/session.h"
#include "sim/simulation.h"

namespace sensorhost::sim {

// "1..100" (both ends included) or "1,5,9"; at most 100000 seeds, each below 2^32.
std::vector<uint64_t> parseSeeds(const std::string& text);

struct SeedRun {
    uint64_t seed = 0;
    Json summary;  // summaryJson of the run
    std::string realisedMismatch;
};

// Runs `options` for each seed, `jobs` at a time; `open` makes each run's session. The runs in
// seed order. `expectRealised` < 0: no realised check.
std::vector<SeedRun> runSeeds(const std::function<std::unique_ptr<Session>()>& open,
                              const SimOptions& options, const std::vector<uint64_t>& seeds,
                              unsigned jobs, double expectRealised);

// {"seeds", "settled", "phases": [{"firstFrame", "lastFrame", "states": {STATE: n},
// "metrics": {NAME: {"median", "p95", "worst", "worstSeed", "runs"}}}]}.
Json seedsJson(const std::vector<SeedRun>& runs);

}  // namespace sensorhost::sim
