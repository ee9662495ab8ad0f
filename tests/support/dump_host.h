// SPDX-License-Identifier: Apache-2.0
// A compact host for long footer runs: small statistics buffers, a dump directory of its own,
// and the process's resident memory and open descriptors.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "quorlen/sensor/function_records.h"

namespace quorlen::test {

// StatsParse's destinations for footers whose block counts are at most one.
struct SmallStatsHost {
    static constexpr size_t kBlockBytes = 256;

    StatsParseResult result;
    uint8_t primary[3][kBlockBytes];
    uint8_t secondary[kBlockBytes];
    uint16_t thumb[kThumbTableSamples];

    void reset() {
        std::memset(static_cast<void*>(this), 0x5C, sizeof(*this));
        for (int i = 0; i < 3; ++i) {
            result.primaryBuffers[i] = primary[i];
        }
        result.secondaryBuffer = secondary;
        result.thumbTable = thumb;
    }
    // Same record words and buffer contents; the buffer addresses are each host's own.
    bool sameAs(const SmallStatsHost& other) const {
        StatsParseResult mine = result;
        StatsParseResult theirs = other.result;
        for (StatsParseResult* r : {&mine, &theirs}) {
            std::memset(static_cast<void*>(r->primaryBuffers), 0, sizeof(r->primaryBuffers));
            r->secondaryBuffer = nullptr;
            r->thumbTable = nullptr;
        }
        return std::memcmp(&mine, &theirs, sizeof(mine)) == 0 &&
               std::memcmp(primary, other.primary, sizeof(primary)) == 0 &&
               std::memcmp(secondary, other.secondary, sizeof(secondary)) == 0 &&
               std::memcmp(thumb, other.thumb, sizeof(thumb)) == 0;
    }
};

// Open descriptors of this process, from /proc/self/fd (the listing's own one not counted).
inline int openDescriptors() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return -1;
    }
    int count = 0;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') {
            ++count;
        }
    }
    closedir(dir);
    return count - 1;
}

// Resident memory in KiB, from /proc/self/statm.
inline long residentKiB() {
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) {
        return -1;
    }
    long size = 0;
    long resident = 0;
    const int read = std::fscanf(statm, "%ld %ld", &size, &resident);
    std::fclose(statm);
    return read == 2 ? resident * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

}  // namespace quorlen::test
