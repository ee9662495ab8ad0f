// SPDX-License-Identifier: Apache-2.0
// compare's sweep plans and the ranges of differing inputs, gathered task by task and joined.
#include "host/compare/compare_sweeps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sensorhost::comparison {
namespace {

TEST(CompareSweeps, PlansTakeEveryPatternOnceInOrder) {
    struct Case {
        const char* name;
        bool full;
        uint32_t stride;
        bool emulated;
        uint64_t patterns;
        const char* text;
    };
    const uint64_t dense = uint64_t{kDenseLast} - kDenseFirst;
    const Case cases[] = {
            {"full", true, 0, true, uint64_t{1} << 32, "every pattern of all 2^32"},
            {"stride", false, 65536, false, 65536, "every 65536th pattern of all 2^32"},
            {"native default", false, 0, false,
             // [0, dense first) and (dense last, 2^32) every 1024th, the dense range every 4th.
             kDenseFirst / 1024 + dense / 4 + 1 + ((uint64_t{1} << 32) - kDenseLast - 1) / 1024,
             "every 4th pattern from 1/512 to 1024 and every 1024th elsewhere"},
            {"emulated default", false, 0, true,
             kDenseFirst / 4096 + dense / 16 + 1 + ((uint64_t{1} << 32) - kDenseLast - 1) / 4096,
             "every 16th pattern from 1/512 to 1024 and every 4096th elsewhere"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SweepPlan plan = sweepPlan(c.full, c.stride, c.emulated);
        EXPECT_EQ(plan.patterns(), c.patterns);
        EXPECT_EQ(plan.text.rfind(c.text, 0), 0u) << plan.text;
        // Segments in increasing order, none overlapping, the dense range inside one.
        for (size_t i = 1; i < plan.segments.size(); ++i) {
            EXPECT_GT(plan.segments[i].first, plan.segments[i - 1].last);
        }
        bool covered = false;
        for (const SweepSegment& s : plan.segments) {
            covered = covered || (s.first <= kDenseFirst && s.last >= kDenseLast);
        }
        EXPECT_TRUE(covered);
    }
}

TEST(CompareSweeps, RangesJoinAcrossTaskBorders) {
    // Each task's differing samples as (index, pattern); the pattern is 16 times the index.
    struct Case {
        const char* name;
        std::vector<std::vector<uint64_t>> tasks;   // differing sample indices, per task
        std::vector<std::vector<uint64_t>> ranges;  // {first index, last index, count}
    };
    const Case cases[] = {
            {"none", {{}, {}}, {}},
            {"one run in one task", {{3, 4, 5}}, {{3, 5, 3}}},
            {"two runs", {{3, 4, 7}}, {{3, 4, 2}, {7, 7, 1}}},
            // Tasks finish in any order: the ranges are sorted, then joined where they meet.
            {"a run across two tasks, later task first", {{10, 11}, {8, 9}}, {{8, 11, 4}}},
            {"runs that only touch tasks' ends", {{0}, {2}}, {{0, 0, 1}, {2, 2, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<DifferingRange> all;
        for (const auto& task : c.tasks) {
            RangeCollector collector;
            for (uint64_t index : task) {
                collector.add(index, static_cast<uint32_t>(index * 16));
            }
            all.insert(all.end(), collector.ranges().begin(), collector.ranges().end());
        }
        mergeRanges(all);
        ASSERT_EQ(all.size(), c.ranges.size());
        for (size_t i = 0; i < all.size(); ++i) {
            EXPECT_EQ(all[i].firstIndex, c.ranges[i][0]);
            EXPECT_EQ(all[i].lastIndex, c.ranges[i][1]);
            EXPECT_EQ(all[i].count, c.ranges[i][2]);
            EXPECT_EQ(all[i].firstPattern, c.ranges[i][0] * 16);
            EXPECT_EQ(all[i].lastPattern, c.ranges[i][1] * 16);
        }
    }
}

// Alternating differences would make a range per sample: past the bound they are counted.
TEST(CompareSweeps, ATaskKeepsBoundedRangesAndCountsTheRest) {
    RangeCollector collector;
    for (uint64_t i = 0; i < 2 * kMaxRangesPerTask + 10; ++i) {
        collector.add(2 * i, static_cast<uint32_t>(i));
    }
    EXPECT_EQ(collector.ranges().size(), kMaxRangesPerTask);
    EXPECT_EQ(collector.dropped(), kMaxRangesPerTask + 10);
    const Json j = rangeJson({0, 5, 0x43781000u, 0x7f800000u, 6});
    EXPECT_EQ(j["firstPattern"], "0x43781000");
    EXPECT_EQ(j["first"]["f32"], 248.0625);
    EXPECT_EQ(j["lastPattern"], "0x7f800000");
    EXPECT_EQ(j["last"]["f32"], "inf");
}

}  // namespace
}  // namespace sensorhost::comparison
