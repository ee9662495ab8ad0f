// SPDX-License-Identifier: Apache-2.0
// compare's runner pair: one request on both sides at once (both runners work on it at the same
// time), the call frames and sweep requests it sends, and where each call's input and answer lie
// in a batch.
#include <fmt/format.h>

#include <exception>

#include "host/compare/compare_cases.h"
#include "host/compare/compare_report.h"
#include "host/compare/comparer.h"
#include "host/io/host_error.h"

namespace sensorhost::comparison {

using wire::Function;

// The frame is built per side because each plug-in has its own handle. A slot the plug-in lacks is
// refused before any bytes are written.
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

// Both requests go out before an answer is read, so the runners work in parallel; each send must
// be matched by one receiveBoth.
void sendCalls(Pair& pair, Function f, uint32_t count, const std::vector<uint8_t>& inputs) {
    for (Plugin* p : {pair.a, pair.b}) {
        p->runner().send(callHead(*p, f, count), inputs.data(), inputs.size());
    }
}

Answers receiveBoth(Pair& pair) {
    std::vector<uint8_t> answers[2];
    std::exception_ptr error;
    Plugin* sides[2] = {pair.a, pair.b};
    for (int s = 0; s < 2; ++s) {
        try {
            // The second side is read even when the first has failed; otherwise its answer would
            // stay queued and be taken for the reply to the next request.
            answers[s] = sides[s]->runner().receive();
        } catch (...) {
            // Only the first failure is kept, and it is thrown again once both sides have been
            // read.
            if (!error) {
                error = std::current_exception();
            }
        }
    }
    if (error) {
        std::rethrow_exception(error);
    }
    return {std::move(answers[0]), std::move(answers[1])};
}

Answers callBoth(Pair& pair, Function f, uint32_t count, const std::vector<uint8_t>& inputs) {
    sendCalls(pair, f, count, inputs);
    return receiveBoth(pair);
}

Answers sweepDigests(Pair& pair, const Task& t, uint32_t first, uint32_t count, uint32_t block) {
    // Rounds up so that a short last block counts: 1000 calls in blocks of 256 give 4 blocks, the
    // last with 232 calls. The block size must not be zero.
    const uint32_t blocks = (count + block - 1) / block;
    for (Plugin* p : {pair.a, pair.b}) {
        std::vector<uint8_t> frame;
        wire::Writer w(frame);
        w.u8(wire::kOpSweep);
        w.u32(p->handle());
        w.u8(t.path);
        w.s32(t.parameter);
        w.u32(first);
        w.u32(t.stride);
        w.u32(count);
        w.u32(block);
        p->runner().send(frame);
    }
    auto answers = receiveBoth(pair);
    // Each block answers with 16 bytes, so 4 blocks make 64. Checking the size here lets a caller
    // index the digests by block.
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
    // The extra entry closes the last call, so call k spans starts[k] to starts[k + 1] without a
    // special case.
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
        // A length of zero marks an answer that cannot be measured; going on would place every
        // later call at the wrong offset.
        if (l == 0) {
            throw HostError(
                    fmt::format("{}: a runner's {} answer is malformed", sensor, functionName(f)));
        }
        i += l;
    }
    at.push_back(i);
    return at;
}

// Edits the flags in place. diffBatch switches the bit on for the first run and off again after
// it, so the inputs that judge copies for the second run ask for full digests.
void setQuick(std::vector<uint8_t>& inputs, const std::vector<size_t>& starts, uint32_t count,
              bool on) {
    for (uint32_t k = 0; k < count; ++k) {
        const size_t at = starts[k] + kStatsFlagsOffset;
        // An input too short to hold the flags word is skipped, so the write cannot spill into the
        // next call.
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
    // The list only receives the settings; it is dropped afterwards and not compared.
    RegisterSettingList list;
    markerFill(list);
    for (Plugin* p : {pair.a, pair.b}) {
        p->modeSwitchingSettings(list, request);
    }
}

}  // namespace sensorhost::comparison
