#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Instructions per call of every bench case, counted by callgrind inside the table functions.
# Usage: bench/instructions.sh <path to quorlen_bench_instructions>
set -euo pipefail

driver=${1:?usage: $0 <quorlen_bench_instructions>}
out=$(mktemp -d "${TMPDIR:-/tmp}/quorlen-callgrind-XXXXXX")
trap 'rm -rf "$out"' EXIT

# Collection is switched on inside these functions only (and what they call).
toggles=()
for fn in CalculateExposure FillExposureSettings FillAutoWhiteBalanceSettings GetSensitivity \
          StatsParse FillTcRatioSettings ModeSwitchingSettings 'quorlen_baseline_*'; do
    toggles+=("--toggle-collect=$fn")
done

valgrind --tool=callgrind --collect-atstart=no "${toggles[@]}" \
    --callgrind-out-file="$out/callgrind.out" -q "$driver" run
"$driver" report "$out"/callgrind.out.*
