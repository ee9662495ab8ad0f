// SPDX-License-Identifier: Apache-2.0
// The markers around a measured call; out of line, so every case pays the same few instructions
// for them, which the ARM driver measures alone and subtracts.
#include <sys/syscall.h>
#include <unistd.h>

#include "arm/count_markers.h"
#include "bench_cases.h"

#if defined(__arm__)
static_assert(SYS_getppid == QUORLEN_MARK_BEGIN_SYSCALL && SYS_getpgrp == QUORLEN_MARK_END_SYSCALL,
              "the counting plugin watches for these two system calls");
#endif

namespace quorlen::bench {
namespace {
bool armed = false;
unsigned armedCase = 0;
}  // namespace

#if defined(__arm__)
void markBegin() {
    if (armed) {
        syscall(SYS_getppid, QUORLEN_MARK_TAG, armedCase);
    }
}

void markEnd() {
    if (armed) {
        syscall(SYS_getpgrp, QUORLEN_MARK_TAG, armedCase);
    }
}

#endif

void armMarkers(unsigned caseId) {
    armedCase = caseId;
    armed = true;
}

void disarmMarkers() {
    armed = false;
}

}  // namespace quorlen::bench
