// SPDX-License-Identifier: Apache-2.0
// compare's runner pair: one request on both sides at once (a side with several runners gives
// each a part), the call frames and sweep requests it sends, and where each call's input and
// answer lie in a batch.
#include <fmt/format.h>

#include <exception>

#include "host/compare/compare_cases.h"
#include "host/compare/compare_report.h"
#include "host/compare/comparer.h"
#include "host/io/host_error.h"

namespace sensorhost::comparison {

using wire::Function;

namespace {

// One request on both sides: `head(plugin, part, parts)` the frame's start for a side's
// part (of `parts`), `body(part, parts)` the bytes after it. Every part goes out before any
// answer is read; a side's answers come back joined in order. `split`: a side with several
// runners gives each a part (the calls are independent of each other).
template <typename Head, typename Body>
Answers exchange(Pair& pair, bool split, const Head& head, const Body& body) {
    std::vector<Plugin*>* sides[2] = {&pair.a, &pair.b};
    size_t parts[2];
    for (int s = 0; s < 2; ++s) {
        parts[s] = split ? sides[s]->size() : 1;
        for (size_t j = 0; j < parts[s]; ++j) {
            Plugin& p = *(*sides[s])[j];
            const std::pair<const uint8_t*, size_t> bytes = body(j, parts[s]);
            p.runner().send(head(p, j, parts[s]), bytes.first, bytes.second);
        }
    }
    std::vector<uint8_t> answers[2];
    std::exception_ptr error;
    for (int s = 0; s < 2; ++s) {
        for (size_t j = 0; j < parts[s]; ++j) {
            try {
                std::vector<uint8_t> part = (*sides[s])[j]->runner().receive();
                if (answers[s].empty()) {
                    answers[s] = std::move(part);
                } else {
                    answers[s].insert(answers[s].end(), part.begin(), part.end());
                }
            } catch (...) {
                if (!error) {
                    error = std::current_exception();
                }
            }
        }
    }
    if (error) {
        std::rethrow_exception(error);
    }
    return {std::move(answers[0]), std::move(answers[1])};
}

}  // namespace

std::vector<uint8_t> callHead(const Plugin& p, Function f, uint32_t count) {
    p.requireSlot(f);
    std::vector<uint8_t> frame;
    wire::Writer w(frame);
    w.u8(wire::kOpCall);
    w.u32(p.handle());
    w.u8(f);
    w.u32(count);
    return frame;
}

Answers callBoth(Pair& pair, Function f, uint32_t count, const std::vector<uint8_t>& inputs,
                 const std::vector<size_t>& starts) {
    const auto range = [count](size_t j, size_t parts) {
        return std::pair<uint32_t, uint32_t>(static_cast<uint32_t>(count * j / parts),
                                             static_cast<uint32_t>(count * (j + 1) / parts));
    };
    const bool split = f != wire::kModeSwitchingSettings && count >= kEmulatedRunners;
    return exchange(
            pair, split,
            [&](const Plugin& p, size_t j, size_t parts) {
                const auto [lo, hi] = range(j, parts);
                return callHead(p, f, hi - lo);
            },
            [&](size_t j, size_t parts) {
                const auto [lo, hi] = range(j, parts);
                return std::pair<const uint8_t*, size_t>(inputs.data() + starts[lo],
                                                         starts[hi] - starts[lo]);
            });
}

Answers sweepDigests(Pair& pair, const Task& t, uint32_t first, uint32_t count, uint32_t block) {
    const uint32_t blocks = (count + block - 1) / block;
    const auto range = [&](size_t j, size_t parts) {
        const auto lo = static_cast<uint32_t>(blocks * j / parts) * block;
        const auto hi = std::min(count, static_cast<uint32_t>(blocks * (j + 1) / parts) * block);
        return std::pair<uint32_t, uint32_t>(lo, hi);
    };
    auto answers = exchange(
            pair, blocks >= kEmulatedRunners,
            [&](const Plugin& p, size_t j, size_t parts) {
                const auto [lo, hi] = range(j, parts);
                std::vector<uint8_t> f;
                wire::Writer w(f);
                w.u8(wire::kOpSweep);
                w.u32(p.handle());
                w.u8(t.path);
                w.s32(t.parameter);
                w.u32(first + lo * t.stride);
                w.u32(t.stride);
                w.u32(hi - lo);
                w.u32(block);
                return f;
            },
            [](size_t, size_t) { return std::pair<const uint8_t*, size_t>(nullptr, 0); });
    const size_t expected = size_t{blocks} * 16;
    if (answers.first.size() != expected || answers.second.size() != expected) {
        throw HostError(t.sensor + ": a runner's sweep answer is malformed");
    }
    return answers;
}

std::vector<size_t> inputStarts(Function f, const std::vector<uint8_t>& inputs, uint32_t count) {
    std::vector<size_t> starts;
    starts.reserve(count + 1);
    for (size_t in = 0; starts.size() < count;) {
        starts.push_back(in);
        in += inputLength(f, inputs.data() + in, inputs.size() - in);
    }
    starts.push_back(inputs.size());
    return starts;
}

std::vector<size_t> answerStarts(const std::string& sensor, Function f,
                                 const std::vector<uint8_t>& r, uint32_t calls) {
    std::vector<size_t> at;
    at.reserve(calls + 1);
    size_t i = 0;
    for (uint32_t k = 0; k < calls; ++k) {
        at.push_back(i);
        const size_t l = answerLength(f, r.data() + i, r.size() - i);
        if (l == 0) {
            throw HostError(
                    fmt::format("{}: a runner's {} answer is malformed", sensor, functionName(f)));
        }
        i += l;
    }
    at.push_back(i);
    return at;
}

void setQuick(std::vector<uint8_t>& inputs, const std::vector<size_t>& starts, uint32_t count,
              bool on) {
    for (uint32_t k = 0; k < count; ++k) {
        const size_t at = starts[k] + kStatsFlagsOffset;
        if (at + 4 > starts[k + 1]) {
            continue;
        }
        const uint32_t flags = wire::Reader::load32(inputs.data() + at);
        if ((flags & wire::kStatsDigest) != 0) {
            wire::store32(inputs.data() + at,
                          on ? flags | wire::kStatsQuickDigest : flags & ~wire::kStatsQuickDigest);
        }
    }
}

void setMode(Pair& pair, uint8_t mode) {
    ModeSwitchRequest request;
    markerFill(request);
    request.requestedSensorMode = mode;
    RegisterSettingList list;
    markerFill(list);
    for (std::vector<Plugin*>* side : {&pair.a, &pair.b}) {
        for (Plugin* p : *side) {
            p->modeSwitchingSettings(list, request);
        }
    }
}

}  // namespace sensorhost::comparison
