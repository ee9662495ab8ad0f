// SPDX-License-Identifier: Apache-2.0
// Trace lines and the first-difference comparison with a golden trace.
#include "host/trace.h"

#include <fmt/format.h>

#include "host/host_error.h"
#include "host/input_file.h"

namespace sensorhost {

namespace {

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string describeCall(const Json& record) {
    std::string text = "call";
    if (record.is_object() && record.contains("seq")) {
        text = fmt::format("call {}", jsonKindText(record["seq"]));
    }
    if (record.is_object() && record.contains("call") && record["call"].is_string()) {
        text += fmt::format(" ({}", record["call"].get<std::string>());
        if (record.contains("sensor") && record["sensor"].is_string()) {
            text += " " + record["sensor"].get<std::string>();
        }
        text += ")";
    }
    return text;
}

// Depth-first: the first path at which the two values differ.
std::optional<std::string> firstDifference(const Json& expected, const Json& actual,
                                           const std::string& path, const Json** e,
                                           const Json** a) {
    if (expected.type() != actual.type() || (!expected.is_object() && !expected.is_array())) {
        if (expected != actual) {
            *e = &expected;
            *a = &actual;
            return path.empty() ? std::string("(record)") : path;
        }
        return std::nullopt;
    }
    if (expected.is_object()) {
        // A float is compared as a whole, by its bits.
        if (expected.contains("bits") && expected.size() == 2 && expected != actual) {
            *e = &expected;
            *a = &actual;
            return path;
        }
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            const std::string child = path.empty() ? it.key() : path + "." + it.key();
            if (!actual.contains(it.key())) {
                static const Json missing = "(missing)";
                *e = &it.value();
                *a = &missing;
                return child;
            }
            if (auto d = firstDifference(it.value(), actual.at(it.key()), child, e, a)) {
                return d;
            }
        }
        for (auto it = actual.begin(); it != actual.end(); ++it) {
            if (!expected.contains(it.key())) {
                static const Json missing = "(missing)";
                *e = &missing;
                *a = &it.value();
                return path.empty() ? it.key() : path + "." + it.key();
            }
        }
        return std::nullopt;
    }
    const size_t n = std::min(expected.size(), actual.size());
    for (size_t i = 0; i < n; ++i) {
        if (auto d =
                    firstDifference(expected[i], actual[i], fmt::format("{}[{}]", path, i), e, a)) {
            return d;
        }
    }
    if (expected.size() != actual.size()) {
        *e = &expected;
        *a = &actual;
        return fmt::format("{} (length {} vs {})", path, expected.size(), actual.size());
    }
    return std::nullopt;
}

}  // namespace

TraceWriter::TraceWriter(const std::string& path) : file_(path), path_(path) {
    if (!file_) {
        throw HostError(path + ": cannot create trace file");
    }
}

void TraceWriter::add(Json record) {
    Json line = Json::object();
    line["seq"] = lines_.size() + 1;
    for (auto it = record.begin(); it != record.end(); ++it) {
        line[it.key()] = it.value();
    }
    lines_.push_back(line.dump());
    if (file_.is_open()) {
        file_ << lines_.back() << '\n';
        file_.flush();
        if (!file_) {
            throw HostError(path_ + ": write error");
        }
    }
}

std::optional<TraceDifference> compareWithGolden(const std::vector<std::string>& lines,
                                                 const std::string& goldenPath) {
    const std::vector<std::string> golden = splitLines(readInputFile(goldenPath, kGoldenTraceFile));
    std::vector<Json> expected;
    expected.reserve(golden.size());
    for (size_t i = 0; i < golden.size(); ++i) {
        if (golden[i].empty()) {
            throw HostError(
                    fmt::format("{}: line {} is empty, a trace has one JSON object per line",
                                goldenPath, i + 1));
        }
        Json parsed = parseJsonText(golden[i], fmt::format("{}: line {}", goldenPath, i + 1));
        if (!parsed.is_object()) {
            throw HostError(fmt::format("{}: line {} is not a JSON object", goldenPath, i + 1));
        }
        expected.push_back(std::move(parsed));
    }
    const size_t n = std::min(expected.size(), lines.size());
    for (size_t i = 0; i < n; ++i) {
        const Json actual = Json::parse(lines[i]);
        const Json* e = nullptr;
        const Json* a = nullptr;
        if (auto path = firstDifference(expected[i], actual, "", &e, &a)) {
            TraceDifference d;
            d.line = i + 1;
            d.where = fmt::format("{}: {}", describeCall(expected[i]), *path);
            d.expected = e->dump();
            d.actual = a->dump();
            return d;
        }
    }
    if (expected.size() != lines.size()) {
        TraceDifference d;
        d.line = n + 1;
        if (expected.size() > lines.size()) {
            d.where = fmt::format("the run ended after {} calls; the golden trace goes on with {}",
                                  lines.size(), describeCall(expected[n]));
            d.expected = expected[n].dump();
            d.actual = "(no call)";
        } else {
            const Json extra = Json::parse(lines[n]);
            d.where = fmt::format("the golden trace ends after {} calls; the run goes on with {}",
                                  expected.size(), describeCall(extra));
            d.expected = "(no call)";
            d.actual = lines[n];
        }
        return d;
    }
    return std::nullopt;
}

}  // namespace sensorhost
