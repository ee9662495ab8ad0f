// SPDX-License-Identifier: Apache-2.0
// One task of the comparison: a sweep range, whose calls run in the runners and come back as a
// digest per block (a block that differs digested again call by call), or a chunk of random
// cases in batches, the next batch drawn while the runners work on this one.
#include <cstring>

#include "host/compare/compare_cases.h"
#include "host/compare/comparer.h"

namespace sensorhost::comparison {

using wire::Function;

std::vector<uint8_t> sweepInputs(const Task& t, Function f, const std::vector<uint32_t>& patterns) {
    std::vector<uint8_t> inputs;
    wire::Writer w(inputs);
    for (uint32_t pattern : patterns) {
        const float value = floatFromBits(pattern);
        if (f == wire::kCalculateExposure) {
            ExposureCalcResult result;
            markerFill(result);
            ExposureCalcRequest request{};
            request.realGain = value;
            request.lineCount = wire::kSweepLines;
            uint8_t* o = w.grow(wire::kCalcInBytes);
            wire::CalcResultWire::toWire(result, o);
            wire::CalcRequestWire::toWire(request, o + wire::kCalcResultBytes);
        } else if (f == wire::kGetSensitivity) {
            SensitivityContext context;
            markerFill(context);
            context.isoOverride = t.parameter;
            w.f32(value);
            wire::SensitivityContextWire::toWire(context, w.grow(wire::kSensitivityContextBytes));
        } else {
            w.u32(kFill);
            w.f32(value);
            w.f32(value);
            w.f32(value);
        }
    }
    return inputs;
}

void Comparer::runSweep(Pair& pair, const Task& t, Outcome& outcome) {
    auto [da, db] = sweepDigests(pair, t, t.first, t.count, kSweepBlockCalls);
    RangeCollector ranges;
    const Function f = t.path == wire::kSweepExposure      ? wire::kCalculateExposure
                       : t.path == wire::kSweepSensitivity ? wire::kGetSensitivity
                                                           : wire::kFillAutoWhiteBalanceSettings;
    const uint32_t blocks = (t.count + kSweepBlockCalls - 1) / kSweepBlockCalls;
    for (uint32_t b = 0; b < blocks; ++b) {
        if (std::memcmp(da.data() + 16 * b, db.data() + 16 * b, 8) == 0) {
            continue;
        }
        // A block that differs: the digests of each of its calls tell which calls differ
        // and whether only in NaN bits; the first few run again as calls, for the fields.
        const uint32_t first = t.first + b * kSweepBlockCalls * t.stride;
        const uint32_t n = std::min(kSweepBlockCalls, t.count - b * kSweepBlockCalls);
        auto [ca, cb] = sweepDigests(pair, t, first, n, 1);
        std::vector<uint32_t> shown;
        for (uint32_t k = 0; k < n; ++k) {
            if (std::memcmp(ca.data() + 16 * k, cb.data() + 16 * k, 8) == 0) {
                continue;
            }
            if (!options_.strictNan &&
                std::memcmp(ca.data() + 16 * k + 8, cb.data() + 16 * k + 8, 8) == 0) {
                ++outcome.nanOnly;
                continue;
            }
            ++outcome.differences;
            ranges.add(t.sampleBase + uint64_t{b} * kSweepBlockCalls + k, first + k * t.stride);
            if (outcome.examples.size() + shown.size() < options_.maxExamples) {
                shown.push_back(first + k * t.stride);
            }
        }
        if (!shown.empty()) {
            // Only the examples are kept from these calls, not their counts.
            Outcome again;
            again.examples = std::move(outcome.examples);
            std::vector<uint8_t> inputs = sweepInputs(t, f, shown);
            diffBatch(pair, t, f, static_cast<uint32_t>(shown.size()), inputs, again);
            outcome.examples = std::move(again.examples);
        }
    }
    outcome.calls = t.count;
    outcome.ranges = std::move(ranges.ranges());
    outcome.unranged = ranges.dropped();
}

// The task's cases in batches; the next batch is drawn while the runners work on this one.
void Comparer::runCases(Pair& pair, const Task& t, Outcome& outcome) {
    Rng rng(t.seed);
    std::vector<std::vector<uint8_t>> pool;
    if (t.function == wire::kStatsParse) {
        pool = footerPool(rng);
    }
    const uint32_t batch = t.function == wire::kStatsParse ? kFooterBatchCalls : kBatchCalls;
    const Function f = t.function;
    uint64_t drawn = 0;
    const auto draw = [&](std::vector<uint8_t>& inputs) {
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(batch, t.cases - drawn));
        inputs.clear();
        for (uint32_t k = 0; k < n; ++k) {
            appendRandomCase(f, inputs, rng, pool);
        }
        drawn += n;
        return n;
    };
    std::vector<uint8_t> inputs;
    std::vector<uint8_t> next;
    uint32_t n = draw(inputs);
    while (n > 0) {
        std::vector<size_t> starts = inputStarts(f, inputs, n);
        const bool quick = f == wire::kStatsParse;
        if (quick) {
            setQuick(inputs, starts, n, true);
        }
        // callBoth's two halves, with the next batch drawn between them.
        sendCalls(pair, f, n, inputs);
        const uint32_t following = drawn < t.cases ? draw(next) : 0;
        auto [ra, rb] = receiveBoth(pair);
        if (quick) {
            setQuick(inputs, starts, n, false);
        }
        judge(pair, t, f, n, inputs, starts, std::move(ra), std::move(rb), outcome);
        outcome.calls += n;
        progress_.done += n;
        inputs.swap(next);
        n = following;
    }
}

}  // namespace sensorhost::comparison
