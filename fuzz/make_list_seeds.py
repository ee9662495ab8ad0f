#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
# Writes the seed corpora of the list and exposure fuzzers (fuzz/corpus/<sensor>_lists/): one
# plain and one extreme record per function, in the x86_64 layout the fuzz build runs.
import os
import struct
import sys

VALID = 0x00  # flags byte: every pointer valid
NAN = struct.unpack("<f", b"\x00\x00\xc0\x7f")[0]


def calc_request(gain, lines=1000, gain_b=0.0, lines_b=0, gain_c=0.0, lines_c=0, mode=0):
    return struct.pack("<fIfIfII", gain, lines, gain_b, lines_b, gain_c, lines_c, mode)


def settings_request(analog, digital, lines, frame, gain_c=0, lines_c=0, lines_b=0,
                     snap=0, snap_c=0, requested=0, frame_mode=0, hdr=0, hdr_mode=0):
    data = bytearray(184)
    struct.pack_into("<IIIII", data, 8, analog, digital, lines, frame, gain_c)
    struct.pack_into("<II", data, 40, lines_c, lines_b)
    struct.pack_into("<ii", data, 48, snap, snap_c)
    struct.pack_into("<iI", data, 68, requested, frame_mode)
    struct.pack_into("<II", data, 176, hdr, hdr_mode)
    return bytes(data)


def register_map(pre, post, frame_addr=0x0340, coarse=0x0202, gain=0x0204, digital=0x020E):
    data = bytearray(592)
    struct.pack_into("<I", data, 0, pre)
    struct.pack_into("<I", data, 284, post)
    for i in range(10):
        struct.pack_into("<IIIIIII", data, 4 + 28 * i, 0x3000 + i, 2, 1, 0, 7, 0x10 + i, 0)
        struct.pack_into("<IIIIIII", data, 288 + 28 * i, 0x4000 + i, 2, 2, 0, 7, 0x20 + i, 0)
    struct.pack_into("<IIIIII", data, 568, frame_addr, coarse, 0, gain, 0, digital)
    return bytes(data)


def sensitivity(value, override):
    return struct.pack("<f", value) + bytes(84) + struct.pack("<i", override) + b"\x00"


def seeds(sensor):
    head = (lambda selector, mode=0: bytes([selector, VALID, mode])) if sensor == "varnik" \
        else (lambda selector, mode=0: bytes([selector, VALID]))
    out = {
        "calc_unity": head(0) + calc_request(1.0),
        "calc_three": head(0) + calc_request(8.0, 1000, 2.0, 500, 1.5, 250, 1),
        "calc_extreme": head(0) + calc_request(NAN, 0xFFFFFFFF, -1.0, 1, 1e30, 0, 0xFFFFFFFF),
        "list_plain": head(1) + settings_request(32, 256, 1000, 1200) + register_map(2, 1),
        "list_3hdr": head(1, 2) + settings_request(32, 256, 5, 1200, 48, 3, 7, hdr=1, hdr_mode=1)
        + register_map(10, 10),
        "list_shift": head(1) + settings_request(32, 256, 200000, 5, lines_c=100000, hdr=1)
        + register_map(0xFFFFFFFF, 11),
        "list_host_frame": head(1) + settings_request(32, 256, 70000, 5, requested=200000,
                                                      frame_mode=10, hdr=1) + register_map(0, 0),
        "list_snap": head(1) + settings_request(32, 256, 1010, 5, snap=1000, snap_c=250, hdr=1)
        + register_map(1, 1),
        "sensitivity_snap": head(5 if sensor == "varnik" else {"teloma": 3, "brisca": 2}[sensor])
        + sensitivity(100.0, -1),
        "sensitivity_truncate": head(5 if sensor == "varnik" else {"teloma": 3, "brisca": 2}[sensor])
        + sensitivity(3.0e9, -2),
    }
    if sensor in ("varnik", "teloma"):
        out["white_balance"] = head(2, 2) + struct.pack("<fff", 1.0, 1.5, 0.3515625)
    if sensor == "varnik":
        tc = bytearray(128)
        struct.pack_into("<HHHHHHii", tc, 108, 0xFFFF, 0, 0, 0, 0x8000, 0, 26943, -24)
        out["tone_curve"] = head(3, 0) + bytes(tc)
        out["tone_curve_mode1"] = head(3, 1) + bytes(tc)
        out["mode_switch_3hdr"] = head(4, 0) + bytes(104) + b"\x02\x00\x00\x00"
    return out


def main(root):
    for sensor in ("varnik", "teloma", "brisca"):
        directory = os.path.join(root, sensor + "_lists")
        os.makedirs(directory, exist_ok=True)
        for name, data in seeds(sensor).items():
            with open(os.path.join(directory, name + ".bin"), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus"))
