// SPDX-License-Identifier: Apache-2.0
// The comparison of two builds: the work split into tasks (sweep ranges, chunks of random cases)
// that worker threads take in turn, each with a runner of its own per side; both runners work
// on a batch at the same time, and only calls whose answers differ in some byte are decoded.
// The plan, the runner pair, the judgement of a batch, a task's run and the scenario are each
// in a file of their own (host/compare/comparer.h).
#include "host/compare/compare_run.h"

#include <fmt/format.h>

#include <thread>

#include "host/catalog/catalog.h"
#include "host/compare/comparer.h"
#include "host/io/host_error.h"
#include "host/trace/provenance.h"

namespace sensorhost {

namespace comparison {

void prepare(Session& session, const CompareSide& side) {
    for (const auto& [key, value] : side.properties) {
        session.setProperty(key, value);
    }
    if (!side.deviceRoot.empty()) {
        session.setDeviceRoot(side.deviceRoot);
    }
}

CompareReport Comparer::run() {
    CompareReport report;
    report.left.name = a_.name;
    report.right.name = b_.name;
    checkLibraries(report);
    report.sweepDepth = planTasks();
    outcomes_.resize(tasks_.size());
    const unsigned jobs = workers();
    std::vector<std::thread> threads;
    for (unsigned j = 0; j < std::min<size_t>(jobs, tasks_.size()); ++j) {
        threads.emplace_back([this] { work(); });
    }
    for (auto& t : threads) {
        t.join();
    }
    if (error_) {
        std::rethrow_exception(error_);
    }
    // In the order of the tasks, whichever finished first: the examples are those a single
    // runner pair would show.
    for (size_t i = 0; i < tasks_.size(); ++i) {
        fold(tasks_[i], outcomes_[i]);
    }
    if (!options_.scenario.empty()) {
        runScenario();
    }
    for (auto& [key, row] : rows_) {
        if (row.ranges.is_array()) {
            std::vector<DifferingRange>& ranges = ranges_[key];
            mergeRanges(ranges);
            for (const DifferingRange& r : ranges) {
                row.ranges.push_back(rangeJson(r));
            }
        }
        report.rows.push_back(row);
    }
    return report;
}

// Both sides loaded once before anything runs: each pair must be builds of one plug-in
// (SONAME and the table's version words), and the report names the libraries that answered.
void Comparer::checkLibraries(CompareReport& report) {
    Session sa(a_.options);
    Session sb(b_.options);
    prepare(sa, a_);
    prepare(sb, b_);
    for (size_t i = 0; i < a_.plugins.size(); ++i) {
        const Plugin& pa = sa.plugin(a_.plugins[i]);
        const Plugin& pb = sb.plugin(b_.plugins[i]);
        const auto identity = [](const Plugin& p, const std::string& side) {
            return fmt::format("{} ({}, version {}.{})", side,
                               p.elf().soname.empty() ? "no SONAME" : p.elf().soname,
                               p.tableWord(4), p.tableWord(8));
        };
        if (pa.elf().soname != pb.elf().soname || pa.tableWord(4) != pb.tableWord(4) ||
            pa.tableWord(8) != pb.tableWord(8)) {
            throw HostError(fmt::format("{} and {} are not builds of the same plug-in",
                                        identity(pa, pa.path()), identity(pb, pb.path())));
        }
        emulatedA_ = emulatedA_ || libraryTarget(pa) != "host";
        emulatedB_ = emulatedB_ || libraryTarget(pb) != "host";
        emulated_ = emulatedA_ || emulatedB_;
        report.left.libraries.push_back(libraryJson(pa));
        report.right.libraries.push_back(libraryJson(pb));
    }
}

std::string Comparer::sensorOf(const std::string& sensorA) const {
    for (size_t i = 0; i < a_.plugins.size(); ++i) {
        if (a_.plugins[i] == sensorA) {
            return b_.plugins[i];
        }
    }
    return sensorA;
}

// The worker threads, each with a runner per side: opts.jobs, and kEmulatedRunners times as many
// when one side runs under emulation and the other natively. A call costs the emulated side
// several times what it costs the native one, so its runners are the ones kept busy: each works
// through whole tasks on its own, none waiting for another's share of a batch, and the tool's
// drawing and judging of batches is spread over as many threads.
unsigned Comparer::workers() const {
    const unsigned jobs = std::max(1u, options_.jobs);
    return emulatedA_ != emulatedB_ ? jobs * kEmulatedRunners : jobs;
}

void Comparer::work() {
    try {
        Session sa(a_.options);
        Session sb(b_.options);
        prepare(sa, a_);
        prepare(sb, b_);
        for (;;) {
            const size_t i = next_++;
            if (i >= tasks_.size() || failed_) {
                return;
            }
            const Task& t = tasks_[i];
            Pair pair{&sa.plugin(t.sensor), &sb.plugin(sensorOf(t.sensor))};
            if (t.mode >= 0) {
                setMode(pair, static_cast<uint8_t>(t.mode));
            }
            if (t.sweep) {
                runSweep(pair, t, outcomes_[i]);
                progress_.done += t.count;
            } else {
                runCases(pair, t, outcomes_[i]);
            }
        }
    } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!error_) {
            error_ = std::current_exception();
        }
        failed_ = true;
    }
}

void Comparer::fold(const Task& t, Outcome& outcome) {
    const RowKey key{sensorOfPath(t.sensor), t.row};
    CompareRow& row = rows_[key];
    if (t.sweep) {
        std::vector<DifferingRange>& all = ranges_[key];
        all.insert(all.end(), outcome.ranges.begin(), outcome.ranges.end());
        row.unrangedDifferences += outcome.unranged;
    }
    row.calls += outcome.calls;
    row.differences += outcome.differences;
    row.nanOnly += outcome.nanOnly;
    for (Json& e : outcome.examples) {
        if (row.examples.size() < options_.maxExamples) {
            row.examples.push_back(std::move(e));
        }
    }
}

}  // namespace comparison

CompareReport runCompare(const CompareSide& left, const CompareSide& right,
                         const CompareOptions& options, CompareProgress& progress) {
    comparison::Comparer comparer(left, right, options, progress);
    return comparer.run();
}

}  // namespace sensorhost
