// SPDX-License-Identifier: Apache-2.0
// Trace alignment: the common start and end of two call lists, a shortest edit script (Myers)
// for what lies between, and the removed and added calls of each stretch paired by kind.
#include "host/trace/trace_align.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

namespace sensorhost {

namespace {

uint64_t fnv(uint64_t h, const std::string& text) {
    for (const char c : text) {
        h ^= static_cast<uint8_t>(c);
        h *= 0x100000001B3ull;
    }
    return h;
}

// One number per call for the edit search: equal when kind, sensor and inputs are.
std::vector<uint64_t> identities(const std::vector<TraceCallKey>& keys, size_t first, size_t last) {
    std::vector<uint64_t> ids;
    ids.reserve(last - first);
    for (size_t i = first; i < last; ++i) {
        const TraceCallKey& k = keys[i];
        ids.push_back(fnv(fnv(k.inputs, callKindCall(k.kind) + '\n'), callKindSensor(k.kind)));
    }
    return ids;
}

bool sameCall(const TraceCallKey& e, const TraceCallKey& a) {
    return e.kind == a.kind;
}

struct Edit {
    bool matched;  // a call in both
    bool removed;  // else: in `expected` only (true) or `actual` only (false)
    size_t e = 0;  // index into the middle of expected
    size_t a = 0;  // index into the middle of actual
};

// Myers' greedy shortest edit script; false when it needs more than kMaxAlignEdits edits.
bool shortestEdits(const std::vector<uint64_t>& x, const std::vector<uint64_t>& y,
                   std::vector<Edit>& edits) {
    const long n = static_cast<long>(x.size());
    const long m = static_cast<long>(y.size());
    const long limit = std::min<long>(n + m, static_cast<long>(kMaxAlignEdits));
    const long offset = limit + 1;
    // Positions fit in 32 bits (a trace has at most a few hundred thousand calls); the saved
    // frontiers take (edits + 2)^2 words, 67 MB at the bound.
    std::vector<int32_t> v(2 * static_cast<size_t>(limit) + 3, 0);
    std::vector<std::vector<int32_t>> trace;
    long found = -1;
    for (long d = 0; d <= limit && found < 0; ++d) {
        trace.emplace_back(v.begin() + (offset - d - 1), v.begin() + (offset + d + 2));
        for (long k = -d; k <= d; k += 2) {
            long px = (k == -d || (k != d && v[offset + k - 1] < v[offset + k + 1]))
                              ? v[offset + k + 1]
                              : v[offset + k - 1] + 1;
            long py = px - k;
            while (px < n && py < m && x[px] == y[py]) {
                ++px;
                ++py;
            }
            v[offset + k] = static_cast<int32_t>(px);
            if (px >= n && py >= m) {
                found = d;
                break;
            }
        }
    }
    if (found < 0) {
        return false;
    }
    long px = n;
    long py = m;
    std::vector<Edit> reversed;
    for (long d = found; d >= 0; --d) {
        const std::vector<int32_t>& saved = trace[static_cast<size_t>(d)];
        const auto at = [&](long k) { return long{saved[static_cast<size_t>(k + d + 1)]}; };
        const long k = px - py;
        const long prevK = (k == -d || (k != d && at(k - 1) < at(k + 1))) ? k + 1 : k - 1;
        const long prevX = d == 0 ? 0 : at(prevK);
        const long prevY = d == 0 ? 0 : prevX - prevK;
        while (px > prevX && py > prevY) {
            --px;
            --py;
            reversed.push_back({true, false, static_cast<size_t>(px), static_cast<size_t>(py)});
        }
        if (d > 0) {
            if (px == prevX) {
                reversed.push_back({false, false, 0, static_cast<size_t>(prevY)});
            } else {
                reversed.push_back({false, true, static_cast<size_t>(prevX), 0});
            }
        }
        px = prevX;
        py = prevY;
    }
    edits.assign(reversed.rbegin(), reversed.rend());
    return true;
}

// A stretch of removed and added calls: same kind and sensor paired in order (a call whose
// inputs changed), the rest alone, in the order of the traces.
void pairStretch(const std::vector<TraceCallKey>& expected, const std::vector<TraceCallKey>& actual,
                 const std::vector<size_t>& removed, const std::vector<size_t>& added,
                 std::vector<AlignedPair>& out) {
    size_t nextAdded = 0;
    for (const size_t e : removed) {
        size_t match = AlignedPair::npos;
        for (size_t j = nextAdded; j < added.size(); ++j) {
            if (sameCall(expected[e], actual[added[j]])) {
                match = j;
                break;
            }
        }
        if (match == AlignedPair::npos) {
            out.push_back({e, AlignedPair::npos});
            continue;
        }
        for (; nextAdded < match; ++nextAdded) {
            out.push_back({AlignedPair::npos, added[nextAdded]});
        }
        out.push_back({e, added[match]});
        nextAdded = match + 1;
    }
    for (; nextAdded < added.size(); ++nextAdded) {
        out.push_back({AlignedPair::npos, added[nextAdded]});
    }
}

}  // namespace

namespace {

// The kinds seen by this process, in the order they were first seen. A trace holds a handful.
struct CallKinds {
    std::mutex mutex;
    std::map<std::pair<std::string, std::string>, uint32_t> ids;
    std::vector<std::pair<std::string, std::string>> names;
};

CallKinds& callKinds() {
    static CallKinds* kinds = new CallKinds;  // lives to the end, as the names it hands out
    return *kinds;
}

}  // namespace

uint32_t callKind(const std::string& call, const std::string& sensor) {
    CallKinds& kinds = callKinds();
    std::lock_guard<std::mutex> lock(kinds.mutex);
    const auto [it, added] =
            kinds.ids.try_emplace({call, sensor}, static_cast<uint32_t>(kinds.names.size()));
    if (added) {
        kinds.names.emplace_back(call, sensor);
    }
    return it->second;
}

const std::string& callKindCall(uint32_t kind) {
    CallKinds& kinds = callKinds();
    std::lock_guard<std::mutex> lock(kinds.mutex);
    return kinds.names.at(kind).first;
}

const std::string& callKindSensor(uint32_t kind) {
    CallKinds& kinds = callKinds();
    std::lock_guard<std::mutex> lock(kinds.mutex);
    return kinds.names.at(kind).second;
}

TraceCallKey traceCallKey(const Json& record, size_t line, size_t offset, size_t length) {
    TraceCallKey key;
    key.line = static_cast<uint32_t>(line);
    key.offset = offset;
    key.length = static_cast<uint32_t>(length);
    std::string call;
    std::string sensor;
    if (record.is_object()) {
        if (record.contains("step") && record["step"].is_number_integer()) {
            key.step = record["step"].get<int64_t>();
        }
        if (record.contains("seq") && record["seq"].is_number_unsigned() &&
            record["seq"].get<uint64_t>() <= UINT32_MAX) {
            key.seq = record["seq"].get<uint32_t>();
        }
        if (record.contains("call") && record["call"].is_string()) {
            call = record["call"].get<std::string>();
        }
        if (record.contains("sensor") && record["sensor"].is_string()) {
            sensor = record["sensor"].get<std::string>();
        }
    }
    key.kind = callKind(call, sensor);
    uint64_t h = 0xCBF29CE484222325ull;
    const bool object = record.is_object();
    h = fnv(h, object && record.contains("frame") ? record["frame"].dump() : std::string("-"));
    h = fnv(h, object && record.contains("in") ? record["in"].dump() : std::string("-"));
    key.inputs = h;
    return key;
}

std::vector<AlignedPair> alignTraces(const std::vector<TraceCallKey>& expected,
                                     const std::vector<TraceCallKey>& actual) {
    const auto same = [&](size_t e, size_t a) {
        return sameCall(expected[e], actual[a]) && expected[e].inputs == actual[a].inputs;
    };
    size_t head = 0;
    while (head < expected.size() && head < actual.size() && same(head, head)) {
        ++head;
    }
    size_t tail = 0;
    while (tail < expected.size() - head && tail < actual.size() - head &&
           same(expected.size() - 1 - tail, actual.size() - 1 - tail)) {
        ++tail;
    }
    std::vector<AlignedPair> out;
    for (size_t i = 0; i < head; ++i) {
        out.push_back({i, i});
    }
    const size_t eEnd = expected.size() - tail;
    const size_t aEnd = actual.size() - tail;
    std::vector<Edit> edits;
    if (shortestEdits(identities(expected, head, eEnd), identities(actual, head, aEnd), edits)) {
        std::vector<size_t> removed;
        std::vector<size_t> added;
        for (const Edit& edit : edits) {
            if (!edit.matched) {
                (edit.removed ? removed.push_back(head + edit.e) : added.push_back(head + edit.a));
                continue;
            }
            pairStretch(expected, actual, removed, added, out);
            removed.clear();
            added.clear();
            out.push_back({head + edit.e, head + edit.a});
        }
        pairStretch(expected, actual, removed, added, out);
    } else {
        // Too far apart to search: by position, as far as both go, a call paired only with
        // one of its own kind and sensor.
        for (size_t i = 0; head + i < eEnd || head + i < aEnd; ++i) {
            const size_t e = head + i < eEnd ? head + i : AlignedPair::npos;
            const size_t a = head + i < aEnd ? head + i : AlignedPair::npos;
            if (e != AlignedPair::npos && a != AlignedPair::npos &&
                !sameCall(expected[e], actual[a])) {
                out.push_back({e, AlignedPair::npos});
                out.push_back({AlignedPair::npos, a});
            } else {
                out.push_back({e, a});
            }
        }
    }
    for (size_t i = 0; i < tail; ++i) {
        out.push_back({eEnd + i, aEnd + i});
    }
    return out;
}

}  // namespace sensorhost
