// SPDX-License-Identifier: Apache-2.0
// Golden per-frame traces.
#include "sim/trace_check.h"

#include <fmt/format.h>

#include <sstream>

#include "host/io/host_error.h"
#include "host/io/input_file.h"

namespace sensorhost::sim {

namespace {

bool isNan(const Json& v) {
    return v.is_object() && v.contains("f32") && v.at("f32") == "nan";
}

// The first path at which the two differ, or "" when they are alike.
std::string firstDifference(const Json& a, const Json& b, const std::string& path) {
    if (isNan(a) && isNan(b)) {
        return "";
    }
    if (a.is_number() && b.is_number()) {
        // Written as an integer, read back as unsigned: the same number.
        return a == b ? "" : path;
    }
    if (a.type() != b.type()) {
        return path.empty() ? "." : path;
    }
    if (a.is_object()) {
        for (const auto& item : a.items()) {
            const std::string at = path.empty() ? item.key() : path + "." + item.key();
            if (!b.contains(item.key())) {
                return at;
            }
            const std::string d = firstDifference(item.value(), b.at(item.key()), at);
            if (!d.empty()) {
                return d;
            }
        }
        for (const auto& item : b.items()) {
            if (!a.contains(item.key())) {
                return path.empty() ? item.key() : path + "." + item.key();
            }
        }
        return "";
    }
    if (a.is_array()) {
        for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
            const std::string d = firstDifference(a[i], b[i], fmt::format("{}[{}]", path, i));
            if (!d.empty()) {
                return d;
            }
        }
        return a.size() == b.size() ? ""
                                    : fmt::format("{}[{}]", path, std::min(a.size(), b.size()));
    }
    return a == b ? "" : path;
}

const Json* at(const Json& j, const std::string& path) {
    // Paths are only used to show values; a missing step shows as null.
    const Json* cur = &j;
    std::string part;
    std::istringstream in(path);
    while (std::getline(in, part, '.')) {
        const size_t bracket = part.find('[');
        const std::string key = part.substr(0, bracket);
        if (!cur->is_object() || !cur->contains(key)) {
            return nullptr;
        }
        cur = &cur->at(key);
        size_t pos = bracket;
        while (pos != std::string::npos) {
            const size_t close = part.find(']', pos);
            const size_t index = std::stoul(part.substr(pos + 1, close - pos - 1));
            if (!cur->is_array() || index >= cur->size()) {
                return nullptr;
            }
            cur = &(*cur)[index];
            pos = part.find('[', close);
        }
    }
    return cur;
}

}  // namespace

std::vector<Json> readSimTrace(const std::string& path) {
    const std::string text = readInputFile(path, kGoldenTraceFile);
    std::vector<Json> lines;
    std::istringstream in(text);
    std::string line;
    size_t n = 0;
    while (std::getline(in, line)) {
        ++n;
        if (line.empty()) {
            continue;
        }
        Json j = parseJsonText(line, fmt::format("{}: line {}", path, n));
        if (!j.is_object()) {
            throw HostError(fmt::format("{}: line {} is not a JSON object", path, n));
        }
        if (j.size() == 1 && j.contains("build")) {
            continue;
        }
        lines.push_back(std::move(j));
    }
    return lines;
}

std::string frameDifference(const Json& line, const Json& golden, size_t frame) {
    const std::string d = firstDifference(golden, line, "");
    if (d.empty()) {
        return "";
    }
    const Json* e = at(golden, d);
    const Json* g = at(line, d);
    return fmt::format("frame {}: {}: expected {}, got {}", frame, d,
                       e ? clippedText(e->dump(), 80) : "nothing",
                       g ? clippedText(g->dump(), 80) : "nothing");
}

}  // namespace sensorhost::sim
