#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
# figures.py: the tables it writes are the ones it accepts, and every kind of stale or edited
# figure makes its check fail, in the column of the build counted only.
import contextlib
import io
import json
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import figures  # noqa: E402
import report  # noqa: E402

LADDER = "varnik/GetSensitivity/ladder top"
LIST = "brisca/FillExposureSettings/14 writes"
LARGEST = "varnik/StatsParse/largest (3x255 + 255 blocks, 3072 samples)"
MEMCPY = "baseline/memcpy of the same bytes, largest"
DUMP = figures.DUMP_CASE
FWRITE = "baseline/one fwrite of the dump frame's bytes"
MARKERS = 25

# Counts per build (the markers not yet included, as the plugin counts them they are).
COUNTS = {
    "arm32": {LADDER: 76, LIST: 167, LARGEST: 46471, MEMCPY: 41975, DUMP: 326322, FWRITE: 2818},
    "arm32-clang": {LADDER: 62, LIST: 154, LARGEST: 46775, MEMCPY: 41970, DUMP: 324703,
                    FWRITE: 2821},
}
X86 = {LADDER: 54, LIST: 174, LARGEST: 266691, MEMCPY: 261714, DUMP: 300746, FWRITE: 2102}
RATIOS = [("StatsParse largest / memcpy", LARGEST, MEMCPY),
          ("dump frame / one fwrite of 64716 bytes", DUMP, FWRITE)]

README = """# Benchmarks

<!-- begin x86-times -->
<!-- end x86-times -->

<!-- begin x86-instructions -->
<!-- end x86-instructions -->

Prose between the tables stays.

<!-- begin arm-instructions -->
<!-- end arm-instructions -->
"""


def write_driver_output(directory, build, counts):
    names = list(counts)
    lines = ["case\t0\tharness/markers"]
    lines += [f"case\t{i + 1}\t{name}" for i, name in enumerate(names)]
    lines += [f"ratio\t{label}\t{num}\t{den}" for label, num, den in RATIOS]
    (directory / f"{build}.cases").write_text("\n".join(lines) + "\n")
    counted = [f"0 {MARKERS}"] + [f"{i + 1} {counts[n] + MARKERS}" for i, n in enumerate(names)]
    (directory / f"{build}.counts").write_text("\n".join(counted) + "\n")


def x86_output(counts):
    return "\n".join([f"{'case':<72} {'instr/call':>14}"] +
                     [f"{name:<72} {count:>14}" for name, count in counts.items()]) + "\n"


def row_prefix(name):
    return lambda line: line.startswith(name + " ")


def edit_first(match, old, new):
    """Replaces old by new in the first line that match accepts."""
    def edit(text):
        lines = text.split("\n")
        for i, line in enumerate(lines):
            if match(line):
                assert old in line, (old, line)
                lines[i] = line.replace(old, new, 1)
                return "\n".join(lines)
        raise AssertionError("no such line")
    return edit


def edit_last(match, old, new):
    def edit(text):
        lines = text.split("\n")[::-1]
        return "\n".join(edit_first(match, old, new)("\n".join(lines)).split("\n")[::-1])
    return edit


def drop_first(match):
    def edit(text):
        lines = text.split("\n")
        for i, line in enumerate(lines):
            if match(line):
                return "\n".join(lines[:i] + lines[i + 1:])
        raise AssertionError("no such line")
    return edit


def add_after(match, extra):
    def edit(text):
        lines = text.split("\n")
        for i, line in enumerate(lines):
            if match(line):
                return "\n".join(lines[:i + 1] + [extra] + lines[i + 1:])
        raise AssertionError("no such line")
    return edit


def unchanged(text):
    return text


def within(section, edit):
    """The edit applied to one generated section only."""
    def edited(text):
        first, last = figures.section_bounds(text, section)
        return text[:first] + edit(text[first:last]) + text[last:]
    return edited


def arm(edit):
    return within(figures.ARM_SECTION, edit)


def x86(edit):
    return within(figures.X86_SECTION, edit)


def quiet(function, *args):
    with contextlib.redirect_stdout(io.StringIO()):
        return function(*args)


class FiguresTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = pathlib.Path(self.tmp.name)
        for build, counts in COUNTS.items():
            write_driver_output(self.dir, build, counts)
        written = dict(COUNTS)
        written["x86-64"] = X86
        (self.dir / "counts.json").write_text(json.dumps(written))
        (self.dir / "x86.txt").write_text(x86_output(X86))
        self.readme = self.dir / "README.md"
        self.readme.write_text(README)
        quiet(figures.update, self.readme, self.dir, None)
        self.generated = self.readme.read_text()

    def tearDown(self):
        self.tmp.cleanup()

    def test_update_writes_each_table_between_its_markers(self):
        text = self.generated
        self.assertIn("Prose between the tables stays.", text)
        arm = figures.section(text, figures.ARM_SECTION)
        self.assertRegex(arm, r"varnik/GetSensitivity/ladder top +76 +62 +54\n")
        self.assertRegex(arm, r"StatsParse largest / memcpy +1\.107 +1\.114 +1\.019  <= 1\.11 MISSED")
        x86 = figures.section(text, figures.X86_SECTION)
        self.assertRegex(x86, r"brisca/FillExposureSettings/14 writes +174\n")
        # Generated twice, the same file.
        quiet(figures.update, self.readme, self.dir, None)
        self.assertEqual(self.readme.read_text(), text)

    def test_arm_check_fails_on_every_stale_figure_of_its_build(self):
        gone = f"{'varnik/Gone/case':<69} {1:>10} {2:>12} {3:>10}"
        cases = [
            ("the generated figures", unchanged, 0),
            ("a count one higher", arm(edit_first(row_prefix(LIST), " 167 ", " 168 ")), 1),
            ("the count beside its target", arm(edit_last(row_prefix(LADDER), " 76 ", " 75 ")), 1),
            ("a ratio's last digit", arm(edit_first(row_prefix(RATIOS[0][0]), "1.107", "1.108")),
             1),
            ("the dump frame within its tolerance",
             arm(edit_first(row_prefix(DUMP), "326322", "327000")), 0),
            ("the dump frame beyond its tolerance",
             arm(edit_first(row_prefix(DUMP), "326322", "332000")), 1),
            ("the dump ratio beyond its tolerance",
             arm(edit_first(row_prefix(RATIOS[1][0]), "115.799", "118.000")), 1),
            ("a case's row missing", arm(drop_first(row_prefix(LIST))), 1),
            ("a row of a case no longer counted", arm(add_after(row_prefix(LADDER), gone)), 1),
            ("the other build's column", arm(edit_first(row_prefix(LIST), " 154 ", " 999 ")), 0),
            ("the x86-64 column", arm(edit_first(row_prefix(LIST), " 174", " 999")), 0),
        ]
        for name, edit, expected in cases:
            with self.subTest(name):
                self.readme.write_text(edit(self.generated))
                self.assertEqual(quiet(figures.check_arm, self.readme, "arm32", self.dir), expected)

    def test_x86_check_fails_on_a_plugin_count_and_leaves_the_library_cases(self):
        cases = [
            ("the generated figures", unchanged, 0),
            ("a plug-in case in the x86 table", x86(edit_first(row_prefix(LIST), " 174", " 175")), 1),
            ("a plug-in case in the ARM table", arm(edit_first(row_prefix(LIST), " 174", " 175")), 1),
            ("a C library case", x86(edit_first(row_prefix(LARGEST), "266691", "266692")), 0),
        ]
        for name, edit, expected in cases:
            with self.subTest(name):
                self.readme.write_text(edit(self.generated))
                self.assertEqual(quiet(figures.check_x86, self.readme, self.dir / "x86.txt"),
                                 expected)

    def test_times_are_written_from_a_full_run_only(self):
        def times(names):
            return {"processor": "Test CPU", "cpus": 2, "compiler": "12.2.0",
                    "cases": [{"name": n, "median_ns": 10.25, "fastest_ns": 9.5, "repetitions": 5}
                              for n in names],
                    "ratios": [{"label": RATIOS[0][0], "paired": 1.05, "separate": 1.1,
                                "target": 1.1}]}
        cases = [
            ("a full run", list(COUNTS["arm32"]) + ["harness/empty call"], True),
            ("a filtered run", [LADDER, LIST], False),
        ]
        for name, names, written in cases:
            with self.subTest(name):
                self.readme.write_text(self.generated)
                path = self.dir / "times.json"
                path.write_text(json.dumps(times(names)))
                quiet(figures.update, self.readme, self.dir, path)
                body = figures.section(self.readme.read_text(), figures.TIMES_SECTION)
                if written:
                    self.assertIn("Measured on Test CPU (2 CPUs), compiler 12.2.0", body)
                    self.assertRegex(body, r"brisca/FillExposureSettings/14 writes +10\.2 +9\.5 +5")
                    self.assertRegex(body, r"StatsParse largest / memcpy +1\.050 +1\.100 +<= 1\.10 met")
                else:
                    self.assertEqual(body, "\n")

    def test_the_two_builds_of_a_ratio_are_judged_on_how_far_apart_they_lie(self):
        label = "StatsParse typical 3HDR / memcpy"
        parse, copy = "varnik/StatsParse/typical", "baseline/memcpy, typical"
        cases = [
            ("Clang 1.5 % higher", 1000, 1015, r" +- +1\.5% +-  <= 3% met$"),
            ("Clang 3.5 % higher", 1000, 1035, r" +- +3\.5% +-  <= 3% MISSED$"),
            ("GCC 3.1 % higher", 1000, 970, r" +- +3\.1% +-  <= 3% MISSED$"),
        ]
        for name, gcc, clang, row in cases:
            with self.subTest(name):
                counts = {"arm32": {parse: gcc, copy: 1000}, "arm32-clang": {parse: clang, copy: 1000}}
                lines = report.arm_table(counts, {}, [(label, parse, copy)], [])
                spread = [line for line in lines if line.startswith(f"{label}, arm32 to arm32-clang")]
                self.assertEqual(len(spread), 1, lines)
                self.assertRegex(spread[0], row)

    def test_a_readme_without_its_markers_is_refused(self):
        self.readme.write_text("# Benchmarks\n")
        with self.assertRaises(SystemExit):
            quiet(figures.check_arm, self.readme, "arm32", self.dir)


if __name__ == "__main__":
    unittest.main()
