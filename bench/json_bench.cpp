// SPDX-License-Identifier: Apache-2.0
// sensorhost's JSON reading against plain baselines of the same bytes: a golden trace read line
// by line against reading its file in the same pieces, and objects at the key cap against arrays
// of as many values. The ratios are what matters: reading a trace stays within a small factor of
// reading its bytes, and an object at the cap within a small factor of an array of its size.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "file_pieces.h"
#include "host/io/json_values.h"
#include "host/trace/trace_reader.h"

namespace {

const std::string& traceFile(size_t lines) {
    static std::string path;
    if (path.empty()) {
        const char* dir = std::getenv("TMPDIR");
        path = std::string(dir != nullptr && dir[0] != '\0' ? dir : "/tmp") +
               "/sensorhost_json_bench.jsonl";
        std::ofstream out(path);
        for (size_t i = 0; i < lines; ++i) {
            out << "{}\n";
        }
    }
    return path;
}

constexpr size_t kTraceLines = 1000000;

void BM_TraceFileBytes(benchmark::State& state) {
    const std::string& path = traceFile(kTraceLines);
    std::string buffer(sensorhost::bench::kFilePiece, '\0');
    for (auto _ : state) {
        benchmark::DoNotOptimize(sensorhost::bench::readInPieces(path, buffer));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kTraceLines));
}
BENCHMARK(BM_TraceFileBytes)->Unit(benchmark::kMillisecond);

void BM_TraceLineReader(benchmark::State& state) {
    const std::string& path = traceFile(kTraceLines);
    for (auto _ : state) {
        sensorhost::TraceLineReader reader(path);
        sensorhost::Json line;
        while (reader.next(&line)) {
        }
        benchmark::DoNotOptimize(reader.lineNumber());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kTraceLines));
}
BENCHMARK(BM_TraceLineReader)->Unit(benchmark::kMillisecond);

std::string objectText(int64_t keys, bool asArray) {
    std::string text = asArray ? "[" : "{";
    for (int64_t i = 0; i < keys; ++i) {
        text += (i == 0 ? "" : ",");
        text += asArray ? "1" : "\"k" + std::to_string(i) + "\":1";
    }
    return text + (asArray ? "]" : "}");
}

void BM_ParseArray(benchmark::State& state) {
    const std::string text = objectText(state.range(0), true);
    for (auto _ : state) {
        benchmark::DoNotOptimize(sensorhost::parseJsonText(text, "bench"));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParseArray)->Arg(1000)->Arg(sensorhost::kJsonMaxObjectKeys);

void BM_ParseObject(benchmark::State& state) {
    const std::string text = objectText(state.range(0), false);
    for (auto _ : state) {
        benchmark::DoNotOptimize(sensorhost::parseJsonText(text, "bench"));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParseObject)->Arg(1000)->Arg(sensorhost::kJsonMaxObjectKeys);

}  // namespace

BENCHMARK_MAIN();
