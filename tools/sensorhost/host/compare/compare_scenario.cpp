// SPDX-License-Identifier: Apache-2.0
// compare's scenario: run on each side in a session of its own, its traces aligned and compared
// call by call, one example per call that differs.
#include <filesystem>
#include <map>

#include "host/compare/comparer.h"
#include "host/records/register_names.h"
#include "host/trace/scenario.h"
#include "host/trace/trace.h"

namespace sensorhost::comparison {

// The scenario on each side in a session of its own; its traces aligned and compared call
// by call, as replay compares a run with its golden trace (the left side as the golden one).
void Comparer::runScenario() {
    const Scenario scenario = Scenario::fromFile(options_.scenario);
    std::vector<std::string> lines[2];
    const CompareSide* sides[2] = {&a_, &b_};
    for (int s = 0; s < 2; ++s) {
        Session session(sides[s]->options);
        prepare(session, *sides[s]);
        TraceWriter trace;
        scenario.run(session, trace);
        lines[s] = trace.lines();
    }
    const KeyedTrace left = KeyedTrace::ofLines(lines[0]);
    const KeyedTrace right = KeyedTrace::ofLines(lines[1]);
    const TraceComparison comparison = compareTraces(right, left, registerName);
    CompareRow row{"scenario", std::filesystem::path(options_.scenario).filename().string()};
    row.calls = std::max(left.calls().size(), right.calls().size());
    // One example per call that differs, its fields together.
    std::map<std::pair<size_t, size_t>, Json> calls;
    std::vector<std::pair<size_t, size_t>> order;
    for (const TraceDifference& d : comparison.differences) {
        const std::pair<size_t, size_t> key{d.line, d.kind == "extra" ? d.seq : 0};
        auto [it, added] = calls.try_emplace(key);
        if (added) {
            order.push_back(key);
            it->second = {{"step", d.step}, {"call", d.call}};
            if (d.kind == "changed") {
                it->second["fields"] = Json::array();
            } else {
                it->second["only"] = d.kind == "missing" ? "left" : "right";
            }
            it->second["leftSeq"] = d.kind == "extra" ? Json() : Json(d.seq);
        }
        if (d.kind == "changed") {
            Json field = {{"field", d.field}, {"left", d.expected}, {"right", d.actual}};
            if (!d.reg.is_null()) {
                field["register"] = d.reg;
            }
            it->second["fields"].push_back(std::move(field));
        }
    }
    row.differences = order.size();
    for (const auto& key : order) {
        if (row.examples.size() < options_.maxExamples) {
            row.examples.push_back(std::move(calls[key]));
        }
    }
    rows_[{"~scenario", row.function}] = row;
}

}  // namespace sensorhost::comparison
