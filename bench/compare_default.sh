#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# compare at its default depth, timed: the host plug-ins against a host build with one
# white-balance register address changed (all three sensors, varnik's changed), and against the
# arm32-clang build under qemu. Prints wall time, exit code and calls of each; writes
# build/bench-compare/*.json. Usage: bench/compare_default.sh [BUILD_ROOT] [JOBS]
set -eu
root=${1:-build}
jobs=${2:-4}
sensorhost=$root/host/tools/sensorhost/sensorhost
host=$root/host/plugins
out=$root/bench-compare
rm -rf "$out"
mkdir -p "$out/wb-address"
# The changed build: the host plug-ins, varnik replaced by the variant with one address moved.
cp "$host"/com.quorlen.sensor.*.so "$host"/libquorlen_properties.so "$out/wb-address/"
cp "$root/host/plugin-variants/varnik_wb_address/com.quorlen.sensor.varnik.so" "$out/wb-address/"

run() {
    name=$1
    shift
    start=$(date +%s.%N)
    set +e
    "$sensorhost" --json compare "$@" -j "$jobs" >"$out/$name.json"
    code=$?
    set -e
    end=$(date +%s.%N)
    /usr/bin/python3 - "$out/$name.json" "$name" "$code" "$start" "$end" <<'PY'
import json, sys
path, name, code, start, end = sys.argv[1:]
report = json.load(open(path))
calls = sum(r["calls"] for r in report["functions"])
differing = sorted({r["sensor"] + " " + r["function"] for r in report["functions"]
                    if r["differences"]})
print(f"{name}: {float(end) - float(start):.1f} s, exit {code}, {calls} calls per side, "
      f"sweeps: {report['sweepDepth']}")
for row in differing:
    print(f"  differs: {row}")
PY
}

echo "compare at the default depth, -j $jobs (load: $(cut -d' ' -f1-3 /proc/loadavg))"
run host-vs-wb-address "$host" "$out/wb-address"
if [ -x "$root/arm32-clang/plugins/sensorhost-runner" ]; then
    run host-vs-arm32-clang "$host" "$root/arm32-clang/plugins"
else
    echo "host-vs-arm32-clang: skipped, no arm32-clang build under $root"
fi
