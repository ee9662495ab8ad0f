// SPDX-License-Identifier: Apache-2.0
// What the runner benchmarks ask of varnik's plug-in through the runner: its session, a batch of
// CalculateExposure inputs as the wire carries them, and a sweep request. Shared by the timed runs
// (runner_bench.cpp) and the fixed amounts counted under callgrind (sensorhost_counts.cpp), so
// that the two measure the same calls.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/plugin/session.h"
#include "runner/wire_records.h"

namespace sensorhost::bench {

// The sweep request's calls: 65536 gains, one digest back per 4096.
constexpr uint32_t kSweepCalls = 1u << 16;

// A session over the plug-ins in `dir`; the benchmarks call its plug-in("varnik").
inline std::unique_ptr<Session> openSession(const std::string& dir) {
    SessionOptions options;
    options.libDirs = {dir};
    return std::make_unique<Session>(options);
}

// `calls` CalculateExposure inputs, gains from 1.0 up in steps of 1/64 at 1000 lines, each
// result record starting as the marker pattern.
inline std::vector<uint8_t> exposureInputs(uint32_t calls) {
    std::vector<uint8_t> inputs(size_t{calls} * wire::kCalcInBytes);
    for (uint32_t i = 0; i < calls; ++i) {
        ExposureCalcResult result;
        std::memset(&result, 0x5C, sizeof(result));
        ExposureCalcRequest request{};
        request.realGain = 1.0f + static_cast<float>(i) / 64.0f;
        request.lineCount = 1000;
        uint8_t* in = inputs.data() + size_t{i} * wire::kCalcInBytes;
        wire::CalcResultWire::toWire(result, in);
        wire::CalcRequestWire::toWire(request, in + wire::kCalcResultBytes);
    }
    return inputs;
}

// The sweep request: kSweepCalls CalculateExposure calls made by the runner itself, from gain
// 1.0 up, one digest per 4096 back.
inline std::vector<uint8_t> sweepRequest(uint32_t handle, uint8_t path = wire::kSweepExposure) {
    std::vector<uint8_t> frame;
    wire::Writer w(frame);
    w.u8(wire::kOpSweep);
    w.u32(handle);
    w.u8(path);
    w.s32(0);
    w.u32(0x3F800000u);  // from 1.0 up
    w.u32(1);
    w.u32(kSweepCalls);
    w.u32(4096);
    return frame;
}

}  // namespace sensorhost::bench
