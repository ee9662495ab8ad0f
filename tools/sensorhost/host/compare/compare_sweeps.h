// SPDX-License-Identifier: Apache-2.0
// compare's single-float sweeps: which float bit patterns they take at the default depth (per
// kind of side) or in full, and the differing inputs gathered into contiguous ranges.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/io/json_values.h"

namespace sensorhost::comparison {

// 1/512 and 1024: the range of gains and sensitivities a host really asks for.
constexpr uint32_t kDenseFirst = 0x3B000000u;
constexpr uint32_t kDenseLast = 0x44800000u;

// The default depth. Both sides native: every 4th pattern of the dense range and every 1024th of
// the rest (about 44 M calls per sweep). A side under qemu (or on a device over adb) runs about
// six times slower: every 16th and every 4096th (about 11 M). Either way the default compare of
// the three plug-ins takes under 3 minutes on 4 cores of a loaded machine, also when a sweep
// differs at every input (each of its calls is then digested on its own).
constexpr uint32_t kNativeDenseStride = 4;
constexpr uint32_t kNativeSparseStride = 1024;
constexpr uint32_t kEmulatedDenseStride = 16;
constexpr uint32_t kEmulatedSparseStride = 4096;

// Patterns first, first + stride, ... up to last (inclusive).
struct SweepSegment {
    uint32_t first = 0;
    uint32_t last = 0;
    uint32_t stride = 1;
    uint64_t count() const { return (uint64_t{last} - first) / stride + 1; }
};

struct SweepPlan {
    std::vector<SweepSegment> segments;  // in increasing pattern order
    std::string text;                    // "every 2nd pattern from 1/512 to 1024, ..."
    uint64_t patterns() const;
};

// --full: all 2^32 patterns; `floatStride` != 0: every n-th of all 2^32; else the default depth
// for the kind of sides (`emulated`: a side runs under qemu or over adb).
SweepPlan sweepPlan(bool full, uint32_t floatStride, bool emulated);
// The default depth in words, for --help.
std::string defaultDepthText();

// A contiguous run of differing inputs: consecutive samples of a sweep (by their index in the
// sweep's order), all differing.
struct DifferingRange {
    uint64_t firstIndex = 0;
    uint64_t lastIndex = 0;
    uint32_t firstPattern = 0;
    uint32_t lastPattern = 0;
    uint64_t count = 0;
};

// At most this many ranges are kept per sweep task; past it the rest are only counted.
constexpr size_t kMaxRangesPerTask = 1024;

// Collects the ranges of one task's samples as they come, in order.
class RangeCollector {
  public:
    void add(uint64_t index, uint32_t pattern);
    std::vector<DifferingRange>& ranges() { return ranges_; }
    uint64_t dropped() const { return dropped_; }

  private:
    std::vector<DifferingRange> ranges_;
    uint64_t dropped_ = 0;  // differing samples past kMaxRangesPerTask ranges
};

// Sorts the ranges of every task of a sweep and joins those that meet across task borders.
void mergeRanges(std::vector<DifferingRange>& ranges);

// {"firstPattern", "first", "lastPattern", "last", "count"}, the patterns in hex as a float's
// "bits" are written.
Json rangeJson(const DifferingRange& range);

}  // namespace sensorhost::comparison
