// SPDX-License-Identifier: Apache-2.0
// Pairing the calls of two traces before they are compared: a step added or removed leaves one
// call without a partner, and the calls after it still meet their own counterparts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/io/json_values.h"

namespace sensorhost {

// What alignment needs of one call of a trace: a few words, not the record itself, so that a
// long trace is aligned without holding every parsed line (40 bytes a call: a golden trace of
// millions of lines stays in a few hundred megabytes).
struct TraceCallKey {
    static constexpr int64_t kNoStep = INT64_MIN;
    uint64_t offset = 0;     // byte offset of the line in its file, or its index in a list of lines
    uint32_t line = 0;       // 1-based line in its trace
    uint32_t length = 0;     // bytes of the line, without the newline
    int64_t step = kNoStep;  // the scenario step; kNoStep when the record has none (or no number)
    uint32_t seq = 0;
    uint32_t kind = 0;  // callKind(call, sensor)
    // FNV-1a of the frame number and the "in" member: two calls with the same kind, sensor and
    // inputs are the same call of a scenario, whatever step number it has.
    uint64_t inputs = 0;

    Json stepJson() const { return step == kNoStep ? Json() : Json(step); }
};

// The kind of a call, (call, sensor) as one number that is the same for every trace of the
// process ("exposure", "varnik"; the sensor empty for a call of no sensor, such as a property).
uint32_t callKind(const std::string& call, const std::string& sensor);
const std::string& callKindCall(uint32_t kind);
const std::string& callKindSensor(uint32_t kind);

// The key of one trace record.
TraceCallKey traceCallKey(const Json& record, size_t line, size_t offset, size_t length);

// A pair of calls (indices into the two key lists); `npos` on one side marks a call the other
// trace lacks.
struct AlignedPair {
    static constexpr size_t npos = static_cast<size_t>(-1);
    size_t expected = npos;
    size_t actual = npos;
};

// More calls added and removed than this, and the part between the common start and end is
// paired by position: the edit search costs time in the square of the edits.
constexpr size_t kMaxAlignEdits = 4096;

// The calls of `expected` and `actual` in order, each paired with its counterpart or alone:
// a shortest edit script over (call, sensor, inputs), then, within each stretch of removed and
// added calls, calls of the same kind and sensor paired in order as changed calls.
std::vector<AlignedPair> alignTraces(const std::vector<TraceCallKey>& expected,
                                     const std::vector<TraceCallKey>& actual);

}  // namespace sensorhost
