#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Counts every bench case and checks bench/README.md's committed figures against the counts
# (bench/arm/figures.py: exact, but for the dump frame's stated tolerance).
# Usage: figures_check.sh arm <plugin> <quorlen_bench_arm> <README> <build> <qemu-arm ...>
#        figures_check.sh x86 <quorlen_bench_instructions> <README>
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
usage="usage: $0 arm <plugin> <driver> <README> <build> <qemu-arm ...> | x86 <driver> <README>"
out=$(mktemp -d "${TMPDIR:-/tmp}/quorlen-bench-figures-XXXXXX")
trap 'rm -rf "$out"' EXIT

case ${1:-} in
arm)
    (($# >= 6)) || { echo "$usage"; exit 2; }
    plugin=$2 driver=$3 readme=$4 build=$5
    shift 5
    "$@" -plugin "$plugin,out=$out/$build.counts" "$driver" run >"$out/$build.cases"
    /usr/bin/python3 "$here/figures.py" check-arm "$readme" "$build" "$out"
    ;;
x86)
    (($# == 3)) || { echo "$usage"; exit 2; }
    if ! command -v valgrind >/dev/null; then
        echo "valgrind is not installed (scripts/install-deps installs it): x86-64 figures not checked"
        exit 77
    fi
    "$here/../instructions.sh" "$2" >"$out/x86.txt"
    /usr/bin/python3 "$here/figures.py" check-x86 "$3" "$out/x86.txt"
    ;;
*)
    echo "$usage"
    exit 2
    ;;
esac
