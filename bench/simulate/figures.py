#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
# bench/README.md's instruction count of sensorhost simulate: the run, its counts gathered from
# callgrind's files, the README section written from them, and the committed figures checked.
#
#   figures.py run                       the run's arguments to sensorhost, one a line
#   figures.py collect <dir> <json>      callgrind.<pid> files of the tool and its runner -> JSON
#   figures.py update <README> <json>    rewrites the section between the markers
#   figures.py check <README> <json>     fails when a committed count is off by more than
#                                        TOLERANCE of the counted one
#
# Unlike the plug-ins' counts under qemu, these are whole processes on the machine's own C
# library (memcpy, memset and malloc variants, chosen for the processor) and its libstdc++, so
# they are compared within a tolerance rather than exactly.
import json
import pathlib
import re
import sys

SECTION = "simulate-instructions"
TOLERANCE = 0.05  # relative, per figure
TARGET = 500_000_000  # both processes, per 1000 frames
FRAMES = 1000
RUN = ["simulate", "varnik", "--frames", str(FRAMES), "--mode-steps", "0:2",
       "--scene-steps", "0:0,250:+3,500:-3,750:+1"]
REGENERATE = "make bench-simulate-count && make bench-readme"
ROWS = (("tool", "sensorhost: the model, footers, controller and records"),
        ("runner", "sensorhost-runner: the plug-in's calls and the protocol"))


def collect(directory, out):
    counts = {"run": RUN, "tool": None, "runner": None}
    for path in sorted(pathlib.Path(directory).glob("callgrind.*")):
        text = path.read_text(errors="replace")
        cmd = re.search(r"^cmd:\s*(\S+)", text, re.M)
        summary = re.search(r"^summary:\s*(\d+)", text, re.M)
        if not cmd or not summary:
            sys.exit(f"{path}: not a callgrind output file")
        key = "runner" if cmd.group(1).endswith("sensorhost-runner") else "tool"
        if counts[key] is not None:
            sys.exit(f"{directory}: two {key} processes")
        counts[key] = int(summary.group(1))
    if counts["tool"] is None or counts["runner"] is None:
        sys.exit(f"{directory}: expected the tool's and the runner's callgrind files")
    pathlib.Path(out).write_text(json.dumps(counts, indent=1) + "\n")


def table(counts):
    total = counts["tool"] + counts["runner"]
    met = "met" if total <= TARGET else "not met"
    lines = [f"{'process (sensorhost ' + ' '.join(RUN) + ')':<72}",
             f"{'':<60} {'instructions':>14}"]
    lines += [f"{label:<60} {counts[key]:>14,}" for key, label in ROWS]
    lines += [f"{f'both, per {FRAMES} frames':<60} {total:>14,}",
              f"{'target: both within':<60} {TARGET:>14,}   {met}",
              f"make test compares each count within {TOLERANCE:.0%} (bench_simulate_figures)"]
    return "```\n" + "\n".join(lines) + "\n```\n"


def bounds(text):
    begin, end = f"<!-- begin {SECTION} -->", f"<!-- end {SECTION} -->"
    first, last = text.find(begin), text.find(end)
    if first < 0 or last < first:
        sys.exit(f"bench/README.md has no section '{SECTION}' between {begin} and {end}")
    return first + len(begin), last


def committed(text):
    first, last = bounds(text)
    found = {}
    for key, label in ROWS:
        m = re.search(re.escape(label) + r"\s+([\d,]+)", text[first:last])
        if not m:
            sys.exit(f"bench/README.md: no committed count for '{label}'; run {REGENERATE}")
        found[key] = int(m.group(1).replace(",", ""))
    return found


def main(argv):
    if argv[1:2] == ["run"]:
        print("\n".join(RUN))
    elif argv[1:2] == ["collect"] and len(argv) == 4:
        collect(argv[2], argv[3])
    elif argv[1:2] == ["update"] and len(argv) == 4:
        readme = pathlib.Path(argv[2])
        text = readme.read_text()
        first, last = bounds(text)
        counts = json.loads(pathlib.Path(argv[3]).read_text())
        readme.write_text(text[:first] + "\n" + table(counts) + text[last:])
    elif argv[1:2] == ["check"] and len(argv) == 4:
        counts = json.loads(pathlib.Path(argv[3]).read_text())
        wrong = []
        for key, value in committed(pathlib.Path(argv[2]).read_text()).items():
            if abs(counts[key] - value) > TOLERANCE * counts[key]:
                wrong.append(f"  {key}: committed {value:,}, counted {counts[key]:,} "
                             f"({counts[key] / value - 1:+.1%})")
        if wrong:
            print(f"bench/README.md's simulate counts are stale (beyond {TOLERANCE:.0%}):")
            print("\n".join(wrong))
            print(f"run {REGENERATE} and commit bench/README.md")
            return 1
        print(f"simulate counts within {TOLERANCE:.0%} of bench/README.md")
    else:
        print(__doc__ if __doc__ else "usage: figures.py run|collect|update|check ...")
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
