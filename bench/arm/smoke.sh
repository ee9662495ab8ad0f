#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Counts one case under qemu-arm with the counting plugin, as make bench-arm counts them all:
# the plugin loads, sees both markers of the markers-alone call and of the case, and counts more
# for the case than for the markers alone.
# Usage: smoke.sh <plugin> <quorlen_bench_arm> <qemu-arm and its options...>
set -euo pipefail

plugin=${1:?usage: $0 <plugin> <driver> <qemu-arm ...>}
driver=${2:?usage: $0 <plugin> <driver> <qemu-arm ...>}
shift 2
out=$(mktemp -d "${TMPDIR:-/tmp}/quorlen-bench-arm-XXXXXX")
trap 'rm -rf "$out"' EXIT

case_name="varnik/GetSensitivity/ladder top"
"$@" -plugin "$plugin,out=$out/counts" "$driver" run "$case_name" >"$out/cases"

grep -qxF "case	1	$case_name" "$out/cases" || { echo "driver did not count '$case_name'"; exit 1; }
markers=$(awk '$1 == 0 { print $2 }' "$out/counts")
counted=$(awk '$1 == 1 { print $2 }' "$out/counts")
if [[ -z "$markers" || -z "$counted" ]] || ((counted <= markers)); then
    echo "counts: markers '${markers}', case '${counted}'"
    cat "$out/counts"
    exit 1
fi
echo "$case_name: $((counted - markers)) instructions (markers alone: $markers)"
