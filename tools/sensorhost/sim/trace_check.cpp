// SPDX-License-Identifier: Apache-2.0
// Golden per-frame traces.
#include "sim/trace_check.h"

#include <fmt/format.h>

#include <algorithm>

#include "host/io/host_error.h"
#include "host/trace/trace.h"
#include "host/trace/trace_reader.h"

namespace sensorhost::sim {

namespace {

// Checks trace lines against a golden trace, frame by frame. GoldenSimTrace hands out the golden
// frames in file order, passing over provenance lines, and frameDifference walks a pair of lines
// recursively until the first mismatch, which becomes a one-line message; an empty string means
// they are alike. NaN travels as an object whose f32 is "nan", and two such objects match without
// a look at their other members.
bool isNan(const Json& v) {
    return v.is_object() && v.contains("f32") && v.at("f32") == "nan";
}

// Where two values first differ: the path, and the two values there (null: that side has none).
struct Difference {
    // The pointers borrow from the two compared documents, which must outlive this struct.
    std::string path;
    const Json* expected = nullptr;
    const Json* got = nullptr;
};

std::string keyStep(const std::string& path, const std::string& key) {
    // A key that would blur the path is quoted instead: under "a", key "b" gives a.b but "b.c"
    // gives a["b.c"].
    const bool plain = !key.empty() && key.find_first_of(".[]\"") == std::string::npos &&
                       std::none_of(key.begin(), key.end(), [](char c) {
                           // The cast keeps UTF-8 bytes above 0x7F from turning negative where
                           // char is signed and passing for control characters.
                           return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
                       });
    if (plain) {
        return path.empty() ? key : path + "." + key;
    }
    return fmt::format("{}[{}]", path, Json(key).dump());
}

// The first path at which the two differ; false when they are alike. `a` is the golden side.
bool firstDifference(const Json& a, const Json& b, const std::string& path, Difference* d) {
    if (isNan(a) && isNan(b)) {
        return false;
    }
    const auto differ = [&](const std::string& at, const Json* e, const Json* g) {
        *d = Difference{at.empty() ? "." : at, e, g};
        return true;
    };
    // Must come before the type test, which would tell a signed 3 from an unsigned 3.
    if (a.is_number() && b.is_number()) {
        // Written as an integer, read back as unsigned: the same number.
        return a == b ? false : differ(path, &a, &b);
    }
    if (a.type() != b.type()) {
        return differ(path, &a, &b);
    }
    if (a.is_object()) {
        for (const auto& item : a.items()) {
            const std::string at = keyStep(path, item.key());
            const auto other = b.find(item.key());
            if (other == b.end()) {
                return differ(at, &item.value(), nullptr);
            }
            if (firstDifference(item.value(), *other, at, d)) {
                return true;
            }
        }
        for (const auto& item : b.items()) {
            if (!a.contains(item.key())) {
                return differ(keyStep(path, item.key()), nullptr, &item.value());
            }
        }
        return false;
    }
    if (a.is_array()) {
        const size_t common = std::min(a.size(), b.size());
        for (size_t i = 0; i < common; ++i) {
            if (firstDifference(a[i], b[i], fmt::format("{}[{}]", path, i), d)) {
                return true;
            }
        }
        if (a.size() == b.size()) {
            return false;
        }
        // The common part matched, so the lengths differ: [1, 2] against [1, 2, 3] is reported at
        // [2], expected nothing, got 3.
        const std::string at = fmt::format("{}[{}]", path, common);
        return differ(at, a.size() > common ? &a[common] : nullptr,
                      b.size() > common ? &b[common] : nullptr);
    }
    return a == b ? false : differ(path, &a, &b);
}

std::string shown(const Json* v) {
    return v != nullptr ? clippedText(v->dump(), 80) : "nothing";
}

}  // namespace

GoldenSimTrace::GoldenSimTrace(const std::string& path) : path_(path) {
    {
        // A first pass counts the frames; its reader is gone at the end of this scope, before the
        // second one starts again from the top.
        TraceLineReader check(path);
        Json line;
        while (check.next(&line)) {
            frames_ += isProvenanceLine(line) ? 0 : 1;
        }
    }
    reader_ = std::make_unique<TraceLineReader>(path);
}

GoldenSimTrace::~GoldenSimTrace() = default;

bool GoldenSimTrace::next(Json* line) {
    while (reader_->next(line)) {
        if (!isProvenanceLine(*line)) {
            return true;
        }
    }
    return false;
}

std::string frameDifference(const Json& line, const Json& golden, size_t frame) {
    Difference d;
    // Golden goes first, the reverse of this function's own parameters; swapped, expected and got
    // would trade places.
    if (!firstDifference(golden, line, "", &d)) {
        return "";
    }
    return fmt::format("frame {}: {}: expected {}, got {}", frame, d.path, shown(d.expected),
                       shown(d.got));
}

}  // namespace sensorhost::sim
