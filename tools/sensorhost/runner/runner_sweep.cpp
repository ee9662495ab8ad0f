// SPDX-License-Identifier: Apache-2.0
// The runner's sweep: one single-float path over a range of bit patterns, the calls made here,
// and only a digest per block of calls (exact, and with every NaN float in one pattern) crossing
// the pipe.
#include <cstring>

#include "runner/runner.h"

namespace sensorhost::wire {

namespace {

// Two 32-bit lanes (FNV-1a and a multiplicative one) over the answers' words: a 32-bit ARM
// core makes them with one multiply each per word.
struct Digest {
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

// `plain` sees the same words as `exact` until a call has a NaN to make plain: until then it is
// `exact` itself (`split` false), and only from that call on is it mixed on its own.
struct BlockDigests {
    Digest exact;
    Digest plain;
    bool split = false;
};

// One CalculateExposure of the sweep into the block's digests.
// `filled` is the result all fill, copied in place of a fill per call (a copy of a fixed size the
// compiler makes inline).
inline void mixExposure(CalculateExposureFn calc, const ExposureCalcResult& filled, float value,
                        BlockDigests& d) {
    ExposureCalcResult result;
    std::memcpy(static_cast<void*>(&result), &filled, sizeof(result));
    ExposureCalcRequest request{};
    request.realGain = value;
    request.lineCount = kSweepLines;
    const int returned = calc(&result, &request);
    // The answer's words in order; the float words of both records: result +0 .. +48 even
    // words, request +0, +8, +16.
    uint32_t words[1 + (kCalcResultBytes + kCalcRequestBytes) / 4];
    std::memcpy(words, &returned, 4);
    std::memcpy(words + 1, &result, kCalcResultBytes);
    std::memcpy(words + 1 + kCalcResultBytes / 4, &request, kCalcRequestBytes);
    const Digest before = d.exact;
    d.exact.mix(words, sizeof(words));
    constexpr uint32_t kFloatWords[] = {0, 2, 4, 6, 8, 10, 12, 16, 18, 20};
    bool nan = false;
    for (uint32_t i : kFloatWords) {
        uint32_t& word = words[1 + i];
        if ((word & 0x7F800000u) == 0x7F800000u && (word & 0x7FFFFFu) != 0) {
            word = 0x7FC00000u;
            nan = true;
        }
    }
    if (nan && !d.split) {
        d.plain = before;
        d.split = true;
    }
    if (d.split) {
        d.plain.mix(words, sizeof(words));
    }
}

}  // namespace

// The path's function; the others stay null.
struct Runner::SweepFns {
    CalculateExposureFn calc = nullptr;
    GetSensitivityFn iso = nullptr;
    FillAutoWhiteBalanceSettingsFn wb = nullptr;
};

void Runner::sweep(Reader& r, Writer& w) {
    const uint32_t handle = r.u32();
    const uint8_t path = r.u8();
    const int32_t parameter = r.s32();
    const uint32_t first = r.u32();
    const uint32_t stride = r.u32();
    const uint32_t count = r.u32();
    const uint32_t blockCalls = r.u32();
    expectDone(r);
    if (handle >= libraries_.size() || stride == 0 || blockCalls == 0) {
        throw RequestError{"malformed sweep"};
    }
    // In 64 bits: count + blockCalls - 1 wraps in 32 for the largest counts.
    if (count > kMaxSweepCalls ||
        (uint64_t{count} + blockCalls - 1) / blockCalls > kMaxSweepBlocks) {
        throw RequestError{"malformed sweep: more than " + std::to_string(kMaxSweepCalls) +
                           " calls or " + std::to_string(kMaxSweepBlocks) + " blocks"};
    }
    const SensorLibraryApiTable& t = *libraries_[handle]->table();
    SweepFns fns;
    if (path == kSweepExposure) {
        fns.calc = requireSlot(t.calculateExposure, "CalculateExposure");
    } else if (path == kSweepSensitivity) {
        fns.iso = requireSlot(t.getSensitivity, "GetSensitivity");
    } else if (path == kSweepWhiteBalance) {
        fns.wb = requireSlot(t.fillAutoWhiteBalanceSettings, "FillAutoWhiteBalanceSettings");
    } else {
        throw RequestError{"malformed sweep: unknown path"};
    }
    SensitivityContext context;
    std::memset(&context, kSweepFill, sizeof(context));
    context.isoOverride = parameter;
    fillList(kSweepFill);
    std::memset(static_cast<void*>(&sweepResult_), kSweepFill, sizeof(sweepResult_));
    uint32_t pattern = first;
    for (uint32_t done = 0; done < count;) {
        const uint32_t n = count - done < blockCalls ? count - done : blockCalls;
        sweepBlock(fns, context, pattern, stride, n, w);
        pattern += n * stride;
        done += n;
    }
}

// The `n` calls of one block from `first`, and the block's two digests.
void Runner::sweepBlock(const SweepFns& fns, SensitivityContext& context, uint32_t first,
                        uint32_t stride, uint32_t n, Writer& w) {
    BlockDigests d;
    uint32_t pattern = first;
    for (uint32_t k = 0; k < n; ++k, pattern += stride) {
        float value;
        std::memcpy(&value, &pattern, sizeof(value));
        if (fns.calc != nullptr) {
            mixExposure(fns.calc, sweepResult_, value, d);
        } else if (fns.iso != nullptr) {
            const int32_t returned = fns.iso(value, &context);
            d.exact.mix(&returned, sizeof(returned));
            if (d.split) {
                d.plain.mix(&returned, sizeof(returned));
            }
        } else {
            // The list is all fill before each call; after it only the entries up to the
            // last one written need the fill again.
            const int returned = fns.wb(&list_, value, value, value);
            const auto* list = reinterpret_cast<const uint8_t*>(&list_);
            const uint32_t bytes = listEnd_.bytesToSend(list, kSweepFill);
            d.exact.mix(&returned, sizeof(returned));
            d.exact.mix(list, bytes);
            std::memset(&list_, kSweepFill, bytes);
        }
    }
    if (!d.split) {
        d.plain = d.exact;
    }
    w.u64(d.exact.value());
    w.u64(d.plain.value());
}

}  // namespace sensorhost::wire
