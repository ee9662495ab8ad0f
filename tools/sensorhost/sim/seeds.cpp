// SPDX-License-Identifier: Apache-2.0
// Many seeds of one configuration, and the distribution of their phase figures.
#include "sim/seeds.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <thread>

#include "host/io/host_error.h"

namespace sensorhost::sim {

namespace {

// Bounds both the range and the list form of --seeds.
constexpr size_t kMaxSeeds = 100000;

uint64_t seedText(const std::string& text) {
    // Ten digits are enough for 4294967295 and always fit in 64 bits, so std::stoull below cannot
    // overflow and the exact limit can be tested on its result.
    if (text.empty() || text.size() > 10 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        throw HostError(fmt::format("--seeds: \"{}\" is not a seed", clippedText(text)));
    }
    const uint64_t v = std::stoull(text);
    if (v > 0xFFFFFFFFull) {
        throw HostError(fmt::format("--seeds: {} is above 4294967295", v));
    }
    return v;
}

// A phase figure, and how one seed's value of it compares with another's: larger is worse, or
// further from 1 is worse (realised over requested).
struct Metric {
    const char* name;
    // Chooses the ranking in distribution(): when true, 0.7 is worse than 1.2, being 0.3 from 1
    // rather than 0.2.
    bool fromOne;
};
// Each name is the key in the output and, for most, also the key looked up in the phase. One
// nested in an inner object needs its own branch in metricOf, or at() throws for the missing key.
constexpr Metric kMetrics[] = {{"settleFrames", false},
                               {"settleMs", false},
                               {"overshoot", false},
                               {"bandExits", false},
                               {"amplitude", false},
                               {"flickerBanding", false},
                               {"framesWithoutStatistics", false},
                               {"realisedWorst", true},
                               {"awbSettleFrames", false},
                               {"awbError", false}};

// A figure of a phase's object, "" the phase itself: null when the object is.
const Json& within(const Json& phase, const char* object, const char* key) {
    // The result refers into phase, which must outlive it. A null inner object is itself returned,
    // so metricOf sees one kind of "no value" whether the object or the figure is null.
    const Json& o = *object == '\0' ? phase : phase.at(object);
    return o.is_null() ? o : o.at(key);
}

std::optional<double> metricOf(const Json& phase, const Metric& m) {
    const std::string name = m.name;
    const Json& v = name == "realisedWorst"     ? within(phase, "realisedOverRequested", "worst")
                    : name == "awbSettleFrames" ? within(phase, "awb", "settleFrames")
                    : name == "awbError"        ? within(phase, "awb", "error")
                                                : phase.at(m.name);
    if (v.is_null()) {
        return std::nullopt;
    }
    return v.get<double>();
}

// Takes pairs of value and seed by value, as it sorts them. With no values the result is null
// rather than an object of zeros.
Json distribution(std::vector<std::pair<double, uint64_t>> values, bool fromOne) {
    if (values.empty()) {
        return nullptr;
    }
    auto badness = [&](double v) { return fromOne ? std::fabs(v - 1.0) : v; };
    // The sort is by badness and stable, so seeds that tie keep the order of the runs; among
    // equally bad ones worstSeed is therefore the last in that order.
    std::stable_sort(values.begin(), values.end(), [&](const auto& a, const auto& b) {
        return badness(a.first) < badness(b.first);
    });
    const size_t n = values.size();
    std::vector<double> sorted;
    for (const auto& v : values) {
        sorted.push_back(v.first);
    }
    // The median needs the plain numeric order, which differs from badness when fromOne is set:
    // 0.7, 1.1 and 1.2 rank as 1.1, 1.2, 0.7, so the median is 1.1 and the worst 0.7.
    std::sort(sorted.begin(), sorted.end());
    const double median = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2.0;
    // The 95th percentile of badness: the value ranked at 95 % from the best.
    const size_t p95 = std::min(n - 1, static_cast<size_t>(std::ceil(0.95 * n)) - 1);
    return Json::object({{"median", median},
                         {"p95", values[p95].first},
                         {"worst", values.back().first},
                         {"worstSeed", values.back().second},
                         {"runs", n}});
}

}  // namespace

std::vector<uint64_t> parseSeeds(const std::string& text) {
    std::vector<uint64_t> seeds;
    const size_t dots = text.find("..");
    if (dots != std::string::npos) {
        const uint64_t first = seedText(text.substr(0, dots));
        const uint64_t last = seedText(text.substr(dots + 2));
        // The order is tested first so that the unsigned difference cannot wrap. Both ends are
        // included: a difference of 99999 is 100000 seeds, the most allowed.
        if (last < first || last - first >= kMaxSeeds) {
            throw HostError(fmt::format("--seeds: {}..{} is not a range of 1 to {} seeds", first,
                                        last, kMaxSeeds));
        }
        for (uint64_t s = first; s <= last; ++s) {
            seeds.push_back(s);
        }
        return seeds;
    }
    size_t start = 0;
    // Empty text or a trailing comma leads to an empty item, which seedText refuses, so the list
    // returned has at least one seed. Repeated seeds are kept and run again.
    while (true) {
        const size_t comma = text.find(',', start);
        seeds.push_back(
                seedText(text.substr(start, comma == std::string::npos ? comma : comma - start)));
        // Leaving as soon as the limit is passed keeps a very long list from being parsed to its
        // end; the check after the loop then reports it.
        if (comma == std::string::npos || seeds.size() > kMaxSeeds) {
            break;
        }
        start = comma + 1;
    }
    if (seeds.size() > kMaxSeeds) {
        throw HostError(fmt::format("--seeds: more than {} seeds", kMaxSeeds));
    }
    return seeds;
}

std::vector<SeedRun> runSeeds(const std::function<std::unique_ptr<Session>()>& open,
                              const SimOptions& options, const std::vector<uint64_t>& seeds,
                              unsigned jobs, double expectRealised) {
    std::vector<SeedRun> runs(seeds.size());
    std::atomic<size_t> next{0};
    std::mutex failure;
    std::exception_ptr first;
    // Each thread opens one session and reuses it for all the seeds it takes, so open must allow
    // calls from several threads at once.
    auto worker = [&] {
        try {
            std::unique_ptr<Session> session = open();
            // The atomic increment hands each index to one worker. That worker alone writes
            // runs[i], and the vector is not resized, so results need no lock and stand in the
            // order of seeds however the threads interleave.
            for (size_t i = next++; i < seeds.size(); i = next++) {
                SimOptions o = options;
                o.seed = seeds[i];
                const SimRun run = runSimulation(*session, o, [](const FrameLine&) {});
                runs[i].seed = seeds[i];
                runs[i].summary = summaryJson(run, o);
                // A negative expectRealised means that no comparison is wanted.
                if (expectRealised >= 0.0) {
                    runs[i].realisedMismatch = realisedMismatch(run, o, expectRealised);
                }
            }
        } catch (...) {
            // An exception leaving a thread's function would end the process, so the first one is
            // kept for the calling thread. Moving next to the end makes the other workers stop
            // after the seed they are on.
            std::lock_guard<std::mutex> lock(failure);
            if (!first) {
                first = std::current_exception();
            }
            next = seeds.size();
        }
    };
    // At least one thread runs, even for jobs 0 or no seeds, and no more than there are seeds.
    const unsigned n = std::max(1u, std::min<unsigned>(jobs, static_cast<unsigned>(seeds.size())));
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < n; ++t) {
        threads.emplace_back(worker);
    }
    // All threads are joined before first and runs are read, and before anything is rethrown:
    // destroying a thread that is still joinable would terminate the process.
    for (std::thread& t : threads) {
        t.join();
    }
    if (first) {
        std::rethrow_exception(first);
    }
    return runs;
}

Json seedsJson(const std::vector<SeedRun>& runs) {
    Json out = Json::object();
    out["seeds"] = runs.size();
    size_t settled = 0;
    for (const SeedRun& r : runs) {
        settled += r.summary.at("settled").get<bool>() ? 1 : 0;
    }
    out["settled"] = settled;
    Json phases = Json::array();
    // The first run gives the number of phases and their frame ranges for all, so the runs must
    // come from one configuration that differs only in the seed. Without runs the phases array is
    // empty.
    const size_t count = runs.empty() ? 0 : runs.front().summary.at("phases").size();
    for (size_t p = 0; p < count; ++p) {
        const Json& shape = runs.front().summary.at("phases")[p];
        Json states = Json::object();
        Json metrics = Json::object();
        for (const Metric& m : kMetrics) {
            std::vector<std::pair<double, uint64_t>> values;
            for (const SeedRun& r : runs) {
                const Json& phase = r.summary.at("phases")[p];
                // A null figure is left out rather than counted as 0, so "runs" inside a metric
                // can be smaller than "seeds", and a metric that no run has becomes null.
                if (const auto v = metricOf(phase, m)) {
                    values.emplace_back(*v, r.seed);
                }
            }
            metrics[m.name] = distribution(values, m.fromOne);
        }
        for (const SeedRun& r : runs) {
            const std::string state = r.summary.at("phases")[p].at("state").get<std::string>();
            // value() supplies 0 the first time a state appears, so only states that occurred are
            // listed, and their counts add up to the number of runs.
            states[state] = states.value(state, 0) + 1;
        }
        phases.push_back(Json::object({{"firstFrame", shape.at("firstFrame")},
                                       {"lastFrame", shape.at("lastFrame")},
                                       {"states", states},
                                       {"metrics", metrics}}));
    }
    out["phases"] = phases;
    Json mismatches = Json::array();
    for (const SeedRun& r : runs) {
        // Only seeds with a mismatch are listed. runSeeds assigns one only when a comparison was
        // asked for.
        if (!r.realisedMismatch.empty()) {
            mismatches.push_back(
                    Json::object({{"seed", r.seed}, {"mismatch", r.realisedMismatch}}));
        }
    }
    out["realisedMismatches"] = mismatches;
    return out;
}

}  // namespace sensorhost::sim
