/* SPDX-License-Identifier: Apache-2.0 */
/* The markers around a measured call, shared by the ARM bench driver and the counting plugin:
 * two system calls that nothing else in the driver makes, getppid to begin and getpgrp to end
 * (their numbers in the ARM EABI), each with a tag and the case's number as arguments. */
#ifndef QUORLEN_BENCH_COUNT_MARKERS_H
#define QUORLEN_BENCH_COUNT_MARKERS_H

#define QUORLEN_MARK_BEGIN_SYSCALL 64 /* getppid */
#define QUORLEN_MARK_END_SYSCALL 65   /* getpgrp */
/* Below 2^31: the plugin sees the guest's 32-bit arguments sign-extended. */
#define QUORLEN_MARK_TAG 0x51C0BE4Cu

#endif
