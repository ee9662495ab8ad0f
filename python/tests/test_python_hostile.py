# SPDX-License-Identifier: Apache-2.0
# The module under hostile use: several threads making the first NumPy call at once, a runner
# that stops answering.
import os
import signal
import subprocess
import sys
import time

import pytest

import quorlen_sensorhost as q

from test_python_api import runner_pids

THREADS_SCRIPT = r"""
import pathlib, sys, threading
import quorlen_sensorhost as q
footer = pathlib.Path(sys.argv[1]).read_bytes()
s = q.Session("varnik", lib_dir=sys.argv[2] or None, sensor_mode=2)
n = int(sys.argv[3])
barrier = threading.Barrier(n)
counts = []
def parse():
    barrier.wait()
    counts.append(s.stats_parse(footer)["record"]["thumbSampleCount"])
threads = [threading.Thread(target=parse) for _ in range(n)]
for t in threads:
    t.start()
for t in threads:
    t.join(30)
assert not any(t.is_alive() for t in threads), "a thread is stuck"
print(counts)
"""


@pytest.mark.parametrize("threads", [2, 8])
def test_threads_making_the_first_numpy_call_at_once_all_finish(lib_dir, demo_dumps, threads):
    footer = demo_dumps / "footer_full_0200_3HDR.bin"
    # A fresh interpreter: NumPy is not imported before the module is.
    r = subprocess.run([sys.executable, "-c", THREADS_SCRIPT, str(footer), lib_dir or "",
                        str(threads)], capture_output=True, text=True, timeout=60,
                       env=dict(os.environ))
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == repr([3072] * threads)


def test_a_stopped_runner_raises_after_the_timeout(lib_dir):
    before = set(runner_pids())
    s = q.Session("varnik", lib_dir=lib_dir, timeout=2)
    assert s.timeout == 2
    (runner,) = set(runner_pids()) - before
    os.kill(runner, signal.SIGSTOP)
    try:
        start = time.monotonic()
        with pytest.raises(q.CallTimeout) as raised:
            s.calculate_exposure(gain=2)
        elapsed = time.monotonic() - start
        assert 1.9 <= elapsed < 30, elapsed
        assert isinstance(raised.value, (q.RunnerError, TimeoutError))
        assert "no answer within the call timeout of 2 s" in str(raised.value)
        # The runner was stopped for good: the next call fails at once.
        with pytest.raises(q.Error):
            s.calculate_exposure(gain=2)
        assert runner not in runner_pids()
    finally:
        try:
            os.kill(runner, signal.SIGKILL)
        except ProcessLookupError:
            pass


def test_the_timeout_is_generous_by_default_and_settable(varnik):
    assert varnik.timeout == 600
    varnik.timeout = 0.5
    assert varnik.timeout == 0.5
    assert varnik.calculate_exposure(gain=2)["returned"] == 1
    with pytest.raises(q.ArgumentError):
        varnik.timeout = float("nan")
