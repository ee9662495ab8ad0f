// SPDX-License-Identifier: Apache-2.0
// A task on a pair of runners: sweeps digested per block in the runners, a block that differs
// digested call by call and its first calls run again for their fields; random cases in batches.
#include "host/compare/compare_pair.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <exception>

#include "host/compare/compare_cases.h"
#include "host/compare/compare_report.h"
#include "host/io/host_error.h"
#include "host/trace/trace.h"

namespace sensorhost::comparison {

namespace {

using wire::Function;

constexpr uint32_t kSweepBlockCalls = 4096;
constexpr uint32_t kBatchCalls = 2048;
constexpr uint32_t kFooterBatchCalls = 128;

std::vector<uint8_t> callFrame(const Plugin& p, Function f, uint32_t count,
                               const std::vector<uint8_t>& inputs) {
    p.requireSlot(f);
    std::vector<uint8_t> frame;
    frame.reserve(10 + inputs.size());
    wire::Writer w(frame);
    w.u8(wire::kOpCall);
    w.u32(p.handle());
    w.u8(f);
    w.u32(count);
    w.bytes(inputs.data(), inputs.size());
    return frame;
}

// The calls of a sweep's patterns, as the runner's own sweep makes them.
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

}  // namespace

void prepareSession(Session& session, const CompareSide& side) {
    for (const auto& [key, value] : side.properties) {
        session.setProperty(key, value);
    }
    if (!side.deviceRoot.empty()) {
        session.setDeviceRoot(side.deviceRoot);
    }
}

TaskResult RunnerPair::run(const Task& t) {
    if (t.mode >= 0) {
        setMode(static_cast<uint8_t>(t.mode));
    }
    TaskResult result;
    if (t.sweep) {
        runSweep(t, result);
    } else {
        runCases(t, result);
    }
    return result;
}

void RunnerPair::setMode(uint8_t mode) {
    ModeSwitchRequest request;
    markerFill(request);
    request.requestedSensorMode = mode;
    RegisterSettingList list;
    markerFill(list);
    a_->modeSwitchingSettings(list, request);
    b_->modeSwitchingSettings(list, request);
}

std::pair<std::vector<uint8_t>, std::vector<uint8_t>> RunnerPair::both(
        const std::vector<uint8_t>& fa, const std::vector<uint8_t>& fb) {
    a_->runner().send(fa);
    b_->runner().send(fb);
    std::vector<uint8_t> ra;
    std::exception_ptr error;
    try {
        ra = a_->runner().receive();
    } catch (...) {
        error = std::current_exception();
    }
    std::vector<uint8_t> rb = b_->runner().receive();
    if (error) {
        std::rethrow_exception(error);
    }
    return {std::move(ra), std::move(rb)};
}

void RunnerPair::diffBatch(const Task& t, Function f, uint32_t count,
                           const std::vector<uint8_t>& inputs, uint64_t& differences,
                           Json& examples, uint64_t& nanOnly) {
    auto [ra, rb] = both(callFrame(*a_, f, count, inputs), callFrame(*b_, f, count, inputs));
    size_t ia = 0;
    size_t ib = 0;
    size_t in = 0;
    for (uint32_t k = 0; k < count; ++k) {
        const size_t la = answerLength(f, ra.data() + ia, ra.size() - ia);
        const size_t lb = answerLength(f, rb.data() + ib, rb.size() - ib);
        const size_t li = inputLength(f, inputs.data() + in, inputs.size() - in);
        if (la == 0 || lb == 0) {
            throw HostError(fmt::format("{}: a runner's {} answer is malformed", t.sensor,
                                        functionName(f)));
        }
        if (la != lb || std::memcmp(ra.data() + ia, rb.data() + ib, la) != 0) {
            if (!options_.strictNan && la == lb &&
                onlyNanWords(ra.data() + ia, rb.data() + ib, la)) {
                ++nanOnly;
            } else {
                ++differences;
                // Only the calls that are shown are decoded.
                if (examples.size() < options_.maxExamples) {
                    bool onlyNans = false;
                    Json fields =
                            differingFields(f, ra.data() + ia, la, rb.data() + ib, lb,
                                            sensorOfPath(t.sensor), !options_.strictNan, onlyNans);
                    examples.push_back({{"input", describeInput(f, inputs.data() + in, li)},
                                        {"fields", std::move(fields)}});
                }
            }
        }
        ia += la;
        ib += lb;
        in += li;
    }
}

std::pair<std::vector<uint8_t>, std::vector<uint8_t>> RunnerPair::sweepDigests(const Task& t,
                                                                               uint32_t first,
                                                                               uint32_t count,
                                                                               uint32_t block) {
    const auto frame = [&](const Plugin& p) {
        std::vector<uint8_t> f;
        wire::Writer w(f);
        w.u8(wire::kOpSweep);
        w.u32(p.handle());
        w.u8(t.path);
        w.s32(t.parameter);
        w.u32(first);
        w.u32(t.stride);
        w.u32(count);
        w.u32(block);
        return f;
    };
    auto answers = both(frame(*a_), frame(*b_));
    const size_t expected = size_t{(count + block - 1) / block} * 16;
    if (answers.first.size() != expected || answers.second.size() != expected) {
        throw HostError(t.sensor + ": a runner's sweep answer is malformed");
    }
    return answers;
}

void RunnerPair::runSweep(const Task& t, TaskResult& result) {
    auto [da, db] = sweepDigests(t, t.first, t.count, kSweepBlockCalls);
    const Function f = t.path == wire::kSweepExposure      ? wire::kCalculateExposure
                       : t.path == wire::kSweepSensitivity ? wire::kGetSensitivity
                                                           : wire::kFillAutoWhiteBalanceSettings;
    const uint32_t blocks = (t.count + kSweepBlockCalls - 1) / kSweepBlockCalls;
    for (uint32_t b = 0; b < blocks; ++b) {
        if (std::memcmp(da.data() + 16 * b, db.data() + 16 * b, 8) == 0) {
            continue;
        }
        // A block that differs: the digests of each of its calls tell which calls differ and
        // whether only in NaN bits; the first few run again as calls, for the fields.
        const uint32_t first = t.first + b * kSweepBlockCalls * t.stride;
        const uint32_t n = std::min(kSweepBlockCalls, t.count - b * kSweepBlockCalls);
        auto [ca, cb] = sweepDigests(t, first, n, 1);
        std::vector<uint32_t> shown;
        for (uint32_t k = 0; k < n; ++k) {
            if (std::memcmp(ca.data() + 16 * k, cb.data() + 16 * k, 8) == 0) {
                continue;
            }
            if (!options_.strictNan &&
                std::memcmp(ca.data() + 16 * k + 8, cb.data() + 16 * k + 8, 8) == 0) {
                ++result.nanOnly;
                continue;
            }
            ++result.differences;
            result.ranges.add(t.sampleBase + uint64_t{b} * kSweepBlockCalls + k,
                              first + k * t.stride);
            if (result.examples.size() + shown.size() < options_.maxExamples) {
                shown.push_back(first + k * t.stride);
            }
        }
        if (!shown.empty()) {
            uint64_t ignored = 0;
            uint64_t ignoredNans = 0;
            diffBatch(t, f, static_cast<uint32_t>(shown.size()), sweepInputs(t, f, shown), ignored,
                      result.examples, ignoredNans);
        }
    }
    progress_.done += t.count;
    result.calls = t.count;
    result.swept = true;
}

void RunnerPair::runCases(const Task& t, TaskResult& result) {
    Rng rng(t.seed);
    std::vector<std::vector<uint8_t>> pool;
    if (t.function == wire::kStatsParse) {
        pool = footerPool(rng);
    }
    const uint32_t batch = t.function == wire::kStatsParse ? kFooterBatchCalls : kBatchCalls;
    for (uint64_t done = 0; done < t.cases;) {
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(batch, t.cases - done));
        std::vector<uint8_t> inputs;
        for (uint32_t k = 0; k < n; ++k) {
            appendRandomCase(t.function, inputs, rng, pool);
        }
        diffBatch(t, t.function, n, inputs, result.differences, result.examples, result.nanOnly);
        done += n;
        progress_.done += n;
    }
    result.calls = t.cases;
}

}  // namespace sensorhost::comparison
