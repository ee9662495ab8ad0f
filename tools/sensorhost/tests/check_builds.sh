#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# sensorhost on the binaries that ship: the golden trace, the demo's trace and every subcommand's
# JSON answer are the same on the host, arm32 and arm32-clang plug-ins; a quick compare of the
# host build against each ARM build finds no difference; a damaged library gives one line; the
# plug-ins of both ARM builds pass `check` with v7 / Thumb-2 / VFPv3-D16 attributes, and a copy
# with a RUNPATH fails that rule.
# usage: check_builds.sh SENSORHOST [BUILD_ROOT]
set -euo pipefail
sensorhost=$1
root=${2:-build}
examples=$(dirname "$0")/../examples
data=$(dirname "$0")/data
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
complain() { echo "FAIL builds: $*"; fail=1; }
builds=(host arm32 arm32-clang)
footer=$work/demo-host/device/data/vendor/camera/footer_full_0200_3HDR.bin
answers=(
    "exposure varnik --gain 7.3 --lines 800"
    "exposure varnik --gain 8 --gain-b 2 --gain-c 1.5"
    "exposure teloma --gain 20 --mode-index 1"
    "exposure brisca --gain 0.3"
    "wb varnik 1.5 2 2.5 --sensor-mode 2"
    "wb teloma 1 1.25 3.75"
    "iso brisca 333"
    "iso teloma 123.9 --override -2"
    "mode varnik 2"
    "tone-curve varnik --ratio 15500 --level -5"
    "sweep teloma --from 1 --to 64 --steps 9"
    "footer decode $footer"
)

for b in "${builds[@]}"; do
    dir=$root/$b/plugins
    "$sensorhost" --lib-dir "$dir" replay "$examples/basic.json" \
        --expect "$data/basic.golden.jsonl" >/dev/null || complain "golden replay on $b"
    "$sensorhost" --lib-dir "$dir" simulate --config "$examples/sim-3hdr.json" \
        --expect "$data/sim-3hdr.golden.jsonl" >/dev/null || complain "golden simulate on $b"
    "$sensorhost" --lib-dir "$dir" simulate varnik --frames 300 --scene-steps "0:0,100:+3,200:-3" \
        --seed 1 --expect-settle 20 --expect-realised 0.02 --trace "$work/sim-$b.jsonl" >/dev/null ||
        complain "simulate varnik on $b does not settle or realise what it asks"
    # The run's bus trace reads back consistent through this build's plug-in, and the writes in
    # effect on every frame are the simulation's.
    "$sensorhost" --lib-dir "$dir" simulate varnik --frames 300 --scene-steps "0:0,100:+3,200:-3" \
        --bus-trace "$work/bus-$b.txt" --trace "$work/bus-sim-$b.jsonl" >/dev/null ||
        complain "simulate --bus-trace on $b"
    "$sensorhost" --lib-dir "$dir" bus check varnik "$work/bus-$b.txt" --address 0x10 \
        --expect-consistent --expect-trace "$work/bus-sim-$b.jsonl" >/dev/null ||
        complain "bus check of a simulation's bus trace on $b"
    "$sensorhost" --lib-dir "$dir" demo --out "$work/demo-$b" >/dev/null || complain "demo on $b"
    : >"$work/answers-$b.json"
    for command in "${answers[@]}"; do
        # shellcheck disable=SC2086  # each entry is a word list of plain options
        "$sensorhost" --lib-dir "$dir" --json $command >>"$work/answers-$b.json" 2>&1 ||
            complain "$command on $b"
    done
    # The library path and the runner are the build's own; everything else is the same.
    "$sensorhost" --lib-dir "$dir" --json info varnik |
        grep -v -e '"path"' -e '"runpath"' -e '"buildId"' -e '"machine"' -e '"floatAbi"' \
            -e '"fpu"' -e '"transport"' -e '"pointerBits"' -e '"elfClass"' -e '"name": "_ZN' \
            >"$work/info-$b.json" || complain "info on $b"
done
for b in arm32 arm32-clang; do
    # Every record but the closing line, which names the build that made the trace.
    cmp -s <(grep -v '^{"build"' "$work/demo-host/demo-trace.jsonl") \
        <(grep -v '^{"build"' "$work/demo-$b/demo-trace.jsonl") ||
        complain "the demo's trace on $b differs from the host's"
    cmp -s <(grep -v '^{"build"' "$work/sim-host.jsonl") <(grep -v '^{"build"' "$work/sim-$b.jsonl") ||
        complain "the simulate trace on $b differs from the host's"
    # Each answer names its own build's library (path, build id, target): the rest is the same.
    cmp -s <(grep -v -e '"path"' -e '"buildId"' -e '"target"' "$work/answers-host.json") \
        <(grep -v -e '"path"' -e '"buildId"' -e '"target"' "$work/answers-$b.json") ||
        complain "subcommand answers on $b differ from the host's"
    "$sensorhost" --lib-dir "$root/$b/plugins" info varnik |
        grep -q 'SONAME    com.quorlen.sensor.varnik.so' || complain "info on $b: no SONAME"
    "$sensorhost" --lib-dir "$root/$b/plugins" info varnik | grep -q '32-bit ARM' ||
        complain "info on $b: not ARM"
    "$sensorhost" compare "$root/host/plugins" "$root/$b/plugins" --cases 3000 \
        --float-stride 65536 -j 2 >"$work/compare-$b.txt" ||
        { cat "$work/compare-$b.txt"; complain "compare host with $b"; }
done

# A library cut short, an empty one and a text file: one line each, an exit status below 128.
head -c 4096 "$root/host/plugins/com.quorlen.sensor.varnik.so" >"$work/com.quorlen.sensor.varnik.so"
: >"$work/empty.so"
echo "not a library" >"$work/text.so"
for lib in "$work/com.quorlen.sensor.varnik.so" "$work/empty.so" "$work/text.so"; do
    for tool in "$sensorhost" "$root/host-asan/tools/sensorhost/sensorhost"; do
        [ -x "$tool" ] || continue
        set +e
        "$tool" info "$lib" >/dev/null 2>"$work/err.txt"
        status=$?
        set -e
        if [ "$status" -lt 1 ] || [ "$status" -gt 127 ] || [ "$(wc -l <"$work/err.txt")" -ne 1 ]; then
            complain "$tool info $(basename "$lib"): status $status, $(wc -l <"$work/err.txt") lines"
        fi
    done
done
# Each build's runner driven directly (the ARM ones under qemu) refuses damaged, cut and
# non-regular library files with an error answer, never a signal or a wait.
for b in "${builds[@]}" host-asan; do
    dir=$root/$b/plugins
    [ -x "$dir/sensorhost-runner" ] || continue
    runner=("$dir/sensorhost-runner")
    case $b in arm32*) read -r -a runner <<<"${SENSORHOST_QEMU:-qemu-arm -L /usr/arm-linux-gnueabi} $dir/sensorhost-runner" ;; esac
    /usr/bin/python3 "$(dirname "$0")/runner_refusals.py" "$dir/com.quorlen.sensor.varnik.so" \
        "${runner[@]}" || complain "the $b runner's refusals"
done
# The plug-ins of both ARM builds as delivered pass every rule of a vendor library, and their
# attributes name the device's CPU, instruction sets and FPU (softfp: no Tag_ABI_VFP_args); with a
# RUNPATH added to a copy, that rule fails. Each ARM folder as delivered, the host's property
# stand-in with the plug-ins, passes as a whole.
for b in arm32 arm32-clang; do
    [ -d "$root/$b/plugins" ] || continue
    "$sensorhost" check --platform glibc "$root/$b"/plugins/*.so >"$work/check.txt" ||
        complain "check --platform glibc $b/plugins/*.so: $(grep -e FAIL -e '^[^ ]' "$work/check.txt")"
    grep -q "libquorlen_properties.so (glibc, the host's property stand-in)" "$work/check.txt" ||
        complain "check of $b/plugins/*.so does not name the property stand-in"
done
for lib in "$root"/arm32/plugins/com.quorlen.sensor.*.so \
    "$root"/arm32-clang/plugins/com.quorlen.sensor.*.so; do
    "$sensorhost" check --platform glibc "$lib" >"$work/check.txt" ||
        complain "check --platform glibc $lib: $(grep FAIL "$work/check.txt")"
    readelf -A "$lib" >"$work/attributes.txt"
    for tag in 'Tag_CPU_arch: v7$' 'Tag_CPU_arch_profile: Application' 'Tag_THUMB_ISA_use: Thumb-2' \
        'Tag_FP_arch: VFPv3-D16'; do
        grep -q "$tag" "$work/attributes.txt" || complain "$lib: readelf -A has no $tag"
    done
    if grep -q Tag_ABI_VFP_args "$work/attributes.txt"; then complain "$lib: hard-float attributes"; fi
done
if command -v patchelf >/dev/null; then
    mkdir -p "$work/runpath"
    cp "$root/arm32/plugins/com.quorlen.sensor.varnik.so" "$work/runpath/"
    patchelf --set-rpath /vendor/lib "$work/runpath/com.quorlen.sensor.varnik.so"
    status=0
    "$sensorhost" check --platform glibc "$work/runpath/com.quorlen.sensor.varnik.so" \
        >"$work/check.txt" || status=$?
    if [ $status -ne 1 ] || ! grep -q '^  FAIL runpath' "$work/check.txt" ||
        [ "$(grep -c FAIL "$work/check.txt")" -ne 1 ]; then
        complain "check of varnik with a RUNPATH: exit $status, $(grep FAIL "$work/check.txt")"
    fi
fi
[ "$fail" -eq 0 ] && echo "== builds: golden trace, demo trace and answers alike on ${builds[*]}; compare clean"
exit "$fail"
