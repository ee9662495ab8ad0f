#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# sensorhost bus check on a large generated kernel trace: a simulation's bus trace repeated with
# advancing timestamps and frame numbers up to SIZE_MIB, read back through the host plug-ins;
# prints the trace's size, the time, the throughput and the peak resident memory.
# usage: bench/bus_trace.sh SENSORHOST [SIZE_MIB]
set -euo pipefail
sensorhost=$1
size_mib=${2:-1024}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$sensorhost" simulate varnik --frames 300 --scene-steps "0:0,100:+3,200:-3" \
    --bus-trace "$work/one.txt" >/dev/null
/usr/bin/python3 - "$work/one.txt" "$work/big.txt" "$size_mib" <<'PY'
import re, sys
src, dst, size = sys.argv[1], sys.argv[2], int(sys.argv[3]) << 20
lines = open(src).read().splitlines()
header = [l for l in lines if l.startswith('#')]
body = [l for l in lines if not l.startswith('#')]
stamp = re.compile(r'(\d+)\.(\d{6}):')
seq = re.compile(r'sequence = (\d+)$')
last = max(int(m.group(1)) * 1000000 + int(m.group(2)) for m in map(stamp.search, body))
period, frames = last + 1000, 300
with open(dst, 'w') as out:
    out.write('\n'.join(header) + '\n')
    written, copy = 0, 0
    while written < size:
        shift, add = copy * period, copy * frames
        chunk = []
        for l in body:
            m = stamp.search(l)
            us = int(m.group(1)) * 1000000 + int(m.group(2)) + shift
            l = l[:m.start()] + '%d.%06d:' % (us // 1000000, us % 1000000) + l[m.end():]
            s = seq.search(l)
            if s:
                l = l[:s.start()] + 'sequence = %d' % (int(s.group(1)) + add)
            chunk.append(l)
        text = '\n'.join(chunk) + '\n'
        out.write(text)
        written += len(text)
        copy += 1
PY
bytes=$(stat -c %s "$work/big.txt")
/usr/bin/time -f '%e %M' -o "$work/time" "$sensorhost" bus check varnik "$work/big.txt" \
    --address 0x10 >"$work/out" || true
read -r seconds peak_kib <"$work/time"
tail -1 "$work/out"
echo "bus check: $((bytes >> 20)) MiB in ${seconds} s ($(/usr/bin/python3 -c \
    "print(round($bytes / 1048576 / max($seconds, 0.001), 1))") MiB/s), peak resident ${peak_kib} KiB"
