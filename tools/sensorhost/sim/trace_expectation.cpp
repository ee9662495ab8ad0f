// SPDX-License-Identifier: Apache-2.0
// A simulation's per-frame trace held against a bus timeline (trace_expectation.h).
#include "sim/trace_expectation.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "host/io/host_error.h"
#include "host/trace/trace_reader.h"

namespace sensorhost::sim {

// Walks a simulation's trace and a bus timeline forward together and records where the writes
// taking effect on a frame disagree. The nested reader yields trace lines holding both "frame" and
// "applied", and can hand back one line that was read too early. compare() expects bus frames in
// ascending order, since the trace is not rewound: it passes over trace frames below the bus
// frame, then compares the two lists entry by entry. finish() comes after the last compare() and
// counts what the trace still holds. Both add to count_, which can exceed the number of stored
// differences.
struct TraceExpectation::Reader {
    explicit Reader(const std::string& path) : lines(path) {}
    TraceLineReader lines;
    std::optional<Json> held;
    bool next(Json* frame) {
        if (held) {
            *frame = std::move(*held);
            // A moved-from optional still counts as engaged, so without the reset the same slot
            // would be handed out again, emptied.
            held.reset();
            return true;
        }
        Json line;
        while (lines.next(&line)) {
            if (line.is_object() && line.contains("frame") && line.contains("applied")) {
                *frame = std::move(line);
                return true;
            }
        }
        return false;
    }
};

TraceExpectation::TraceExpectation(const std::string& tracePath,
                                   std::function<uint32_t(uint32_t)> latencyOf)
    : reader_(std::make_unique<Reader>(tracePath)), latencyOf_(std::move(latencyOf)) {}

TraceExpectation::~TraceExpectation() = default;

namespace {

constexpr size_t kDifferencesShown = 1000;

std::string valueText(const Json& v) {
    return v.is_null() ? "nothing" : v.dump();
}

}  // namespace

void TraceExpectation::compare(const Json& busFrame) {
    const uint64_t frame = busFrame.at("frame").get<uint64_t>();
    Json traced;
    while (reader_->next(&traced)) {
        const Json& f = traced.at("frame");
        if (!f.is_number_unsigned() || f.get<uint64_t>() >= frame)
            break;
        ++count_;  // a frame the bus trace has not got
        // Cleared so that a null after the loop can mean one thing, that the trace has ended.
        traced = Json();
    }
    if (traced.is_null() || traced.at("frame").get<uint64_t>() != frame) {
        // The trace is ahead: with the bus at 10 and the trace at 12, frame 12 waits here until
        // compare() is called for 12.
        if (!traced.is_null())
            reader_->held = std::move(traced);
        return;
    }
    const Json& a = traced.at("applied");
    const Json& b = busFrame.at("realised").at("applied");
    if (!a.is_array()) {
        throw HostError(fmt::format("{}: frame {}: \"applied\" is not an array",
                                    reader_->lines.path(), frame));
    }
    // The longer list sets the count, so an entry present on one side alone is compared with null.
    const size_t n = std::max(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const Json none;
        const Json& x = i < a.size() ? a[i] : none;
        const Json& y = i < b.size() ? b[i] : none;
        const Json xv = x.is_object() && x.contains("value") ? x.at("value") : Json();
        const Json yv = y.is_object() ? y.at("value") : Json();
        const Json xa = x.is_object() && x.contains("address") ? x.at("address") : Json();
        const Json ya = y.is_object() ? y.at("address") : Json();
        if (xa == ya && xv == yv)
            continue;
        ++count_;
        // Past the limit differences are still counted, just not stored.
        if (differences_.size() < kDifferencesShown) {
            const Json& named = y.is_object() ? y : x;
            const std::string addressText = named.value("address", "");
            const uint32_t address =
                    addressText.empty() ? 0 : std::stoul(addressText, nullptr, 16) & 0xFFFF;
            const uint32_t latency = std::max<uint32_t>(1, latencyOf_(address));
            // Latency 1 means in effect on the frame it was written; with latency 2, frame 150
            // gives 149. The test keeps the unsigned subtraction from wrapping near frame 0.
            const uint64_t written = frame + 1 >= latency ? frame + 1 - latency : 0;
            differences_.push_back(
                    {{"frame", written},
                     {"inEffectFrom", frame},
                     {"register", named.value("name", "")},
                     {"address", named.value("address", "")},
                     {"trace", xv},
                     {"bus", yv},
                     {"text",
                      fmt::format("frame {}: {} ({}) written as {} in the trace, {} on "
                                  "the bus (in effect from frame {})",
                                  written, named.value("name", ""), named.value("address", ""),
                                  valueText(xv), valueText(yv), frame)}});
        }
        break;  // one difference per frame: the first
    }
}

void TraceExpectation::finish() {
    Json traced;
    while (reader_->next(&traced))
        ++count_;
}
}  // namespace sensorhost::sim
