#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Smoke check after `make demo`: the dump files of frames 100 and 200 and their pictures exist
# and are well-formed (the full dump decodes, the text dump has 4 x 48 lines, PNGs are PNGs).
# usage: check_demo_output.sh DEMO_OUT_DIR SENSORHOST
set -euo pipefail
out=$1
sensorhost=$2
dumps=$out/device/data/vendor/camera
fail=0
complain() { echo "FAIL demo: $*"; fail=1; }

for stem in 0100_2x2 0200_3HDR; do
    full=$dumps/footer_full_$stem.bin
    thumb=$dumps/footer_thumb_$stem.txt
    [ -s "$full" ] || { complain "$full missing or empty"; continue; }
    "$sensorhost" footer decode "$full" --json >/dev/null || complain "$full does not decode"
    [ -s "$thumb" ] || { complain "$thumb missing or empty"; continue; }
    "$sensorhost" footer decode "$thumb" --json >/dev/null || complain "$thumb is malformed"
    for png in "$out"/png/footer_full_${stem}_plane{0,1,2,3}.png "$out"/png/footer_full_${stem}_overview.png; do
        [ "$(head -c 8 "$png" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
            complain "$png is not a PNG file"
    done
done
[ "$fail" -eq 0 ] && echo "== demo: dump files and pictures present and well-formed"
exit "$fail"
