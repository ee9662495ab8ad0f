// SPDX-License-Identifier: Apache-2.0
// The runner's call rate: CalculateExposure batches through the pipe protocol, natively and under
// qemu-arm, counted as calls per second of wall time (items_per_second), since the work is done
// in the runner's process. A batch of one call beside them is the protocol's fixed cost.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "host/plugin/session.h"
#include "runner/wire_records.h"

namespace {

// The arm32 build's plug-ins: $SENSORHOST_BENCH_ARM_DIR, else build/arm32 beside this build.
std::string armDir() {
    const char* env = std::getenv("SENSORHOST_BENCH_ARM_DIR");
    return env != nullptr ? env : QUORLEN_SOURCE_DIR "/build/arm32/plugins";
}

sensorhost::Plugin* plugin(const std::string& dir) {
    static std::map<std::string, std::unique_ptr<sensorhost::Session>> sessions;
    auto& session = sessions[dir];
    if (!session) {
        sensorhost::SessionOptions options;
        options.libDirs = {dir};
        session = std::make_unique<sensorhost::Session>(options);
    }
    return &session->plugin("varnik");
}

void calculateExposureBatch(benchmark::State& state, const std::string& dir) {
    namespace wire = sensorhost::wire;
    if (!std::filesystem::exists(dir + "/com.quorlen.sensor.varnik.so")) {
        state.SkipWithError(("no plug-ins in " + dir).c_str());
        return;
    }
    sensorhost::Plugin* p = plugin(dir);
    const auto batch = static_cast<uint32_t>(state.range(0));
    std::vector<uint8_t> inputs(size_t{batch} * wire::kCalcInBytes);
    for (uint32_t i = 0; i < batch; ++i) {
        ExposureCalcResult result;
        std::memset(&result, 0x5C, sizeof(result));
        ExposureCalcRequest request{};
        request.realGain = 1.0f + static_cast<float>(i) / 64.0f;
        request.lineCount = 1000;
        uint8_t* in = inputs.data() + size_t{i} * wire::kCalcInBytes;
        wire::CalcResultWire::toWire(result, in);
        wire::CalcRequestWire::toWire(request, in + wire::kCalcResultBytes);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(p->callBatch(wire::kCalculateExposure, batch, inputs));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * batch);
}

// The sweep request: the same calls made by the runner itself, one digest per 4096 back.
void calculateExposureSweep(benchmark::State& state, const std::string& dir) {
    namespace wire = sensorhost::wire;
    if (!std::filesystem::exists(dir + "/com.quorlen.sensor.varnik.so")) {
        state.SkipWithError(("no plug-ins in " + dir).c_str());
        return;
    }
    sensorhost::Plugin* p = plugin(dir);
    constexpr uint32_t kCalls = 1u << 16;
    std::vector<uint8_t> frame;
    wire::Writer w(frame);
    w.u8(wire::kOpSweep);
    w.u32(p->handle());
    w.u8(wire::kSweepExposure);
    w.s32(0);
    w.u32(0x3F800000u);  // from 1.0 up
    w.u32(1);
    w.u32(kCalls);
    w.u32(4096);
    for (auto _ : state) {
        benchmark::DoNotOptimize(p->runner().request(frame));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kCalls);
}

}  // namespace

BENCHMARK_CAPTURE(calculateExposureSweep, native, std::string(QUORLEN_PLUGIN_DIR))
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(calculateExposureSweep, qemu_arm, armDir())
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(calculateExposureBatch, native, std::string(QUORLEN_PLUGIN_DIR))
        ->Arg(1)
        ->Arg(4096)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(calculateExposureBatch, qemu_arm, armDir())
        ->Arg(1)
        ->Arg(4096)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
