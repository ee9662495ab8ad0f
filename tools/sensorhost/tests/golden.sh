#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The golden files in data/ and the commands that make them. `make golden` rewrites from the host
# build each one whose bytes changed (and nothing on a clean tree); with --check (CTest's
# sensorhost_golden_test, in `make test`) each is made into a scratch directory and every one that
# differs from its committed copy is named, with the command that rewrites them.
# usage: golden.sh [--check] SENSORHOST [SCRATCH_DIR]
set -euo pipefail
check=0
if [ "${1:-}" = "--check" ]; then
    check=1
    shift
fi
sensorhost=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
data=$here/data
examples=$here/../examples
scratch=${2:-}
if [ -z "$scratch" ]; then
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
fi
mkdir -p "$scratch"
# Only what the command line says counts: no property file, device root or qemu from outside.
unset QUORLEN_PROPERTY_FILE QUORLEN_DEVICE_ROOT SENSORHOST_QEMU

# A trace ends with the build that made it (library paths, build ids, hashes): the golden trace is
# the calls before it, the same on every build.
without_build_line() { sed '${/^{"build":/d}' "$1"; }

# golden FILE: writes data/FILE's new bytes to $scratch/FILE.
golden() {
    case $1 in
    basic.golden.jsonl)
        "$sensorhost" replay "$examples/basic.json" --trace "$scratch/trace.jsonl" >/dev/null
        without_build_line "$scratch/trace.jsonl" >"$scratch/$1"
        ;;
    sim-3hdr.golden.jsonl)
        "$sensorhost" simulate --config "$examples/sim-3hdr.json" \
            --trace "$scratch/trace.jsonl" >/dev/null
        without_build_line "$scratch/trace.jsonl" >"$scratch/$1"
        ;;
    sensorhost_footer_0100.bin)
        "$sensorhost" footer generate "$data/sensorhost_footer_0100.json" "$scratch/$1" >/dev/null
        ;;
    esac
}

files=(basic.golden.jsonl sim-3hdr.golden.jsonl sensorhost_footer_0100.bin)
stale=()
for f in "${files[@]}"; do
    golden "$f" || { echo "golden: the command that makes $f failed" >&2; exit 1; }
    if ! cmp -s "$scratch/$f" "$data/$f"; then
        stale+=("$f")
        [ "$check" -eq 1 ] || cp "$scratch/$f" "$data/$f"
    fi
done
if [ "$check" -eq 1 ]; then
    for f in "${stale[@]}"; do
        echo "FAIL golden: tools/sensorhost/tests/data/$f is not what its command writes now"
    done
    if [ "${#stale[@]}" -gt 0 ]; then
        echo "run \`make golden\` to rewrite it from the host build, and review the diff" \
            "(tools/sensorhost/tests/golden.sh has the commands)"
        exit 1
    fi
    echo "== golden: ${#files[@]} files as their commands write them"
else
    echo "== golden: ${#stale[@]} of ${#files[@]} rewritten${stale[*]:+: ${stale[*]}}"
fi
