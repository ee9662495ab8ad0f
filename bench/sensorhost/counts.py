#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
# sensorhost's own costs as instruction counts: the runner protocol, compare's random cases and
# sweeps, and the JSON reader, counted by callgrind over every process (the tool and its
# runners, --trace-children=yes). Each figure is the difference of two runs that differ only in
# the amount of work, divided by that amount, so that start-up, loading and the first call
# cancel; what is left repeats to a fraction of a percent.
#
#   counts.py count <host build> <out.json>            counts every figure, writes them
#   counts.py update <README> <counts.json> [<compare-times.json>]
#                                                      rewrites the sensorhost-instructions
#                                                      section (and compare-times, from make
#                                                      bench-compare's side-by-side run)
#   counts.py check <README> <host build>              counts again, compares within TOLERANCE
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

INSTRUCTIONS_SECTION = "sensorhost-instructions"
TIMES_SECTION = "compare-times"
LABEL_WIDTH = 70  # the figures table's first column
TOLERANCE = 0.03  # relative: allocator and kernel answers move a count by well under 1 %
# An object's keys are found by a scan of string compares, whose count in glibc's memcmp depends
# on where the heap puts each key against a page boundary, which moves with the environment and
# the paths (1.55 G to 1.83 G instructions here for the same object): compared within 25 %.
WIDE_TOLERANCE = {"JSON: an object of 10000 keys (the cap), parsed": 0.25}
REGENERATE = "make bench-readme"
SWEEPS = 12        # the sweeps of the three plug-ins (varnik 5, teloma 4, brisca 3)
CASE_ROWS = 14     # the randomised rows (varnik 7, teloma 4, brisca 3)


def callgrind(command, cwd):
    """Instructions of the command and every process it starts."""
    with tempfile.TemporaryDirectory(prefix="sensorhost-counts-") as out:
        subprocess.run(["valgrind", "--tool=callgrind", "--trace-children=yes", "-q",
                        f"--callgrind-out-file={out}/cg.%p", *command],
                       cwd=cwd, check=True, stdout=subprocess.DEVNULL)
        total = 0
        for path in pathlib.Path(out).iterdir():
            for line in path.read_text().splitlines():
                if line.startswith("summary:"):
                    total += int(line.split()[1])
        return total


def per_unit(make_command, small, large, units, cwd):
    """(count(large) - count(small)) / units."""
    return round((callgrind(make_command(large), cwd) - callgrind(make_command(small), cwd)) / units)


def write_lines(path, lines):
    path.write_text("{}\n" * lines)


def qemu_total(command, plugin, cwd):
    """Guest instructions of every ARM runner the command starts, by the counting plugin's
    total (bench/arm/count_plugin.c), the runner under qemu as sensorhost starts it."""
    with tempfile.TemporaryDirectory(prefix="sensorhost-qemu-counts-") as out:
        counts = pathlib.Path(out) / "counts"
        env = dict(os.environ, SENSORHOST_QEMU=f"qemu-arm -L /usr/arm-linux-gnueabi "
                                               f"-plugin {plugin},out={counts}")
        subprocess.run(command, cwd=cwd, env=env, check=True, stdout=subprocess.DEVNULL)
        totals = [int(line.split()[1]) for line in counts.read_text().splitlines()
                  if line.startswith("total ")]
        return sum(totals)


ARM_BUILD = "arm32-clang"  # the ARM runner counted, beside the host build


def count_arm(build, figures, cwd):
    arm = build.parent / ARM_BUILD
    plugin = arm / "bench" / "libquorlen_count_plugin.so"
    if not (arm / "plugins" / "sensorhost-runner").exists() or not plugin.exists():
        return False
    tool = str(build / "bench" / "sensorhost_counts")
    for mode, units, label in (
            ("runner-batch", 4096, "batches of 4096, per call"),
            ("runner-sweep", 65536, "sweep in the runner, per call"),
            ("runner-sweep-wb", 65536, "white-balance sweep, per call")):
        small = qemu_total([tool, mode, str(arm / "plugins"), "1"], plugin, cwd)
        large = qemu_total([tool, mode, str(arm / "plugins"), "3"], plugin, cwd)
        figures[f"runner, {ARM_BUILD} guest instructions: {label}"] = round(
            (large - small) / (2 * units))
    return True


def count(build):
    build = pathlib.Path(build).resolve()
    counts_tool = str(build / "bench" / "sensorhost_counts")
    sensorhost = str(build / "tools" / "sensorhost" / "sensorhost")
    plugins = build / "plugins"
    figures = {}
    with tempfile.TemporaryDirectory(prefix="sensorhost-counts-") as tmp:
        tmp = pathlib.Path(tmp)
        copy = tmp / "copy"
        shutil.copytree(plugins, copy)
        cwd = str(tmp)
        figures["runner: CalculateExposure in batches of 4096, per call"] = per_unit(
            lambda n: [counts_tool, "runner-batch", str(plugins), str(n)], 1, 3, 2 * 4096, cwd)
        figures["runner: CalculateExposure in batches of one, per call"] = per_unit(
            lambda n: [counts_tool, "runner-call", str(plugins), str(n)], 20, 60, 40, cwd)
        figures["runner: sweep in the runner, per call"] = per_unit(
            lambda n: [counts_tool, "runner-sweep", str(plugins), str(n)], 1, 3, 2 * 65536, cwd)
        figures["runner: white-balance sweep, per call"] = per_unit(
            lambda n: [counts_tool, "runner-sweep-wb", str(plugins), str(n)], 1, 3, 2 * 65536,
            cwd)
        for lines in (20000, 60000):
            write_lines(tmp / f"trace-{lines}.jsonl", lines)
        # Reading the same file in 64 KiB pieces costs no instructions per line outside the
        # kernel, which callgrind does not see: the line is the reader's own cost.
        figures["JSON: a golden trace read line by line, per line"] = per_unit(
            lambda n: [counts_tool, "lines", str(tmp / f"trace-{n}.jsonl")], 20000, 60000,
            40000, cwd)
        keys = 10000
        (tmp / "empty-object.json").write_text("{}")
        (tmp / "empty-array.json").write_text("[]")
        (tmp / "object.json").write_text(
            "{" + ",".join(f'"k{i}":1' for i in range(keys)) + "}")
        (tmp / "array.json").write_text("[" + ",".join("1" for _ in range(keys)) + "]")
        for name, label in (("object", f"JSON: an object of {keys} keys (the cap), parsed"),
                            ("array", f"JSON: an array of {keys} numbers, parsed")):
            figures[label] = callgrind([counts_tool, "parse", str(tmp / f"{name}.json")], cwd) - \
                callgrind([counts_tool, "parse", str(tmp / f"empty-{name}.json")], cwd)
        if not count_arm(build, figures, cwd):
            print(f"no {ARM_BUILD} build beside {build}: its runner is not counted")
        compare = [sensorhost, "compare", "-j", "1", str(plugins), str(copy)]
        figures["compare: a randomised case, per call of both sides"] = per_unit(
            lambda n: compare + ["--cases", str(n), "--float-stride", "1073741824"],
            200, 600, 400 * CASE_ROWS, cwd)
        figures["compare: a sweep call, per call of both sides"] = per_unit(
            lambda n: compare + ["--cases", "0", "--float-stride", str(n)],
            1 << 16, 1 << 15, (1 << 16) * SWEEPS, cwd)
    return figures


def section_bounds(text, name):
    begin, end = f"<!-- begin {name} -->", f"<!-- end {name} -->"
    first, last = text.find(begin), text.find(end)
    if first < 0 or last < first:
        sys.exit(f"bench/README.md has no section '{name}' between {begin} and {end}")
    return first + len(begin), last


def replace_section(text, name, body):
    first, last = section_bounds(text, name)
    return text[:first] + "\n" + body + text[last:]


RATIOS = (
    ("JSON: an object at the cap / an array of as many numbers",
     "JSON: an object of 10000 keys (the cap), parsed", "JSON: an array of 10000 numbers, parsed"),
    ("runner: a batch of one / a call in a batch of 4096",
     "runner: CalculateExposure in batches of one, per call",
     "runner: CalculateExposure in batches of 4096, per call"),
)


def table(figures):
    heading = "figure (x86-64 instructions of every process, but guest ones)"
    lines = [f"{heading:<{LABEL_WIDTH}} {'count':>12}"]
    lines += [f"{name:<{LABEL_WIDTH}} {value:>12}" for name, value in figures.items()]
    lines += ["", f"{'ratio':<{LABEL_WIDTH}} {'':>12}"]
    for label, numerator, denominator in RATIOS:
        if figures.get(numerator) is not None and figures.get(denominator):
            ratio = figures[numerator] / figures[denominator]
            lines.append(f"{label:<{LABEL_WIDTH}} {ratio:>12.3f}")
    return "```\n" + "\n".join(lines) + "\n```\n"


def times_table(times):
    lines = [f"load before and after: {times['loadBefore']} / {times['loadAfter']}, "
             f"-j {times['jobs']}, {times['rounds']} rounds side by side"]
    lines.append(f"{'round':<8} {'host vs copy (s)':>18} {'host vs arm32-clang (s)':>24} "
                 f"{'ratio':>8}")
    for i, r in enumerate(times["pairs"], 1):
        lines.append(f"{i:<8} {r['copy']:>18.1f} {r['arm']:>24.1f} {r['arm'] / r['copy']:>8.3f}")
    ratio = times["ratio"]
    lines.append(f"ratio of the totals: {ratio:.3f} (target <= 1.1: "
                 f"{'met' if ratio <= 1.1 else 'MISSED'})")
    return "```\n" + "\n".join(lines) + "\n```\n"


def update(readme, counts_path, times_path):
    text = readme.read_text()
    figures = json.loads(counts_path.read_text())
    text = replace_section(text, INSTRUCTIONS_SECTION, table(figures))
    if times_path is not None and times_path.exists():
        text = replace_section(text, TIMES_SECTION, times_table(json.loads(times_path.read_text())))
    else:
        print("no side-by-side compare times (make bench-compare writes them): kept")
    readme.write_text(text)
    print(f"written: {readme}")


def committed(readme):
    first, last = section_bounds(readme.read_text(), INSTRUCTIONS_SECTION)
    figures = {}
    for line in readme.read_text()[first:last].splitlines():
        name, _, value = line.rstrip().rpartition(" ")
        if name.strip() and value.isdigit():
            figures[name.strip()] = int(value)
    return figures


def check(readme, build):
    if shutil.which("valgrind") is None:
        print("valgrind is not installed: sensorhost's instruction figures not checked")
        return 77
    actual = count(build)
    written = committed(readme)
    faults = []
    for name, value in actual.items():
        if name not in written:
            faults.append(f"{name}: counted {value}, no figure committed")
        elif abs(written[name] - value) > WIDE_TOLERANCE.get(name, TOLERANCE) * value:
            faults.append(f"{name}: committed {written[name]}, counted {value} "
                          f"(within {WIDE_TOLERANCE.get(name, TOLERANCE):.0%})")
    for name in written:
        if name not in actual and not (name.startswith(f"runner, {ARM_BUILD}") and
                                       not any(n.startswith(f"runner, {ARM_BUILD}") for n in actual)):
            faults.append(f"{name}: a committed figure that is no longer counted")
    if faults:
        print(f"bench/README.md's sensorhost figures differ from the counts; {REGENERATE}:")
        for fault in faults:
            print(f"  {fault}")
        return 1
    print(f"bench/README.md's sensorhost figures match the counts ({len(actual)} figures, "
          f"within {TOLERANCE:.0%})")
    return 0


def main():
    args = sys.argv[1:]
    if len(args) == 3 and args[0] == "count":
        figures = count(args[1])
        pathlib.Path(args[2]).parent.mkdir(parents=True, exist_ok=True)
        pathlib.Path(args[2]).write_text(json.dumps(figures, indent=1) + "\n")
        for name, value in figures.items():
            print(f"{name:<{LABEL_WIDTH}} {value:>12}")
        return 0
    if len(args) in (3, 4) and args[0] == "update":
        times = pathlib.Path(args[3]) if len(args) == 4 else None
        update(pathlib.Path(args[1]), pathlib.Path(args[2]), times)
        return 0
    if len(args) == 3 and args[0] == "check":
        return check(pathlib.Path(args[1]), args[2])
    sys.exit(__doc__ if __doc__ else "usage: counts.py count|update|check ...")


if __name__ == "__main__":
    sys.exit(main())
