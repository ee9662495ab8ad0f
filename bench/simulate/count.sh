#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The instructions of bench/README.md's simulate run, counted whole by callgrind in the tool and
# in the runner it starts, written as JSON: {"run": [...], "tool": N, "runner": N}.
# Usage: bench/simulate/count.sh <sensorhost> <out.json>; exits 77 without valgrind.
set -euo pipefail

tool=${1:?usage: $0 <sensorhost> <out.json>}
json=${2:?usage: $0 <sensorhost> <out.json>}
if ! command -v valgrind >/dev/null; then
    echo "valgrind is not installed (scripts/install-deps installs it): simulate not counted"
    exit 77
fi
here=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp -d "${TMPDIR:-/tmp}/sensorhost-simulate-count-XXXXXX")
trap 'rm -rf "$out"' EXIT

mapfile -t run < <(/usr/bin/python3 "$here/figures.py" run)
valgrind --tool=callgrind --trace-children=yes --callgrind-out-file="$out/callgrind.%p" -q \
    "$tool" "${run[@]}" >/dev/null
/usr/bin/python3 "$here/figures.py" collect "$out" "$json"
