# SPDX-License-Identifier: Apache-2.0
# Fixtures of the quorlen_sensorhost suite. QUORLEN_TEST_LIB_DIR names the plug-in build under
# test (the host's, or build/arm32/plugins run through the runner under qemu); SENSORHOST_BINARY
# is the command-line tool whose output the module must agree with.
import os
import shutil
import subprocess

import pytest

import quorlen_sensorhost as q


@pytest.fixture(scope="session")
def lib_dir():
    return os.environ.get("QUORLEN_TEST_LIB_DIR") or None


@pytest.fixture(scope="session")
def sensorhost(lib_dir):
    binary = os.environ.get("SENSORHOST_BINARY", "sensorhost")

    def run(*args, check=True):
        command = [binary] + (["--lib-dir", lib_dir] if lib_dir else []) + list(args)
        result = subprocess.run(command, capture_output=True, text=True, timeout=300)
        if check and result.returncode != 0:
            raise AssertionError(f"{command}: exit {result.returncode}: {result.stderr}")
        return result

    return run


@pytest.fixture(scope="session")
def demo_dumps(tmp_path_factory, sensorhost):
    """The demo's dump directory: frames 100 (2x2) and 200 (3HDR)."""
    out = tmp_path_factory.mktemp("demo")
    sensorhost("demo", "--out", str(out), "--json")
    return out / "device" / "data" / "vendor" / "camera"


@pytest.fixture
def dumps_copy(demo_dumps, tmp_path):
    copy = tmp_path / "camera"
    shutil.copytree(demo_dumps, copy)
    return copy


@pytest.fixture
def varnik(lib_dir):
    return q.Session("varnik", lib_dir=lib_dir)
