#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The peak memory of a capture session and of its plot: N dump pairs (a full footer dump and its
# thumbnail text dump per frame, made from the demo's own dumps with each footer's frame number
# set), decoded by `footer decode DIR` (the table, and with --npz) and drawn by `plot DIR`, each
# under /usr/bin/time -v. Prints one line per run: pairs, command, peak resident kB, seconds.
# Not a test: it writes N x 26 KB of dumps (the thumbnail dumps are hard links) to $TMPDIR.
# usage: bench/capture_memory.sh [BUILD_DIR] [PAIRS...]   (default: build/host 10000 100000)
set -euo pipefail
build=${1:-build/host}
shift || true
pairs=("$@")
[ ${#pairs[@]} -gt 0 ] || pairs=(10000 100000)
sensorhost=$build/tools/sensorhost/sensorhost
libs=(--lib-dir "$build/plugins")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$sensorhost" "${libs[@]}" demo --out "$work/demo" >/dev/null
dumps=$work/demo/device/data/vendor/camera
peak() {  # label, then the command
    local label=$1
    shift
    /usr/bin/time -v "$@" >/dev/null 2>"$work/time.txt" || true
    printf '%-7s %-28s %8s kB %7s s\n' "$n" "$label" \
        "$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")" \
        "$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/time.txt")"
}
for n in "${pairs[@]}"; do
    dir=$work/session-$n
    mkdir -p "$dir"
    # Frames 1.. in both modes' names when one mode's frame numbers (at most 65535) run out.
    /usr/bin/python3 - "$dumps" "$dir" "$n" <<'PY'
import os, sys
src, dst, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
full = {label: bytearray(open(f"{src}/footer_full_{f}_{label}.bin", "rb").read())
        for f, label in (("0100", "2x2"), ("0200", "3HDR"))}
thumb = {"2x2": f"{src}/footer_thumb_0100_2x2.txt", "3HDR": f"{src}/footer_thumb_0200_3HDR.txt"}
labels = ["3HDR"] if n <= 65535 else ["3HDR", "2x2"]
made = 0
frame = 1
while made < n:
    for label in labels:
        if made == n:
            break
        data = full[label]
        data[0x102:0x104] = frame.to_bytes(2, "big")  # the footer's frame number
        open(f"{dst}/footer_full_{frame:04d}_{label}.bin", "wb").write(data)
        os.link(thumb[label], f"{dst}/footer_thumb_{frame:04d}_{label}.txt")
        made += 1
    frame += 1
PY
    peak "footer decode DIR" "$sensorhost" "${libs[@]}" footer decode "$dir"
    peak "footer decode DIR --npz" "$sensorhost" "${libs[@]}" footer decode "$dir" \
        --npz "$work/session.npz"
    peak "plot DIR" "$sensorhost" "${libs[@]}" plot "$dir" --png "$work/plot.png"
    rm -rf "$dir" "$work/session.npz"
done
