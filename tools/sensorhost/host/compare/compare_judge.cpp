// SPDX-License-Identifier: Apache-2.0
// compare's judgement of a batch: the answers of both sides call by call, only the calls whose
// answers differ in some byte decoded, and of those only the few a report shows.
#include <cstring>

#include "host/catalog/catalog.h"
#include "host/compare/compare_report.h"
#include "host/compare/comparer.h"

namespace sensorhost::comparison {

using wire::Function;

// Runs a batch on both sides and diffs it call by call. StatsParse's buffers come back as
// quick fingerprints first; only the calls whose answers differ run again with FNV-1a and
// the changed-byte counts that a report shows, and are judged on those.
void Comparer::diffBatch(Pair& pair, const Task& t, Function f, uint32_t count,
                         std::vector<uint8_t>& inputs, Outcome& outcome) {
    const std::vector<size_t> starts = inputStarts(f, inputs, count);
    const bool quick = f == wire::kStatsParse;
    if (quick) {
        setQuick(inputs, starts, count, true);
    }
    auto [ra, rb] = callBoth(pair, f, count, inputs);
    if (quick) {
        setQuick(inputs, starts, count, false);
    }
    judge(pair, t, f, count, inputs, starts, std::move(ra), std::move(rb), outcome);
}

// Diffs the answers of a batch call by call (with StatsParse, after running the calls whose
// quick answers differ again).
void Comparer::judge(Pair& pair, const Task& t, Function f, uint32_t count,
                     const std::vector<uint8_t>& inputs, const std::vector<size_t>& starts,
                     std::vector<uint8_t> ra, std::vector<uint8_t> rb, Outcome& outcome) {
    std::vector<size_t> aa = answerStarts(t.sensor, f, ra, count);
    std::vector<size_t> ab = answerStarts(t.sensor, f, rb, count);
    const auto same = [&](uint32_t k) {
        const size_t l = aa[k + 1] - aa[k];
        return l == ab[k + 1] - ab[k] && std::memcmp(ra.data() + aa[k], rb.data() + ab[k], l) == 0;
    };
    std::vector<uint32_t> calls;  // the calls judged, by index in the batch
    if (f == wire::kStatsParse) {
        std::vector<uint8_t> retry;
        for (uint32_t k = 0; k < count; ++k) {
            if (!same(k)) {
                calls.push_back(k);
                retry.insert(retry.end(), inputs.begin() + static_cast<ptrdiff_t>(starts[k]),
                             inputs.begin() + static_cast<ptrdiff_t>(starts[k + 1]));
            }
        }
        if (calls.empty()) {
            return;
        }
        const auto n = static_cast<uint32_t>(calls.size());
        auto full = callBoth(pair, f, n, retry);
        ra = std::move(full.first);
        rb = std::move(full.second);
        aa = answerStarts(t.sensor, f, ra, n);
        ab = answerStarts(t.sensor, f, rb, n);
    } else {
        for (uint32_t k = 0; k < count; ++k) {
            calls.push_back(k);
        }
    }
    for (uint32_t j = 0; j < calls.size(); ++j) {
        if (same(j)) {
            continue;
        }
        const uint32_t k = calls[j];
        const uint8_t* pa = ra.data() + aa[j];
        const uint8_t* pb = rb.data() + ab[j];
        const size_t la = aa[j + 1] - aa[j];
        const size_t lb = ab[j + 1] - ab[j];
        if (!options_.strictNan && la == lb && onlyNanWords(pa, pb, la)) {
            ++outcome.nanOnly;
            continue;
        }
        ++outcome.differences;
        // Only the calls that are shown are decoded.
        if (outcome.examples.size() < options_.maxExamples) {
            bool onlyNans = false;
            Json fields = differingFields(f, pa, la, pb, lb, sensorOfPath(t.sensor),
                                          !options_.strictNan, onlyNans);
            outcome.examples.push_back({{"input", describeInput(f, inputs.data() + starts[k],
                                                                starts[k + 1] - starts[k])},
                                        {"fields", std::move(fields)}});
        }
    }
}

}  // namespace sensorhost::comparison
