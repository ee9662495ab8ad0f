// SPDX-License-Identifier: Apache-2.0
// The sweep plans of compare and the ranges of differing inputs they find.
#include "host/compare/compare_sweeps.h"

#include <fmt/format.h>

#include <algorithm>

namespace sensorhost::comparison {

namespace {

// As a float's "bits" are written.
std::string patternText(uint32_t pattern) {
    // Padded to eight digits, so the pattern of 1/512 reads 0x3b000000 and that of zero
    // 0x00000000.
    return fmt::format("0x{:08x}", pattern);
}

// The last two digits are looked at first, as 11 to 13 take "th" whatever their last digit: 22
// gives "every 22nd", 112 gives "every 112th". A stride of 1 skips nothing and is plain "every".
std::string ordinal(uint32_t n) {
    if (n == 1) {
        return "every";
    }
    const uint32_t tens = n % 100;
    const char* suffix = tens >= 11 && tens <= 13 ? "th"
                         : n % 10 == 1            ? "st"
                         : n % 10 == 2            ? "nd"
                         : n % 10 == 3            ? "rd"
                                                  : "th";
    return fmt::format("every {}{}", n, suffix);
}

}  // namespace

// Summed in 64 bits, since the full sweep has 2^32 patterns, one more than a uint32_t holds.
uint64_t SweepPlan::patterns() const {
    uint64_t n = 0;
    for (const SweepSegment& s : segments) {
        n += s.count();
    }
    return n;
}

SweepPlan sweepPlan(bool full, uint32_t floatStride, bool emulated) {
    SweepPlan plan;
    // `full` wins over a stride given with it. Both end in one segment over all patterns, worded
    // for a stride of 2 as "every 2nd pattern of all 2^32".
    if (full || floatStride != 0) {
        const uint32_t stride = full ? 1 : floatStride;
        plan.segments.push_back({0, 0xFFFFFFFFu, stride});
        plan.text = fmt::format("{} pattern of all 2^32", ordinal(stride));
        return plan;
    }
    const uint32_t dense = emulated ? kEmulatedDenseStride : kNativeDenseStride;
    const uint32_t sparse = emulated ? kEmulatedSparseStride : kNativeSparseStride;
    plan.segments.push_back({0, kDenseFirst - 1, sparse});
    plan.segments.push_back({kDenseFirst, kDenseLast, dense});
    // Starts one sparse step past kDenseLast, which the dense segment already takes: its length,
    // 0x09800000, is a multiple of both dense strides. The three segments thus share no pattern
    // and stay in increasing order. This last one also holds the infinities, the NaNs and the
    // negative floats, whose patterns have the top bit set.
    plan.segments.push_back({kDenseLast + sparse, 0xFFFFFFFFu, sparse});
    plan.text = fmt::format(
            "{} pattern from 1/512 to 1024 and {} elsewhere (the default {}; --full for all "
            "2^32)",
            ordinal(dense), ordinal(sparse),
            emulated ? "with a side under qemu or adb" : "with both sides native");
    return plan;
}

// Built from the same constants as sweepPlan's segments, so the help text follows a change of the
// strides.
std::string defaultDepthText() {
    return fmt::format(
            "with both sides native {} pattern from 1/512 to 1024 and {} elsewhere; with a side "
            "under qemu or adb {} and {}",
            ordinal(kNativeDenseStride), ordinal(kNativeSparseStride),
            ordinal(kEmulatedDenseStride), ordinal(kEmulatedSparseStride));
}

// Neighbours are told by index, not by pattern, because patterns lie a stride apart. Indices 7, 8
// and 10 give the ranges 7 to 8 with count 2 and 10 to 10 with count 1.
void RangeCollector::add(uint64_t index, uint32_t pattern) {
    if (!ranges_.empty() && ranges_.back().lastIndex + 1 == index) {
        ranges_.back().lastIndex = index;
        ranges_.back().lastPattern = pattern;
        ++ranges_.back().count;
        return;
    }
    // The cap stops new ranges only; a sample that continues the last kept range is still added to
    // it above.
    if (ranges_.size() >= kMaxRangesPerTask) {
        ++dropped_;
        return;
    }
    ranges_.push_back({index, index, pattern, pattern, 1});
}

// Expects ranges that do not overlap. After the sort, a range that ends at index 99 and one that
// starts at 100 become one, with their counts added.
void mergeRanges(std::vector<DifferingRange>& ranges) {
    std::sort(ranges.begin(), ranges.end(), [](const DifferingRange& a, const DifferingRange& b) {
        return a.firstIndex < b.firstIndex;
    });
    std::vector<DifferingRange> merged;
    for (const DifferingRange& r : ranges) {
        if (!merged.empty() && merged.back().lastIndex + 1 == r.firstIndex) {
            merged.back().lastIndex = r.lastIndex;
            merged.back().lastPattern = r.lastPattern;
            merged.back().count += r.count;
        } else {
            merged.push_back(r);
        }
    }
    ranges = std::move(merged);
}

// The count is of samples, not of the patterns between the two ends: at a stride of 4, patterns 0
// to 8 make a count of 3.
Json rangeJson(const DifferingRange& range) {
    return {{"firstPattern", patternText(range.firstPattern)},
            {"first", floatJson(floatFromBits(range.firstPattern))},
            {"lastPattern", patternText(range.lastPattern)},
            {"last", floatJson(floatFromBits(range.lastPattern))},
            {"count", range.count}};
}

}  // namespace sensorhost::comparison
