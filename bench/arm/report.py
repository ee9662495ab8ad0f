#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
# The ARM instruction counts of every bench case beside the x86-64 callgrind count: a table on
# stdout, the ratios against the ARM targets, and counts.json (also read by figures.py).
#
# Usage: report.py <dir>   reading, for each ARM build B, <dir>/B.cases (the driver's case,
# ratio and note lines) and <dir>/B.counts (the plugin's "<case> <instructions>" lines), and
# <dir>/x86.txt (the output of bench/instructions.sh) when it is there.
import json
import pathlib
import sys

BUILDS = ("arm32", "arm32-clang")
X86 = "x86-64"  # the callgrind counts of the host build, in counts.json beside the ARM builds'
MARKERS = "harness/markers"  # the markers alone, in every count: subtracted

# Targets on ARM: ratios of two cases, and absolute counts of one.
RATIO_TARGETS = {
    "StatsParse largest / memcpy": 1.11,
    "StatsParse typical 3HDR / memcpy": 1.45,
}
# Ratios whose two ARM builds lie within this fraction of each other (of the lower one).
BUILD_SPREAD_TARGETS = {
    "StatsParse typical 3HDR / memcpy": 0.03,
}
COUNT_TARGETS = {
    "varnik/StatsParse/dump frame (both files)": 600000,
    "varnik/GetSensitivity/ladder top": 100,
    "teloma/GetSensitivity/ladder top": 100,
    "brisca/GetSensitivity/ladder top": 100,
}


def read_build(directory, build):
    names, ratios, notes = {}, [], []
    for line in (directory / f"{build}.cases").read_text().splitlines():
        fields = line.split("\t")
        if fields[0] == "case":
            names[int(fields[1])] = fields[2]
        elif fields[0] == "ratio":
            ratios.append((fields[1], fields[2], fields[3]))
        elif fields[0] == "note":
            notes.append(fields[1])
    raw = {}
    for line in (directory / f"{build}.counts").read_text().splitlines():
        case, count = line.split()
        raw[names[int(case)]] = int(count)
    if MARKERS not in raw:
        sys.exit(f"{build}: no count of the markers alone")
    markers = raw.pop(MARKERS)
    return {name: count - markers for name, count in raw.items()}, ratios, notes


def read_x86(path):
    counts = {}
    if not path.exists():
        return counts
    for line in path.read_text().splitlines():
        name, _, value = line.rstrip().rpartition(" ")
        if "/" in name and value.isdigit():
            counts[name.strip()] = int(value)
    return counts


def read_ratios(directory):
    """The ratio definitions and notes, as the first ARM build's driver printed them."""
    _, ratios, notes = read_build(directory, BUILDS[0])
    return ratios, notes


def arm_table(counts, x86, ratios, notes):
    """The table of every case's count on both ARM builds and x86-64, then the targets."""
    names = list(counts[BUILDS[0]])
    width = max(len(n) for n in names)
    lines = [f"{'case (instructions per call)':<{width}} {'arm32':>10} {'arm32-clang':>12} {'x86-64':>10}"]
    for name in names:
        cells = [str(counts[b].get(name, "-")) for b in BUILDS] + [str(x86.get(name, "-"))]
        lines.append(f"{name:<{width}} {cells[0]:>10} {cells[1]:>12} {cells[2]:>10}")

    lines.append("")
    lines.append(f"{'ratio and count targets':<{width}} {'arm32':>10} {'arm32-clang':>12} {'x86-64':>10}  target")

    def judge(values, target, fmt):
        shown = [fmt(v) if v is not None else "-" for v in values]
        if target is None:
            verdict = "-"
        else:
            met = all(v is not None and v <= target for v in values[:2])
            verdict = f"<= {target:g} {'met' if met else 'MISSED'}"
        return shown, verdict

    spreads = []
    for label, numerator, denominator in ratios:
        values = []
        for source in [counts[b] for b in BUILDS] + [x86]:
            num, den = source.get(numerator), source.get(denominator)
            values.append(num / den if num is not None and den else None)
        shown, verdict = judge(values, RATIO_TARGETS.get(label), lambda v: f"{v:.3f}")
        lines.append(f"{label:<{width}} {shown[0]:>10} {shown[1]:>12} {shown[2]:>10}  {verdict}")
        if label in BUILD_SPREAD_TARGETS and None not in values[:2]:
            spreads.append((label, values[0], values[1], BUILD_SPREAD_TARGETS[label]))
    # The builds apart: in the arm32-clang column, how far the higher of the two ratios lies above
    # the lower.
    for label, first, second, target in spreads:
        spread = max(first, second) / min(first, second) - 1
        verdict = f"<= {target:.0%} {'met' if spread <= target else 'MISSED'}"
        row = f"{label}, arm32 to arm32-clang"
        lines.append(f"{row:<{width}} {'-':>10} {spread:>12.1%} {'-':>10}  {verdict}")
    for name, target in COUNT_TARGETS.items():
        values = [source.get(name) for source in [counts[b] for b in BUILDS] + [x86]]
        shown, verdict = judge(values, target, str)
        lines.append(f"{name:<{width}} {shown[0]:>10} {shown[1]:>12} {shown[2]:>10}  {verdict}")
    for note in notes:
        lines.append(f"note: {note}")
    return lines


def main():
    directory = pathlib.Path(sys.argv[1])
    counts, ratios, notes = {}, [], []
    for build in BUILDS:
        counts[build], ratios, build_notes = read_build(directory, build)
        notes += [n for n in build_notes if n not in notes]
    x86 = read_x86(directory / "x86.txt")
    # The x86-64 callgrind counts beside the ARM builds' when they were taken (make bench-readme
    # writes bench/README.md's tables from this file).
    written = dict(counts)
    if x86:
        written[X86] = x86
    (directory / "counts.json").write_text(json.dumps(written, indent=2) + "\n")
    print("\n".join(arm_table(counts, x86, ratios, notes)))
    print(f"\nwritten: {directory / 'counts.json'}")


if __name__ == "__main__":
    main()
