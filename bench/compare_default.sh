#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# compare at its default depth, side by side in one run: the host plug-ins against an exact copy
# of them, and against the arm32-clang build under qemu, in alternating rounds, so that both see
# the same machine; the ratio of their wall times is the figure (absolute times drift with the
# load). Then once against a host build with one white-balance register address changed (the
# case where every call of three rows differs). Prints each time, exit code and calls; writes
# build/bench-compare/*.json and times.json (read by make bench-readme).
# Usage: bench/compare_default.sh [BUILD_ROOT] [JOBS] [ROUNDS]
set -eu
root=${1:-build}
jobs=${2:-4}
rounds=${3:-2}
sensorhost=$root/host/tools/sensorhost/sensorhost
host=$root/host/plugins
arm=$root/arm32-clang/plugins
out=$root/bench-compare
rm -rf "$out"
mkdir -p "$out/copy" "$out/wb-address"
cp "$host"/* "$out/copy/"
# The changed build: the host plug-ins, varnik replaced by the variant with one address moved.
cp "$host"/* "$out/wb-address/"
cp "$root/host/plugin-variants/varnik_wb_address/com.quorlen.sensor.varnik.so" "$out/wb-address/"
[ -x "$arm/sensorhost-runner" ] || { echo "no arm32-clang build under $root"; exit 1; }

# run NAME RIGHT: one compare, its seconds appended to $out/NAME.seconds
run() {
    name=$1
    right=$2
    start=$(date +%s.%N)
    set +e
    "$sensorhost" --json compare "$host" "$right" -j "$jobs" >"$out/$name.json"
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
seconds = float(end) - float(start)
print(f"{name}: {seconds:.1f} s, exit {code}, {calls} calls per side, "
      f"sweeps: {report['sweepDepth']}", flush=True)
for row in differing:
    print(f"  differs: {row}")
with open(path.replace(".json", ".seconds"), "a") as f:
    f.write(f"{seconds}\n")
PY
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
echo "compare at the default depth, -j $jobs, $rounds rounds (load: $load_before)"
i=1
while [ "$i" -le "$rounds" ]; do
    # Alternate which goes first, so that neither always meets the same moment of the load.
    if [ $((i % 2)) -eq 1 ]; then
        run host-vs-copy "$out/copy"
        run host-vs-arm32-clang "$arm"
    else
        run host-vs-arm32-clang "$arm"
        run host-vs-copy "$out/copy"
    fi
    i=$((i + 1))
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
/usr/bin/python3 - "$out" "$jobs" "$rounds" "$load_before" "$load_after" <<'PY'
import json, pathlib, sys
out, jobs, rounds, before, after = sys.argv[1:]
out = pathlib.Path(out)
copy = [float(x) for x in (out / "host-vs-copy.seconds").read_text().split()]
arm = [float(x) for x in (out / "host-vs-arm32-clang.seconds").read_text().split()]
ratio = sum(arm) / sum(copy)
times = {"jobs": int(jobs), "rounds": int(rounds), "loadBefore": before, "loadAfter": after,
         "pairs": [{"copy": c, "arm": a} for c, a in zip(copy, arm)], "ratio": ratio}
(out / "times.json").write_text(json.dumps(times, indent=1) + "\n")
print(f"host vs arm32-clang / host vs copy: {ratio:.3f} (target <= 1.1: "
      f"{'met' if ratio <= 1.1 else 'MISSED'}), load {before} -> {after}")
PY
if [ "${COMPARE_WB:-1}" = 1 ]; then
    run host-vs-wb-address "$out/wb-address"
fi
