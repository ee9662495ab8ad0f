#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
# Writes the footer fuzzer's seed corpus (fuzz/corpus/footer/): a few footers of each shape.
import os
import struct
import sys

HEADER = 0x260


def footer(size=HEADER):
    data = bytearray(size)
    data[0x100:0x102] = b"\xF0\x0D"
    return data


def put(data, offset, fmt, *values):
    end = offset + struct.calcsize(fmt)
    if len(data) < end:
        data.extend(bytes(end - len(data)))
    struct.pack_into(fmt, data, offset, *values)


def header(data, frame, length=None):
    put(data, 0x102, ">H", frame)
    put(data, 0x108, ">I", len(data) if length is None else length)


def primary(data, base, descriptors, blocks, off1, off2):
    put(data, 0x180, "B", 1)
    put(data, 0x184, ">IIIIB", base, *descriptors, 0)
    put(data, 0x194, "B", blocks)
    put(data, 0x198, ">II", off1, off2)


def secondary(data, base, descriptor, blocks):
    put(data, 0x1C0, "B", 1)
    put(data, 0x1C4, ">IIB", base, descriptor, blocks)


def thumb(data, base, count, planes, params=(1, 2, 3, 4)):
    put(data, 0x240, "B", 1)
    put(data, 0x244, ">I", base)
    put(data, 0x24E, ">HHHH", *params)
    put(data, 0x256, ">HHHH", count, *planes)


def fill(data, offset, length, seed):
    for i in range(length):
        put(data, offset + i, "B", (seed * 31 + i * 7) & 0xFF)


def words(data, offset, count, seed):
    for k in range(count):
        put(data, offset + 4 * k, "<I", (seed << 24) | (((k * 3 + seed) & 0xFFF) << 12) | (k & 0xFFF))


def seeds():
    bare = footer()
    header(bare, 1)
    yield "bare_header", bare

    small = footer()
    primary(small, 0x300, (1, 0, 1), 1, 0x100, 0x200)
    secondary(small, 0x600, 1, 1)
    thumb(small, 0x700, 16, (0x20, 0x40, 0x60))
    fill(small, 0x300, 0x400, 1)
    words(small, 0x700, 32, 2)
    header(small, 7)
    yield "all_sections_small", small

    hdr = footer()
    primary(hdr, 0x400, (1, 1, 1), 2, 0x200, 0x400)
    fill(hdr, 0x400, 0x600, 3)
    thumb(hdr, 0x1000, 3072, (0x1800, 0x3000, 0x4800))
    for plane in range(4):
        words(hdr, 0x1000 + plane * 0x1800, 1536, plane)
    header(hdr, 100)
    yield "three_exposures_dump_frame", hdr

    far = footer(0x400)
    primary(far, 0xFFFFFF00, (1, 1, 1), 255, 0x200, 0xFFFFFFFF)
    secondary(far, 0xFFFFFFF0, 1, 255)
    thumb(far, 0xFFFFFFF0, 65535, (0x10, 0xFFFF, 0x400))
    header(far, 200, 0xFFFFFFFF)
    yield "offsets_near_2_32", far

    yield "truncated_header", footer(0x120)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus", "footer")
    os.makedirs(out, exist_ok=True)
    for name, data in seeds():
        with open(os.path.join(out, name + ".bin"), "wb") as f:
            f.write(bytes(data))


if __name__ == "__main__":
    main()
