#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Runs every example command of docs/*.md against the build and compares what it prints.

The convention (docs/testing.md states it for the pages' authors):

- A ```console block is run. A line starting with "$ " is a command (a line ending in a
  backslash continues it, and so does a line starting with "> ", the shell's second prompt); the
  lines below it, up to the next command, are what it prints,
  stdout and stderr together as a terminal shows them. A command shown without output is run and
  must succeed; its output is not compared.
- In shown output a "…" matches any text within its line, and a line of "..." alone any number of
  whole lines (none included). Trailing blanks are ignored.
- A command must exit 0, unless the last line of its output is "[exit N]".
- "```console needs=arm32" (or needs=arm32,arm32-clang) runs only where those builds exist; such
  a block must not depend on files an earlier block wrote.
- A ```pycon block is a Python session, run by doctest (ELLIPSIS) with the module of the host
  build importable; a page's sessions share one namespace, in order.
- Other blocks (```sh, ```cpp, ```json, ...) are not run. A "$ " line in one of them is an error,
  since it would look like a checked command.
- A link to a file or a heading that does not exist is an error too.

Each page runs in a scratch directory of its own that stands for the repository root: the source
tree's folders are linked into it and build/<preset> links to each build present, so a command is
written as it is typed at the root, and what it writes stays in the scratch directory. The built
sensorhost is first on PATH.
"""

import argparse
import concurrent.futures
import difflib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

PRESETS = ("host", "host-asan", "host-tsan", "arm32", "arm32-clang")
SOURCE_LINKS = ("tools", "tests", "abi", "sensors", "common", "examples", "python", "bench",
                "fuzz", "scripts", "cmake", "docs")
COMMAND_TIMEOUT_S = 180
EXIT_LINE = re.compile(r"^\[exit (\d+)\]$")


class Block:
    def __init__(self, page, line, kind, needs, lines):
        self.page, self.line, self.kind, self.needs, self.lines = page, line, kind, needs, lines


class Command:
    def __init__(self, page, line, text, expected, status):
        self.page, self.line, self.text = page, line, text
        self.expected, self.status = expected, status


def read_blocks(path):
    """The fenced blocks of one page, with their kind, the builds they need and their lines."""
    blocks = []
    page = os.path.basename(path)
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    i = 0
    while i < len(lines):
        fence = re.match(r"^( {0,3})(```+)([^`]*)$", lines[i])
        if not fence:
            i += 1
            continue
        indent, ticks, info = fence.groups()
        words = info.split()
        kind = words[0] if words else ""
        needs = []
        for word in words[1:]:
            if word.startswith("needs="):
                needs += [n for n in word[len("needs="):].split(",") if n]
        start = i + 1
        i += 1
        body = []
        while i < len(lines) and not re.match(r"^\s*" + ticks + r"\s*$", lines[i]):
            text = lines[i]
            body.append(text[len(indent):] if text.startswith(indent) else text.lstrip())
            i += 1
        if i == len(lines):
            raise SystemExit(f"{page}:{start}: a fenced block that is never closed")
        blocks.append(Block(page, start, kind, needs, body))
        i += 1
    return blocks


def commands_of(block):
    """A console block as its commands, each with the output shown below it."""
    commands = []
    i = 0
    lines = block.lines
    while i < len(lines):
        if not lines[i].startswith("$ "):
            if lines[i].strip():
                raise SystemExit(f"{block.page}:{block.line + i + 1}: output before any command")
            i += 1
            continue
        line = block.line + i + 1
        text = lines[i][2:]
        while i + 1 < len(lines) and (text.endswith("\\") or lines[i + 1].startswith("> ")):
            i += 1
            text += "\n" + (lines[i][2:] if lines[i].startswith("> ") else lines[i])
        i += 1
        expected = []
        while i < len(lines) and not lines[i].startswith("$ "):
            expected.append(lines[i].rstrip())
            i += 1
        while expected and not expected[-1]:
            expected.pop()
        status = 0
        if expected and EXIT_LINE.match(expected[-1]):
            status = int(EXIT_LINE.match(expected[-1]).group(1))
            expected.pop()
        commands.append(Command(block.page, line, text, expected, status))
    return commands


def pattern_of(expected):
    """The shown output as a regular expression over the real output's lines."""
    parts = []
    for line in expected:
        if line.strip() == "...":
            parts.append(r"(?:[^\n]*\n)*?")
        else:
            parts.append(r"[^\n]*?".join(re.escape(piece) for piece in line.split("…")) + r"\n")
    return re.compile("".join(parts), re.DOTALL)


def shown_as_printed(expected, printed):
    """The shown lines with each wildcard line replaced by the printed line it matches, so that a
    difference report marks only the lines that really differ."""
    shown, at = [], 0
    for line in expected:
        if line.strip() == "..." or "…" not in line:
            if line in printed[at:]:
                at = printed.index(line, at) + 1
            shown.append(line)
            continue
        one = pattern_of([line])
        match = next((k for k in range(at, len(printed)) if one.fullmatch(printed[k] + "\n")), None)
        if match is None:
            shown.append(line)
        else:
            shown.append(printed[match])
            at = match + 1
    return shown


def normalised(output):
    lines = [line.rstrip() for line in output.split("\n")]
    while lines and not lines[-1]:
        lines.pop()
    return "".join(line + "\n" for line in lines)


def make_scratch(root, source, builds):
    for name in SOURCE_LINKS:
        if os.path.exists(os.path.join(source, name)):
            os.symlink(os.path.join(source, name), os.path.join(root, name))
    os.makedirs(os.path.join(root, "build"))
    for preset, path in builds.items():
        os.symlink(path, os.path.join(root, "build", preset))
    os.makedirs(os.path.join(root, "tmp"))


def environment(root, sensorhost, builds):
    env = dict(os.environ)
    env["PATH"] = os.path.dirname(sensorhost) + os.pathsep + env.get("PATH", "")
    env["PYTHONPATH"] = os.path.join(builds["host"], "python")
    env["TMPDIR"] = os.path.join(root, "tmp")
    env["LC_ALL"] = "C.UTF-8"
    env.pop("QUORLEN_PROPERTY_FILE", None)
    env.pop("QUORLEN_DEVICE_ROOT", None)
    env.pop("SENSORHOST_QEMU", None)
    env["COLUMNS"] = "100"
    return env


def run_command(command, root, env):
    """None when the command behaved as shown, else the report of how it did not."""
    try:
        done = subprocess.run(["/bin/bash", "-o", "pipefail", "-c", command.text], cwd=root,
                              env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=COMMAND_TIMEOUT_S)
    except subprocess.TimeoutExpired:
        return f"did not finish within {COMMAND_TIMEOUT_S} s"
    output = normalised(done.stdout.decode("utf-8", "replace"))
    problems = []
    if done.returncode != command.status:
        problems.append(f"exit status {done.returncode}, expected {command.status}")
    if command.expected and not pattern_of(command.expected).fullmatch(output):
        printed = output.split("\n")[:-1]
        diff = difflib.unified_diff(shown_as_printed(command.expected, printed), printed, "shown",
                                    "printed", lineterm="", n=2)
        problems.append("output differs from the page:\n" + "\n".join(diff))
    elif problems:
        problems.append("it printed:\n" + output)
    return "\n".join(problems) or None


DOCTEST_DRIVER = r"""
import doctest, json, sys
blocks = json.load(open(sys.argv[1]))
globs = {}
parser = doctest.DocTestParser()
runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
for name, line, text in blocks:
    test = parser.get_doctest(text, globs, name, name, line)
    runner.run(test, clear_globs=False)
    globs = test.globs
sys.exit(1 if runner.summarize(verbose=False).failed else 0)
"""


def run_sessions(page, blocks, root, env):
    path = os.path.join(root, "tmp", "sessions.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump([[f"{page}:{b.line}", b.line, "\n".join(b.lines) + "\n"] for b in blocks], f)
    try:
        done = subprocess.run(["/usr/bin/python3", "-c", DOCTEST_DRIVER, path], cwd=root, env=env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=COMMAND_TIMEOUT_S)
    except subprocess.TimeoutExpired:
        return f"{page}: its Python sessions did not finish within {COMMAND_TIMEOUT_S} s"
    if done.returncode != 0:
        return f"{page}: Python sessions:\n" + done.stdout.decode("utf-8", "replace")
    return None


def slug(heading):
    """The anchor a Markdown renderer gives a heading (GitHub's rule)."""
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")


def broken_links(path):
    """Links of a page to files or headings that do not exist."""
    page = os.path.basename(path)
    with open(path, encoding="utf-8") as f:
        text = f.read()
    prose = re.sub(r"```.*?```", "", text, flags=re.DOTALL)
    problems = []
    for target in re.findall(r"\]\(([^)\s]+)\)", prose):
        if re.match(r"^[a-z]+:", target):
            continue
        file, _, anchor = target.partition("#")
        linked = os.path.normpath(os.path.join(os.path.dirname(path), file)) if file else path
        if not os.path.exists(linked):
            problems.append(f"{page}: a link to {target}, which does not exist")
        elif anchor and linked.endswith(".md"):
            with open(linked, encoding="utf-8") as f:
                headings = [slug(h) for h in re.findall(r"^#+ (.*)$", f.read(), re.MULTILINE)]
            if anchor not in headings:
                problems.append(f"{page}: a link to {target}, a heading that does not exist")
    return problems


def run_page(path, args, builds):
    """Runs one page's examples; returns (commands run, blocks skipped, failures)."""
    page = os.path.basename(path)
    blocks = read_blocks(path)
    failures, skipped, run = broken_links(path), [], 0
    for block in blocks:
        if block.kind not in ("console", "pycon") and any(
                line.startswith("$ ") for line in block.lines):
            failures.append(f"{page}:{block.line}: a ```{block.kind} block with a '$ ' command; "
                            "make it ```console so that it runs, or drop the prompt")
    root = tempfile.mkdtemp(prefix=f"docs-{page[:-3]}-", dir=args.scratch)
    try:
        make_scratch(root, args.source, builds)
        env = environment(root, args.sensorhost, builds)
        sessions = []
        for block in blocks:
            if block.kind not in ("console", "pycon"):
                continue
            if (args.needs_only and not block.needs) or (args.host_only and block.needs):
                continue
            missing = [n for n in block.needs if n not in builds]
            if missing:
                if args.require:
                    failures.append(f"{page}:{block.line}: needs the {', '.join(missing)} build")
                else:
                    skipped.append(f"{page}:{block.line} (no {', '.join(missing)} build)")
                continue
            if block.kind == "pycon":
                sessions.append(block)
                continue
            for command in commands_of(block):
                run += 1
                problem = run_command(command, root, env)
                if problem:
                    failures.append(f"{page}:{command.line}: $ {command.text}\n{problem}")
        if sessions:
            run += len(sessions)
            problem = run_sessions(page, sessions, root, env)
            if problem:
                failures.append(problem)
    finally:
        if failures and args.keep:
            print(f"{page}: scratch directory kept in {root}")
        else:
            shutil.rmtree(root, ignore_errors=True)
    return run, skipped, failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--source", required=True, help="the repository root")
    parser.add_argument("--build", required=True, help="the host build directory")
    parser.add_argument("--sensorhost", required=True, help="the built sensorhost")
    parser.add_argument("--scratch", default=None, help="where the scratch directories go")
    parser.add_argument("--jobs", type=int, default=2, help="pages run at the same time")
    parser.add_argument("--require", action="store_true",
                        help="fail, rather than skip, a block whose build is missing")
    parser.add_argument("--needs-only", action="store_true",
                        help="run only the blocks that name the builds they need")
    parser.add_argument("--host-only", action="store_true",
                        help="leave out the blocks that name builds (make docs-test-arm runs them)")
    parser.add_argument("--keep", action="store_true", help="keep a failing page's scratch")
    parser.add_argument("pages", nargs="*", help="pages to run (default: every docs/*.md)")
    args = parser.parse_args()
    args.source = os.path.abspath(args.source)
    args.sensorhost = os.path.abspath(args.sensorhost)
    host = os.path.abspath(args.build)
    builds = {"host": host}
    for preset in PRESETS:
        sibling = os.path.join(os.path.dirname(host), preset)
        # A build counts once its plug-ins have their runner beside them.
        if preset != "host" and os.path.exists(
                os.path.join(sibling, "plugins", "sensorhost-runner")):
            builds[preset] = sibling
    docs = os.path.join(args.source, "docs")
    pages = args.pages or [os.path.join(args.source, "README.md")] + sorted(
        os.path.join(docs, p) for p in os.listdir(docs) if p.endswith(".md"))
    total, skipped, failures = 0, [], []
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for run, page_skipped, page_failures in pool.map(
                lambda p: run_page(p, args, builds), pages):
            total += run
            skipped += page_skipped
            failures += page_failures
    for failure in failures:
        print("FAIL " + failure + "\n")
    for skip in skipped:
        print("skipped " + skip)
    print(f"{total} examples run from {len(pages)} pages, {len(skipped)} blocks skipped, "
          f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
