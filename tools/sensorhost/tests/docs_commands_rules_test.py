#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The docs' command test must fail a page whose example no longer does what the page shows.

Each case is a small page of plain shell commands, run through docs_commands_test.py, with the
number of failures it must report.
"""

import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

CASES = [
    ("output as shown", "```console\n$ echo hello\nhello\n```\n", 0),
    ("output differs", "```console\n$ echo hello\nhullo\n```\n", 1),
    ("a wildcard within a line", "```console\n$ echo 'took 0.7 s'\ntook … s\n```\n", 0),
    ("a wildcard does not cross lines", "```console\n$ printf 'a\\nb\\n'\n…\n```\n", 1),
    ("... stands for lines, none too",
     "```console\n$ printf 'a\\nb\\nc\\n'\na\n...\nc\n$ echo x\nx\n...\n```\n", 0),
    ("a line left out without ...", "```console\n$ printf 'a\\nb\\n'\nb\n```\n", 1),
    ("an exit status shown", "```console\n$ echo no; exit 3\nno\n[exit 3]\n```\n", 0),
    ("an exit status not shown", "```console\n$ false\n```\n", 1),
    ("the wrong exit status", "```console\n$ exit 2\n[exit 1]\n```\n", 1),
    ("a pipeline fails with its first command", "```console\n$ false | cat\n```\n", 1),
    ("a continued command", "```console\n$ echo one \\\n    two\none two\n$ for i in 1 2; do\n>   echo $i\n> done\n1\n2\n```\n", 0),
    ("files carry from command to command",
     "```console\n$ echo kept > f\n$ cat f\nkept\n```\n\n```console\n$ cat f\nkept\n```\n", 0),
    ("a prompt in a block that is not run", "```sh\n$ make test\n```\n", 1),
    ("a block that is not run", "```sh\nmake test\nfalse\n```\n", 0),
    ("a missing build skips its block", "```console needs=nosuch\n$ false\n```\n", 0),
    ("a Python session", "```pycon\n>>> x = 6 * 7\n>>> x\n42\n```\n\n```pycon\n>>> x + 1\n43\n```\n", 0),
    ("a Python session that differs", "```pycon\n>>> 6 * 7\n41\n```\n", 1),
    ("links to a page and a heading that exist", "[here](#a-page), [there](case0.md)\n", 0),
    ("a link to a page that does not exist", "[gone](nosuch.md)\n", 1),
    ("a link to a heading that does not exist", "[gone](#no-such-heading)\n", 1),
]


def main():
    sensorhost = sys.argv[1] if len(sys.argv) > 1 else "/bin/true"
    failed = 0
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "docs"))
        build = os.path.join(root, "build", "host")
        os.makedirs(os.path.join(build, "python"))
        for number, (name, page, failures) in enumerate(CASES):
            path = os.path.join(root, "docs", f"case{number}.md")
            with open(path, "w", encoding="utf-8") as f:
                f.write("# a page\n\n" + page)
            done = subprocess.run(
                ["/usr/bin/python3", os.path.join(HERE, "docs_commands_test.py"), "--source", root,
                 "--build", build, "--sensorhost", sensorhost, path],
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
            summary = done.stdout.strip().split("\n")[-1]
            got = int(summary.split(", ")[-1].split()[0]) if "failures" in summary else -1
            if got != failures or (done.returncode != 0) != (failures != 0):
                failed += 1
                print(f"FAIL {name}: {failures} failures expected, the test said:\n{done.stdout}")
    print(f"{len(CASES)} cases, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
