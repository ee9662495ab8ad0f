// SPDX-License-Identifier: Apache-2.0
// The runner's call rate: CalculateExposure batches through the pipe protocol, natively and under
// qemu-arm, counted as calls per second of wall time (items_per_second), since the work is done
// in the runner's process. A batch of one call beside them is the protocol's fixed cost.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "runner_requests.h"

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
        session = sensorhost::bench::openSession(dir);
    }
    return &session->plugin("varnik");
}

void calculateExposureBatch(benchmark::State& state, const std::string& dir) {
    if (!std::filesystem::exists(dir + "/com.quorlen.sensor.varnik.so")) {
        state.SkipWithError(("no plug-ins in " + dir).c_str());
        return;
    }
    sensorhost::Plugin* p = plugin(dir);
    const auto batch = static_cast<uint32_t>(state.range(0));
    const std::vector<uint8_t> inputs = sensorhost::bench::exposureInputs(batch);
    for (auto _ : state) {
        benchmark::DoNotOptimize(p->callBatch(sensorhost::wire::kCalculateExposure, batch, inputs));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * batch);
}

// The sweep request: the same calls made by the runner itself, one digest per 4096 back.
void calculateExposureSweep(benchmark::State& state, const std::string& dir) {
    if (!std::filesystem::exists(dir + "/com.quorlen.sensor.varnik.so")) {
        state.SkipWithError(("no plug-ins in " + dir).c_str());
        return;
    }
    sensorhost::Plugin* p = plugin(dir);
    const std::vector<uint8_t> frame = sensorhost::bench::sweepRequest(p->handle());
    for (auto _ : state) {
        benchmark::DoNotOptimize(p->runner().request(frame));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                            sensorhost::bench::kSweepCalls);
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
