#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
# bench/README.md's figures: written from what the benches measured, and checked against what
# the code counts, so that a committed figure cannot go stale.
#
#   figures.py update <README> <counts dir> [<times.json>]
#       rewrites the generated sections (between "<!-- begin NAME -->" and "<!-- end NAME -->")
#       from <counts dir>/counts.json and the ratio lines of <counts dir>/arm32.cases (make
#       bench-arm) and, when given and present, the timed run's JSON (make bench).
#   figures.py check-arm <README> <build> <counts dir>
#       compares the <build> column of the ARM table with <counts dir>/<build>.cases and .counts
#       (one run of the ARM driver under the counting plugin).
#   figures.py check-x86 <README> <x86.txt>
#       compares the x86-64 instruction counts (bench/instructions.sh's output) with both tables.
#
# Instruction counts are exact and repeat, so they are compared exactly, except:
#   - the dump frame, whose count depends on the environment (its temporary directory's path and
#     the file system's answers); it is compared within DUMP_TOLERANCE;
#   - on x86-64, the cases that spend their instructions in the C library (StatsParse and its
#     baselines: memcpy, memset, the property reads), since glibc picks those routines for the
#     processor it runs on; they are written by update but not checked.
import json
import pathlib
import sys

import report

DUMP_CASE = "varnik/StatsParse/dump frame (both files)"
DUMP_TOLERANCE = 0.01  # relative
X86_LIBRARY_CASES = ("varnik/StatsParse/", "baseline/")
ARM_SECTION = "arm-instructions"
X86_SECTION = "x86-instructions"
TIMES_SECTION = "x86-times"
REGENERATE = "make bench-arm && make bench-readme"


def section_bounds(text, name):
    begin, end = f"<!-- begin {name} -->", f"<!-- end {name} -->"
    first = text.find(begin)
    last = text.find(end)
    if first < 0 or last < first:
        sys.exit(f"bench/README.md has no section '{name}' between {begin} and {end}")
    return first + len(begin), last


def section(text, name):
    first, last = section_bounds(text, name)
    return text[first:last]


def replace_section(text, name, body):
    first, last = section_bounds(text, name)
    return text[:first] + "\n" + body + text[last:]


def fenced(lines):
    return "```\n" + "\n".join(lines) + "\n```\n"


def x86_table(x86, ratios, notes):
    """The table bench/instructions.sh prints, from the counts."""
    lines = [f"{'case':<72} {'instr/call':>14}"]
    lines += [f"{name:<72} {count:>14}" for name, count in x86.items()]
    lines += ["", f"{'ratio (instructions)':<72} {'ratio':>14}"]
    for label, numerator, denominator in ratios:
        if x86.get(numerator) is not None and x86.get(denominator):
            lines.append(f"{label:<72} {x86[numerator] / x86[denominator]:>14.3f}")
    lines += [f"note: {note}" for note in notes]
    return lines


def times_table(times):
    """The table make bench prints, from its JSON."""
    lines = [f"{'case (ns per call)':<72} {'median':>12} {'fastest':>12} {'reps':>4}"]
    for c in times["cases"]:
        lines.append(f"{c['name']:<72} {c['median_ns']:>12.1f} {c['fastest_ns']:>12.1f} "
                     f"{c['repetitions']:>4}")
    if times["ratios"]:
        lines += ["", f"{'ratio':<72} {'paired':>8} {'separate':>9} {'target':>13}"]
    for r in times["ratios"]:
        row = f"{r['label']:<72} {r['paired']:>8.3f} {r['separate']:>9.3f}"
        if r["target"] > 0:
            row += f"   <= {r['target']:.2f} {'met' if r['paired'] <= r['target'] else 'MISSED'}"
        else:
            row += f"{'-':>13}"
        lines.append(row)
    return lines


def update(readme, directory, times_path):
    counts_path = directory / "counts.json"
    if not counts_path.exists():
        sys.exit(f"{counts_path} is missing: run make bench-arm first")
    counts = json.loads(counts_path.read_text())
    x86 = counts.pop(report.X86, {})
    ratios, notes = report.read_ratios(directory)
    text = readme.read_text()
    text = replace_section(text, ARM_SECTION, fenced(report.arm_table(counts, x86, ratios, notes)))
    if x86:
        text = replace_section(text, X86_SECTION, fenced(x86_table(x86, ratios, notes)))
    else:
        print(f"no x86-64 counts in {counts_path}: the x86-64 instruction table is kept")
    times = json.loads(times_path.read_text()) if times_path and times_path.exists() else None
    timed = {c["name"] for c in times["cases"]} if times else set()
    missing = [name for name in counts[report.BUILDS[0]] if name not in timed]
    if times and missing:
        print(f"{times_path} lacks {len(missing)} cases (a filtered run?): the times are kept")
    elif times:
        machine = f"{times['processor']} ({times['cpus']} CPUs), compiler {times['compiler']}"
        body = f"Measured on {machine}, `make bench`:\n\n" + fenced(times_table(times))
        text = replace_section(text, TIMES_SECTION, body)
    else:
        print("no timed figures (make bench writes build/bench/times.json): the times are kept")
    readme.write_text(text)
    print(f"written: {readme}")


def table_rows(body):
    """The rows of a generated table: the lines inside its fence, but notes and blank lines."""
    return [line for line in body.splitlines()
            if line.strip() and not line.startswith(("```", "note:"))]


def case_rows(body):
    """The case names of the first table in a generated section (up to its first blank line)."""
    inside = body.split("```")[1] if "```" in body else ""
    names = []
    for line in inside.strip("\n").splitlines()[1:]:
        if not line.strip():
            break
        names.append(line.rsplit(None, 3)[0])
    return names


def cells(rows, label, column, columns):
    """The value in column (0-based) of every row that starts with label (a case's count is in
    the table and again beside its target)."""
    found = []
    for row in rows:
        if row.startswith(label) and row[len(label):len(label) + 2].strip() == "":
            values = row[len(label):].split()
            if len(values) >= columns:
                found.append(values[column])
    return found


class Checker:
    def __init__(self, what):
        self.what = what
        self.faults = []

    def count(self, name, committed_cells, actual, tolerance=0):
        if not committed_cells:
            self.faults.append(f"{name}: counted {actual}, no figure committed")
        for committed in committed_cells:
            self.one(name, committed, actual, tolerance)

    def one(self, name, committed, actual, tolerance):
        try:
            value = float(committed)
        except ValueError:
            self.faults.append(f"{name}: committed '{committed}', counted {actual}")
            return
        if tolerance == 0:
            matches = committed == str(actual)
        else:
            matches = abs(value - actual) <= tolerance * abs(actual)
        if not matches:
            allowed = f" (within {tolerance:.0%})" if tolerance else ""
            self.faults.append(f"{name}: committed {committed}, counted {actual}{allowed}")

    def finish(self, checked):
        if self.faults:
            print(f"bench/README.md's {self.what} figures differ from the counts; {REGENERATE}:")
            for fault in self.faults:
                print(f"  {fault}")
            return 1
        print(f"bench/README.md's {self.what} figures match the counts ({checked} figures)")
        return 0


def check_arm(readme, build, directory):
    if build not in report.BUILDS:
        sys.exit(f"unknown build {build}: one of {', '.join(report.BUILDS)}")
    counts, ratios, _ = report.read_build(directory, build)
    column = report.BUILDS.index(build)
    body = section(readme.read_text(), ARM_SECTION)
    rows = table_rows(body)
    checker = Checker(f"{build}")
    checked = 0
    for name in case_rows(body):
        if name not in counts:
            checker.faults.append(f"{name}: a committed figure of a case the driver does not have")
    for name, actual in counts.items():
        tolerance = DUMP_TOLERANCE if name == DUMP_CASE else 0
        checker.count(name, cells(rows, name, column, 3), actual, tolerance)
        checked += 1
    for label, numerator, denominator in ratios:
        if numerator not in counts or not counts.get(denominator):
            continue
        actual = counts[numerator] / counts[denominator]
        committed = cells(rows, label, column, 3)
        if DUMP_CASE in (numerator, denominator):
            checker.count(label, committed, actual, DUMP_TOLERANCE)
        elif committed != [f"{actual:.3f}"]:
            checker.faults.append(f"{label}: committed {', '.join(committed) or 'nothing'}, counted {actual:.3f}")
        checked += 1
    return checker.finish(checked)


def check_x86(readme, x86_path):
    x86 = report.read_x86(x86_path)
    if not x86:
        sys.exit(f"no counts in {x86_path}")
    text = readme.read_text()
    x86_rows = table_rows(section(text, X86_SECTION))
    arm_rows = table_rows(section(text, ARM_SECTION))
    checker = Checker("x86-64")
    checked = 0
    for name, actual in x86.items():
        if name.startswith(X86_LIBRARY_CASES):
            continue
        checker.count(name, cells(x86_rows, name, 0, 1), actual)
        checker.count(f"{name} (ARM table)", cells(arm_rows, name, 2, 3), actual)
        checked += 2
    return checker.finish(checked)


def main():
    args = sys.argv[1:]
    if len(args) in (3, 4) and args[0] == "update":
        times = pathlib.Path(args[3]) if len(args) == 4 else None
        update(pathlib.Path(args[1]), pathlib.Path(args[2]), times)
        return 0
    if len(args) == 4 and args[0] == "check-arm":
        return check_arm(pathlib.Path(args[1]), args[2], pathlib.Path(args[3]))
    if len(args) == 3 and args[0] == "check-x86":
        return check_x86(pathlib.Path(args[1]), pathlib.Path(args[2]))
    sys.exit("usage: figures.py update <README> <counts dir> [<times.json>]\n"
             "       figures.py check-arm <README> <build> <counts dir>\n"
             "       figures.py check-x86 <README> <x86.txt>")


if __name__ == "__main__":
    sys.exit(main())
