#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Instructions per call of every bench case on the two ARM builds, counted under qemu-arm by the
# counting plugin, beside the x86-64 count under callgrind; writes <build root>/bench-arm.
# Usage: bench/arm/counts.sh <build root>   (after the host, arm32 and arm32-clang builds)
set -euo pipefail

root=${1:?usage: $0 <build root>}
here=$(cd "$(dirname "$0")" && pwd)
out=$root/bench-arm
mkdir -p "$out"

for build in arm32 arm32-clang; do
    echo "== counting: $build" >&2
    qemu-arm -L /usr/arm-linux-gnueabi \
        -plugin "$root/$build/bench/libquorlen_count_plugin.so,out=$out/$build.counts" \
        "$root/$build/bench/quorlen_bench_arm" run >"$out/$build.cases"
done
echo "== counting: x86-64 under callgrind" >&2
"$here/../instructions.sh" "$root/host/bench/quorlen_bench_instructions" >"$out/x86.txt"
python3 "$here/report.py" "$out"
