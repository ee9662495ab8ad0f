# SPDX-License-Identifier: Apache-2.0
# One table of single calls through both front ends: `sensorhost --json` and the module must give
# the same answer, refuse the same argument for the same reason, and warn alike.
import json
import os
import pathlib
import re
import struct
import subprocess

import pytest

import quorlen_sensorhost as q

CASES = json.loads((pathlib.Path(__file__).parent / "data" / "request_cases.json").read_text())[
    "cases"]

# The command line's spelling where it is not --name with '-' for '_'; positionals by position.
CLI_NAMES = {"register_map": "--map", "iso_override": "--override", "from_gain": "--from",
             "to_gain": "--to"}
POSITIONALS = {"wb": ["gain0", "gain1", "gain2"], "iso": ["value"], "mode": ["mode"]}
METHODS = {"exposure": "calculate_exposure", "wb": "fill_auto_white_balance_settings",
           "iso": "get_sensitivity", "tone-curve": "fill_tc_ratio_settings",
           "mode": "mode_switching_settings", "simulate": "simulate"}
# A closed-loop run answers with its summary; the command line's also says where it wrote a
# trace and arrays.
CLI_ONLY = {"simulate": ["trace", "npz"]}


def cli_name(name):
    return CLI_NAMES.get(name, "--" + name.replace("_", "-"))


def canonical(spelled):
    """The one name of a command-line option: '--gain-b' -> 'gain_b'."""
    for name, cli in CLI_NAMES.items():
        if spelled == cli:
            return name
    return spelled.lstrip("-").replace("-", "_")


def text(value):
    return repr(value) if isinstance(value, float) else str(value).lower() \
        if isinstance(value, bool) else str(value)


def cli_command(binary, lib_dir, case):
    session = case.get("session", {})
    command = [binary, "--json", "--lib-dir", session.get("lib_dir", lib_dir)]
    for key, value in session.get("props", {}).items():
        command += ["--prop", f"{key}={value}"]
    command += [case["call"], case["sensor"]]
    args = dict(case["args"])
    for name in POSITIONALS.get(case["call"], []):
        if name in args:
            command.append(text(args.pop(name)))
    for name, value in args.items():
        if isinstance(value, bool):
            command.append(cli_name(name) if value else "--no-" + cli_name(name)[2:])
        elif isinstance(value, list):
            command += [cli_name(name), ",".join(text(v) for v in value)]
        else:
            command += [cli_name(name), text(value)]
    if "sensor_mode" in session:
        command += ["--sensor-mode", text(session["sensor_mode"])]
    return command


def from_cli_json(value):
    """The command line's JSON as the module gives it: {"f32", "bits"} as the float."""
    if isinstance(value, dict):
        if set(value) == {"f32", "bits"}:
            return struct.unpack("<f", struct.pack("<I", int(value["bits"], 16)))[0]
        return {k: from_cli_json(v) for k, v in value.items()}
    if isinstance(value, list):
        return [from_cli_json(v) for v in value]
    return value


def comparable(value):
    """Floats by repr, so that a NaN equals itself."""
    return json.dumps(value, default=str, sort_keys=True,
                      allow_nan=True).replace("NaN", "'nan'")


def via_cli(binary, lib_dir, case):
    result = subprocess.run(cli_command(binary, lib_dir, case), capture_output=True, text=True,
                            timeout=120)
    # Under --json an error is a JSON object on stderr.
    out = result.stdout.strip() or result.stderr.strip()
    answer = json.loads(out)
    if "error" in answer:
        message = answer["error"]["message"]
        message = re.sub(r" \(see sensorhost help [a-z -]+\)$", "", message)
        option = answer["error"].get("option") or message.split()[0].rstrip(":")
        argument = canonical(option) if option.startswith("-") else None
        # --prop KEY=VALUE is Session's props={KEY: VALUE}.
        argument = "props" if argument == "prop" else argument
        option, message = ("--prop", message.replace("--prop ", "--prop: ", 1)) \
            if argument == "props" else (option, message)
        if argument is not None and message.startswith(option + ": "):
            reason = message[len(option) + 2:]
        else:
            reason = message
        reason = re.sub(r"--[a-z][a-z-]*", lambda m: canonical(m.group(0)), reason)
        return None, (argument, reason)
    assert result.returncode == 0, result.stderr
    for key in CLI_ONLY.get(case["call"], []):
        answer.pop(key, None)
    return from_cli_json(answer), None


def via_module(lib_dir, case):
    session = case.get("session", {})
    try:
        s = q.Session(case["sensor"], lib_dir=session.get("lib_dir", lib_dir),
                      sensor_mode=session.get("sensor_mode"), props=session.get("props"))
        with s:
            if case["call"] == "simulate":
                return s.simulate(**case["args"])["summary"], None
            answer = getattr(s, METHODS[case["call"]])(full=True, **case["args"])
        return answer, None
    except q.ArgumentError as e:
        message = str(e)
        return None, (e.argument, message[len(e.argument) + 2:])
    except q.Error as e:
        return None, (None, str(e))


def field(answer, path):
    for key in path.split("."):
        answer = answer[int(key)] if isinstance(answer, list) else answer[key]
    return answer


@pytest.mark.parametrize("case", CASES, ids=[c["name"] for c in CASES])
def test_both_front_ends_agree(sensorhost, lib_dir, case):
    lib_dir = lib_dir or os.environ.get("QUORLEN_TEST_LIB_DIR")
    binary = os.environ.get("SENSORHOST_BINARY", "sensorhost")
    cli, cli_error = via_cli(binary, lib_dir, case)
    module, module_error = via_module(lib_dir, case)
    if "refused" in case:
        assert cli_error is not None and module_error is not None, (cli, module)
        assert cli_error[0] == module_error[0] == case["refused"]
        if "required" not in cli_error[1]:
            assert cli_error[1] == module_error[1]
        assert case.get("says", "") in module_error[1]
        return
    if "fails" in case:
        assert cli_error is not None and module_error is not None
        assert cli_error[1] == module_error[1]
        assert case["fails"] in module_error[1]
        return
    assert cli_error is None and module_error is None, (cli_error, module_error)
    if "sensor_mode" in case.get("session", {}):
        # The command line switches first in this call; a session switched when it opened.
        cli.pop("modeSwitch")
        module.pop("modeSwitch")
    assert comparable(cli) == comparable(module)
    for path, expected in case.get("fields", {}).items():
        assert field(module, path) == expected, path
    assert [w["code"] for w in module.get("warnings", [])] == case.get("warns", [])
