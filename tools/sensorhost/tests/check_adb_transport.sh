#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# sensorhost's adb transport end to end, with the stand-in adb (fake-adb/adb) first on PATH and a
# scratch directory as the device, its ARM programs under qemu-arm: the golden replay and a
# quick compare of the two ARM builds through --runner-via adb, the same answer as without adb
# (adb's own output kept off sensorhost's), nothing left on the device afterwards, and the
# transport's failures as one line each.
# usage: check_adb_transport.sh SENSORHOST [BUILD_ROOT]
set -euo pipefail
sensorhost=$1
root=${2:-build}
here=$(cd "$(dirname "$0")" && pwd)
examples=$here/../examples
data=$here/data
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
complain() { echo "FAIL adb: $*"; fail=1; }

export PATH="$here/fake-adb:$PATH"
export FAKE_ADB_DEVICE=$work/device FAKE_ADB_SERIAL=fake-arm32
unset FAKE_ADB_DEVICE_FULL
mkdir "$FAKE_ADB_DEVICE"
arm=$root/arm32/plugins

"$sensorhost" --runner-via adb --lib-dir "$arm" replay "$examples/basic.json" \
    --expect "$data/basic.golden.jsonl" >"$work/replay.txt" 2>&1 ||
    { cat "$work/replay.txt"; complain "golden replay through adb"; }
"$sensorhost" --runner-via adb:fake-arm32 compare "$arm" "$root/arm32-clang/plugins" \
    --cases 300 --float-stride 1048576 -j 2 >"$work/compare.txt" 2>&1 ||
    { cat "$work/compare.txt"; complain "compare arm32 with arm32-clang through adb"; }
"$sensorhost" --runner-via adb --lib-dir "$arm" --json exposure varnik --gain 7.3 \
    >"$work/adb.json" 2>&1 || complain "exposure through adb"
"$sensorhost" --lib-dir "$arm" --json exposure varnik --gain 7.3 >"$work/qemu.json"
# The same answer, but for the transport the library member names.
grep -q '"target": "32-bit ARM via adb"' "$work/adb.json" ||
    complain "the answer through adb does not name its transport"
cmp -s <(grep -v '"target"' "$work/adb.json") <(grep -v '"target"' "$work/qemu.json") ||
    { diff "$work/qemu.json" "$work/adb.json" | head; complain "the answer through adb differs"; }
left=$(find "$FAKE_ADB_DEVICE/data" -mindepth 4 2>/dev/null | head -3)
[ -z "$left" ] || complain "files left on the device: $left"

# Four words per case: name, environment (assignments), transport, text of the one error line.
cases=(
    "no_device" "FAKE_ADB_DEVICE=" "adb" "adb: no devices/emulators found"
    "unknown_serial" "" "adb:emulator-5556" "adb: device 'emulator-5556' not found"
    "push_failure" "FAKE_ADB_DEVICE_FULL=1" "adb" "remote No space left on device"
    "no_adb" "PATH=/nonexistent" "adb" "cannot run adb: No such file or directory"
    "bad_serial" "" "adb:a;b" "--runner-via: bad device serial 'a;b'"
)
for ((i = 0; i < ${#cases[@]}; i += 4)); do
    name=${cases[i]} assignments=${cases[i + 1]} via=${cases[i + 2]} expected=${cases[i + 3]}
    set +e
    # shellcheck disable=SC2086  # the assignments are a word list
    env $assignments "$sensorhost" --runner-via "$via" --lib-dir "$arm" iso varnik 100 \
        >/dev/null 2>"$work/err.txt"
    status=$?
    set -e
    lines=$(wc -l <"$work/err.txt")
    if [ "$status" -ne 2 ] || [ "$lines" -ne 1 ] || ! grep -qF -- "$expected" "$work/err.txt"; then
        complain "$name: status $status, $lines lines, expected one line with: $expected"
        sed 's/^/    /' "$work/err.txt"
    fi
done

[ "$fail" -eq 0 ] && echo "== adb: golden replay and compare through the stand-in adb; errors one line each"
exit "$fail"
