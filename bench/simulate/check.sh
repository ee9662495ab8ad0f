#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Counts the simulate run (count.sh) and checks bench/README.md's committed counts against it.
# Usage: bench/simulate/check.sh <sensorhost> <README>; exits 77 without valgrind or AVX2 (the
# figures are of the model's four-sample path).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp -d "${TMPDIR:-/tmp}/sensorhost-simulate-check-XXXXXX")
trap 'rm -rf "$out"' EXIT
if ! grep -qw avx2 /proc/cpuinfo 2>/dev/null; then
    echo "this processor has no AVX2: the committed figures are of the AVX2 path, not checked"
    exit 77
fi
"$here/count.sh" "$1" "$out/counts.json" || exit $?
/usr/bin/python3 "$here/figures.py" check "$2" "$out/counts.json"
