// SPDX-License-Identifier: Apache-2.0
// The comparison of two builds: the libraries checked, the plan's tasks taken in turn by worker
// threads (each with a runner of its own per side), the scenario, and the tasks' findings put
// together in the plan's order, so that the report does not depend on the threads' timing.
#include "host/compare/compare_run.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include "host/compare/compare_pair.h"
#include "host/compare/compare_plan.h"
#include "host/compare/compare_scenario.h"
#include "host/compare/compare_sweeps.h"
#include "host/io/host_error.h"
#include "host/plugin/session.h"
#include "host/trace/provenance.h"

namespace sensorhost {

namespace {

using namespace comparison;

class Comparer {
  public:
    Comparer(const CompareSide& a, const CompareSide& b, const CompareOptions& options,
             CompareProgress& progress)
        : a_(a), b_(b), options_(options), progress_(progress) {}

    CompareReport run() {
        CompareReport report;
        report.left.name = a_.name;
        report.right.name = b_.name;
        checkLibraries(report);
        plan_ = planCompare(a_, options_, emulated_);
        report.sweepDepth = plan_.sweepDepth;
        progress_.total = plan_.sweepCalls + plan_.caseCalls;
        progress_.estimatedSeconds = estimatedSeconds(plan_, options_.jobs, emulated_);
        progress_.planned = true;
        results_.resize(plan_.tasks.size());
        const unsigned jobs = std::max(1u, options_.jobs);
        std::vector<std::thread> threads;
        for (unsigned j = 0; j < std::min<size_t>(jobs, plan_.tasks.size()); ++j) {
            threads.emplace_back([this] { work(); });
        }
        for (auto& t : threads) {
            t.join();
        }
        if (error_) {
            std::rethrow_exception(error_);
        }
        std::map<RowKey, CompareRow>& rows = plan_.rows;
        std::map<RowKey, std::vector<DifferingRange>> ranges;
        for (size_t i = 0; i < plan_.tasks.size(); ++i) {
            record(plan_.tasks[i], results_[i], rows, ranges);
        }
        if (!options_.scenario.empty()) {
            CompareRow row = compareScenario(a_, b_, options_);
            rows[{"~scenario", row.function}] = std::move(row);
        }
        for (auto& [key, row] : rows) {
            if (row.ranges.is_array()) {
                std::vector<DifferingRange>& rowRanges = ranges[key];
                mergeRanges(rowRanges);
                for (const DifferingRange& r : rowRanges) {
                    row.ranges.push_back(rangeJson(r));
                }
            }
            report.rows.push_back(row);
        }
        return report;
    }

  private:
    // Both sides loaded once before anything runs: each pair must be builds of one plug-in
    // (SONAME and the table's version words), and the report names the libraries that answered.
    void checkLibraries(CompareReport& report) {
        Session sa(a_.options);
        Session sb(b_.options);
        prepareSession(sa, a_);
        prepareSession(sb, b_);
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
            emulated_ = emulated_ || libraryTarget(pa) != "host" || libraryTarget(pb) != "host";
            report.left.libraries.push_back(libraryJson(pa));
            report.right.libraries.push_back(libraryJson(pb));
        }
    }

    std::string sensorOf(const std::string& sensorA) const {
        for (size_t i = 0; i < a_.plugins.size(); ++i) {
            if (a_.plugins[i] == sensorA) {
                return b_.plugins[i];
            }
        }
        return sensorA;
    }

    // One worker: a session per side, the next task not yet taken until none is left or one
    // has failed.
    void work() {
        try {
            Session sa(a_.options);
            Session sb(b_.options);
            prepareSession(sa, a_);
            prepareSession(sb, b_);
            for (;;) {
                const size_t i = next_++;
                if (i >= plan_.tasks.size() || failed_) {
                    return;
                }
                const Task& t = plan_.tasks[i];
                RunnerPair pair(sa.plugin(t.sensor), sb.plugin(sensorOf(t.sensor)), options_,
                                progress_);
                results_[i] = pair.run(t);
            }
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!error_) {
                error_ = std::current_exception();
            }
            failed_ = true;
        }
    }

    // A task's findings into its row: the counts, its share of the examples, its ranges.
    void record(const Task& t, TaskResult& result, std::map<RowKey, CompareRow>& rows,
                std::map<RowKey, std::vector<DifferingRange>>& ranges) const {
        const RowKey key{sensorOfPath(t.sensor), t.row};
        CompareRow& row = rows[key];
        if (result.swept) {
            std::vector<DifferingRange>& all = ranges[key];
            all.insert(all.end(), result.ranges.ranges().begin(), result.ranges.ranges().end());
            row.unrangedDifferences += result.ranges.dropped();
        }
        row.calls += result.calls;
        row.differences += result.differences;
        row.nanOnly += result.nanOnly;
        for (Json& e : result.examples) {
            if (row.examples.size() < options_.maxExamples) {
                row.examples.push_back(std::move(e));
            }
        }
    }

    const CompareSide& a_;
    const CompareSide& b_;
    const CompareOptions& options_;
    CompareProgress& progress_;
    ComparePlan plan_;
    std::vector<TaskResult> results_;  // by task, each written by the worker that ran it
    std::atomic<size_t> next_{0};
    std::atomic<bool> failed_{false};
    std::mutex mutex_;
    std::exception_ptr error_;
    bool emulated_ = false;
};

}  // namespace

CompareReport runCompare(const CompareSide& left, const CompareSide& right,
                         const CompareOptions& options, CompareProgress& progress) {
    Comparer comparer(left, right, options, progress);
    return comparer.run();
}

}  // namespace sensorhost
