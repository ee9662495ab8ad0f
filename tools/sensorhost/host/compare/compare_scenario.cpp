// SPDX-License-Identifier: Apache-2.0
// compare --scenario: both sides' traces of the scenario, the left one as the golden trace.
#include "host/compare/compare_scenario.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/compare/compare_pair.h"
#include "host/records/register_names.h"
#include "host/trace/scenario.h"
#include "host/trace/trace.h"

namespace sensorhost::comparison {

namespace {

// The differences of one call as one example: its fields together.
void addDifference(const TraceDifference& d, Json& example) {
    if (example.is_null()) {
        example = {{"step", d.step}, {"call", d.call}};
        if (d.kind == "changed") {
            example["fields"] = Json::array();
        } else {
            example["only"] = d.kind == "missing" ? "left" : "right";
        }
        example["leftSeq"] = d.kind == "extra" ? Json() : Json(d.seq);
    }
    if (d.kind == "changed") {
        Json field = {{"field", d.field}, {"left", d.expected}, {"right", d.actual}};
        if (!d.reg.is_null()) {
            field["register"] = d.reg;
        }
        example["fields"].push_back(std::move(field));
    }
}

}  // namespace

CompareRow compareScenario(const CompareSide& a, const CompareSide& b,
                           const CompareOptions& options) {
    const Scenario scenario = Scenario::fromFile(options.scenario);
    std::vector<std::string> lines[2];
    const CompareSide* sides[2] = {&a, &b};
    for (int s = 0; s < 2; ++s) {
        Session session(sides[s]->options);
        prepareSession(session, *sides[s]);
        TraceWriter trace;
        scenario.run(session, trace);
        lines[s] = trace.lines();
    }
    const KeyedTrace left = KeyedTrace::ofLines(lines[0]);
    const KeyedTrace right = KeyedTrace::ofLines(lines[1]);
    const TraceComparison comparison = compareTraces(right, left, registerName);
    CompareRow row{"scenario", std::filesystem::path(options.scenario).filename().string()};
    row.calls = std::max(left.calls().size(), right.calls().size());
    std::map<std::pair<size_t, size_t>, Json> calls;
    std::vector<std::pair<size_t, size_t>> order;
    for (const TraceDifference& d : comparison.differences) {
        const std::pair<size_t, size_t> key{d.line, d.kind == "extra" ? d.seq : 0};
        auto [it, added] = calls.try_emplace(key);
        if (added) {
            order.push_back(key);
        }
        addDifference(d, it->second);
    }
    row.differences = order.size();
    for (const auto& key : order) {
        if (row.examples.size() < options.maxExamples) {
            row.examples.push_back(std::move(calls[key]));
        }
    }
    return row;
}

}  // namespace sensorhost::comparison
