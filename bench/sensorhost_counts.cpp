// SPDX-License-Identifier: Apache-2.0
// Fixed amounts of the sensorhost runner's and JSON reader's work, for counting instructions
// under callgrind (bench/sensorhost/counts.py): each mode does N units and nothing else, so that
// two runs with different N give the instructions of one unit, start-up and loading cancelled.
//
//   sensorhost_counts runner-batch DIR N   N batches of 4096 CalculateExposure calls of varnik
//   sensorhost_counts runner-call DIR N    N batches of one such call (the round trip)
//   sensorhost_counts runner-sweep DIR N   N sweep requests of 65536 calls made by the runner
//   sensorhost_counts runner-sweep-wb DIR N  the same of FillAutoWhiteBalanceSettings
//   sensorhost_counts lines FILE           a trace read line by line (TraceLineReader)
//   sensorhost_counts bytes FILE           the same file read in 64 KiB pieces
//   sensorhost_counts parse FILE           the file's text parsed as one JSON value
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "file_pieces.h"
#include "host/io/json_values.h"
#include "host/trace/trace_reader.h"
#include "runner_requests.h"

namespace {

namespace wire = sensorhost::wire;

constexpr uint32_t kBatchCalls = 4096;

int runner(const std::string& mode, const std::string& dir, long n) {
    const std::unique_ptr<sensorhost::Session> session = sensorhost::bench::openSession(dir);
    sensorhost::Plugin& p = session->plugin("varnik");
    if (mode == "runner-sweep" || mode == "runner-sweep-wb") {
        const std::vector<uint8_t> frame = sensorhost::bench::sweepRequest(
                p.handle(),
                mode == "runner-sweep" ? wire::kSweepExposure : wire::kSweepWhiteBalance);
        for (long i = 0; i < n; ++i) {
            p.runner().request(frame);
        }
        return 0;
    }
    const uint32_t calls = mode == "runner-batch" ? kBatchCalls : 1;
    const std::vector<uint8_t> inputs = sensorhost::bench::exposureInputs(calls);
    for (long i = 0; i < n; ++i) {
        p.callBatch(wire::kCalculateExposure, calls, inputs);
    }
    return 0;
}

int json(const std::string& mode, const std::string& path) {
    if (mode == "lines") {
        sensorhost::TraceLineReader reader(path);
        sensorhost::Json line;
        while (reader.next(&line)) {
        }
        return reader.lineNumber() > 0 ? 0 : 1;
    }
    if (mode == "bytes") {
        std::string buffer(sensorhost::bench::kFilePiece, '\0');
        return sensorhost::bench::readInPieces(path, buffer) > 0 ? 0 : 1;
    }
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return sensorhost::parseJsonText(text, "bench").is_null() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    try {
        if (argc == 4 && mode.rfind("runner-", 0) == 0) {
            return runner(mode, argv[2], std::strtol(argv[3], nullptr, 10));
        }
        if (argc == 3 && (mode == "lines" || mode == "bytes" || mode == "parse")) {
            return json(mode, argv[2]);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sensorhost_counts: %s\n", e.what());
        return 1;
    }
    std::fprintf(
            stderr,
            "usage: sensorhost_counts runner-batch|runner-call|runner-sweep|runner-sweep-wb DIR N\n"
            "       sensorhost_counts lines|bytes|parse FILE\n");
    return 2;
}
