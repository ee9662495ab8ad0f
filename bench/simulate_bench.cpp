// SPDX-License-Identifier: Apache-2.0
// The closed loop's frame rate: a 1000-frame varnik run in 3HDR, every frame's footer through the
// plug-in's StatsParse, natively and with the arm32 plug-ins under qemu-arm, counted as frames
// per second of wall time (items_per_second).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "host/plugin/session.h"
#include "sim/simulation.h"

namespace {

constexpr uint32_t kFrames = 1000;

// The arm32 build's plug-ins: $SENSORHOST_BENCH_ARM_DIR, else build/arm32 beside this build.
std::string armDir() {
    const char* env = std::getenv("SENSORHOST_BENCH_ARM_DIR");
    return env != nullptr ? env : QUORLEN_SOURCE_DIR "/build/arm32/plugins";
}

void simulate3Hdr(benchmark::State& state, const std::string& dir) {
    namespace sim = sensorhost::sim;
    if (!std::filesystem::exists(dir + "/com.quorlen.sensor.varnik.so")) {
        state.SkipWithError(("no plug-ins in " + dir).c_str());
        return;
    }
    sim::SimOptions o;
    o.sensor = "varnik";
    o.frames = kFrames;
    o.model = sim::builtinModel("varnik");
    o.scene.steps = sim::parseSceneSteps("0:0,250:+3,500:-3,750:+1");
    o.modeSteps = sim::parseModeSteps("0:2");
    for (auto _ : state) {
        // A fresh session each run: the plug-in starts in mode 0, as after a load.
        sensorhost::SessionOptions options;
        options.libDirs = {dir};
        sensorhost::Session session(options);
        size_t bytes = 0;
        const sim::SimRun run = sim::runSimulation(
                session, o, [&](const sim::FrameLine& line) { bytes += line.text.size(); });
        benchmark::DoNotOptimize(bytes);
        benchmark::DoNotOptimize(run.frames.size());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFrames);
}

}  // namespace

BENCHMARK_CAPTURE(simulate3Hdr, native, std::string(QUORLEN_PLUGIN_DIR))
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(simulate3Hdr, qemu_arm, armDir())->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
