#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
# A runner driven directly, as on a device, with library files that would crash or block a
# dynamic loader: cut copies, a FIFO, copies with one dynamic entry made huge; then sweeps whose
# counts would wrap a 32-bit bound or pass the cap on calls. Each must get an error answer
# (status 1 with a reason) within a second, and the runner must go on serving.
# usage: runner_refusals.py LIBRARY RUNNER_COMMAND...
import os
import select
import struct
import subprocess
import sys
import tempfile
import time

DYNAMIC = {"DT_RELA": 7, "DT_RELASZ": 8, "DT_REL": 17, "DT_RELSZ": 18, "DT_STRTAB": 5,
           "DT_SYMTAB": 6, "DT_JMPREL": 0x17, "DT_PLTRELSZ": 2, "DT_INIT_ARRAY": 0x19,
           "DT_FINI_ARRAYSZ": 0x1C}


def with_entry(image, tag, value):
    """The image with every dynamic entry `tag` set to `value`, or None without one."""
    wide = image[4] == 2
    word, fmt = (8, "<qQ") if wide else (4, "<iI")
    phoff = struct.unpack_from("<Q" if wide else "<I", image, 0x20 if wide else 0x1C)[0]
    phentsize, phnum = struct.unpack_from("<HH", image, 0x36 if wide else 0x2A)
    out = bytearray(image)
    found = False
    for i in range(phnum):
        ph = phoff + i * phentsize
        if struct.unpack_from("<I", image, ph)[0] != 2:  # PT_DYNAMIC
            continue
        offset = struct.unpack_from("<Q" if wide else "<I", image, ph + (8 if wide else 4))[0]
        size = struct.unpack_from("<Q" if wide else "<I", image, ph + (32 if wide else 16))[0]
        for at in range(offset, offset + size - 2 * word + 1, 2 * word):
            if struct.unpack_from(fmt, image, at)[0] == tag:
                struct.pack_into(fmt, out, at, tag, value)
                found = True
    return bytes(out) if found else None


def main():
    library, command = sys.argv[1], sys.argv[2:]
    image = open(library, "rb").read()
    work = tempfile.mkdtemp()
    cases = {"cut to 1000 bytes": image[:1000], "cut to 3000 bytes": image[:3000]}
    for name, tag in DYNAMIC.items():
        damaged = with_entry(image, tag, 0xFFFFFFFF if name == "DT_FINI_ARRAYSZ" else 0xFFFFFFF0)
        if damaged is not None:
            cases["huge " + name] = damaged
    paths = {}
    for name, data in cases.items():
        paths[name] = os.path.join(work, name.replace(" ", "_") + ".so")
        open(paths[name], "wb").write(data)
    paths["FIFO"] = os.path.join(work, "fifo.so")
    os.mkfifo(paths["FIFO"])
    runner = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    failures = 0

    def request(payload):
        runner.stdin.write(struct.pack("<I", len(payload)) + payload)
        runner.stdin.flush()
        ready, _, _ = select.select([runner.stdout], [], [], 10)
        if not ready:
            return None
        size = struct.unpack("<I", runner.stdout.read(4))[0]
        return runner.stdout.read(size)

    request(b"H")
    def refused(name, payload, reason=b""):
        """Whether the runner still serves after `payload`; a failure counted unless it answered
        with an error (whose text has `reason`) within a second."""
        nonlocal failures
        start = time.monotonic()
        answer = request(payload)
        took = time.monotonic() - start
        if answer is None or answer[:1] != b"\x01" or reason not in answer or took > 1.0:
            print(f"FAIL runner refusals: {name}: answer {answer!r:.80} after {took:.2f} s")
            failures += 1
        hello = request(b"H")
        if hello is None or hello[:1] != b"\x00":
            print(f"FAIL runner refusals: {name}: the runner stopped serving")
            return False
        return True

    for name, path in paths.items():
        if not refused(name, b"L" + struct.pack("<I", len(path)) + path.encode()):
            return 1
    # Requests whose counts would wrap a 32-bit bound or pass the call cap, on the real library.
    answer = request(b"L" + struct.pack("<I", len(library)) + library.encode())
    if answer is None or answer[:1] != b"\x00":
        print(f"FAIL runner refusals: the runner does not load {library}: {answer!r:.120}")
        return 1
    handle = struct.unpack_from("<I", answer, 1)[0]
    bounds = {"sweep of 2^32-1 calls in blocks of 2": (0xFFFFFFFF, 2),
              "sweep of 2^32-1 calls in blocks of 2^31+1": (0xFFFFFFFF, 0x80000001),
              "sweep of 2^32-1 calls in one block": (0xFFFFFFFF, 0xFFFFFFFF),
              "sweep of 2^22+1 calls": ((1 << 22) + 1, 4096)}
    for name, (count, block) in bounds.items():
        sweep = b"S" + struct.pack("<IBiIIII", handle, 0, 0, 0x3F800000, 1, count, block)
        if not refused(name, sweep, b"malformed"):
            return 1
    runner.stdin.close()
    status = runner.wait()
    for path in paths.values():
        os.unlink(path)
    os.rmdir(work)
    if status != 0:
        print(f"FAIL runner refusals: the runner ended with status {status}")
        failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
