# SPDX-License-Identifier: Apache-2.0
# The module as Python code uses it: signatures and docstrings help() shows, the type stubs beside
# it, errors naming the argument, os.PathLike paths, sessions as context managers.
import ast
import inspect
import os
import pathlib

import pytest

import quorlen_sensorhost as q


def test_help_shows_parameters_with_defaults_and_docstrings():
    doc = q.Session.calculate_exposure.__doc__
    for text in ("gain: object = None", "lines: object = 1000", "gain_b: object = None",
                 "mode_index: object = 0", "bits: bool = False", "CalculateExposure"):
        assert text in doc, text
    assert q.__doc__ and q.Session.__doc__ and q.Error.__doc__
    for name, member in inspect.getmembers(q.Session):
        if not name.startswith("_") and callable(member):
            assert member.__doc__ and len(member.__doc__.splitlines()) > 2, name
    assert q.__version__.count(".") == 2


def test_the_stub_names_every_function_of_the_module():
    stub = ast.parse((pathlib.Path(q.__file__).parent / "quorlen_sensorhost.pyi").read_text())
    in_stub = {n.name for n in stub.body if isinstance(n, (ast.FunctionDef, ast.ClassDef))}
    session = next(n for n in stub.body if isinstance(n, ast.ClassDef) and n.name == "Session")
    stub_methods = {n.name for n in session.body if isinstance(n, ast.FunctionDef)}
    module = {n for n in dir(q) if not n.startswith("_") and n[0] != n[0].upper() or
              isinstance(getattr(q, n), type)}
    assert module - {"annotations"} <= in_stub
    methods = {n for n in dir(q.Session) if not n.startswith("_")} | {"__enter__", "__exit__"}
    assert methods <= stub_methods | {"__init__"}
    # The stub's keywords are the module's.
    for node in session.body:
        if isinstance(node, ast.FunctionDef) and not node.name.startswith("__") and \
                node.decorator_list == []:
            names = [a.arg for a in node.args.args + node.args.kwonlyargs][1:]
            doc = getattr(q.Session, node.name).__doc__
            for n in names:
                assert f"{n}: " in doc, (node.name, n)


ARGUMENT_CASES = [
    # name, call, argument named, exception classes it also is
    ("a str for a gain", lambda s: s.calculate_exposure(gain="x"), "gain", TypeError),
    ("a gain beyond the float range", lambda s: s.calculate_exposure(gain=1e40), "gain",
     ValueError),
    ("a bool for lines", lambda s: s.calculate_exposure(gain=1, lines=True), "lines", TypeError),
    ("a fraction for lines", lambda s: s.calculate_exposure(gain=1, lines=1.5), "lines",
     ValueError),
    ("a str for a white-balance gain", lambda s: s.fill_auto_white_balance_settings(1, "a", 1),
     "gain1", TypeError),
    ("two params for three", lambda s: s.fill_tc_ratio_settings(15500, params=[1, 2]), "params",
     ValueError),
    ("a str for the mode", lambda s: s.mode_switching_settings("2"), "mode", TypeError),
    ("a str for a footer", lambda s: s.stats_parse("footer"), "footer", TypeError),
    ("an int for a scenario path", lambda s: s.replay(3), "scenario", TypeError),
    ("too few sweep steps", lambda s: s.sweep(1, 2, steps=1), "steps", ValueError),
    ("a self-referencing register map", lambda s: s.calculate_exposure(gain=1, register_map=[
        pytest.self_list]), "register_map", ValueError),
    ("a self-referencing dict as register map",
     lambda s: s.calculate_exposure(gain=1, register_map=pytest.self_dict), "register_map",
     ValueError),
    ("a 10^6-deep scene_steps", lambda s: s.simulate(scene_steps=pytest.deep_list),
     "scene_steps", ValueError),
    ("bytes for a lib_dir element", lambda s: q.Session("varnik", lib_dir=[b"/tmp"]), "lib_dir",
     TypeError),
]


@pytest.fixture(scope="module", autouse=True)
def hostile_values():
    self_list = []
    self_list.append(self_list)
    self_dict = {}
    self_dict["preSettings"] = self_dict
    deep = []
    for _ in range(10 ** 6):
        deep = [deep]
    pytest.self_list, pytest.self_dict, pytest.deep_list = self_list, self_dict, deep
    yield
    del pytest.self_list, pytest.self_dict, pytest.deep_list


@pytest.mark.parametrize("name,call,argument,also", ARGUMENT_CASES,
                         ids=[c[0] for c in ARGUMENT_CASES])
def test_bad_arguments_raise_an_error_naming_them(varnik, name, call, argument, also):
    with pytest.raises(q.ArgumentError) as raised:
        call(varnik)
    assert raised.value.argument == argument
    assert str(raised.value).startswith(argument + ": ")
    assert isinstance(raised.value, (q.Error, also))
    assert "\n" not in str(raised.value)


def test_module_calculate_exposure_checks_its_arguments_first(lib_dir):
    with pytest.raises(q.Error) as raised:
        q.calculate_exposure(gain="x")
    assert raised.value.argument == "gain"
    assert q.calculate_exposure(gain=3.3, sensor="varnik", lib_dir=lib_dir)[
        "analogGainCode"] == 105


SESSION_REFUSALS = [
    # keywords of Session("varnik", ...), argument named, what the message says
    (dict(lib_dir=""), "lib_dir", "empty; name one or more plug-in directories"),
    (dict(lib_dir=":::"), "lib_dir", 'element 1 of ":::" is empty'),
    (dict(lib_dir=[]), "lib_dir", "an empty list"),
    (dict(lib_dir=["/tmp", ""]), "lib_dir", "element 2 of the list is empty"),
    (dict(timeout=-1), "timeout", "expected seconds"),
    (dict(sensor_mode="2"), "sensor_mode", "expected an integer"),
]


@pytest.mark.parametrize("kwargs,argument,says", SESSION_REFUSALS,
                         ids=[repr(c[0]) for c in SESSION_REFUSALS])
def test_sessions_refuse_what_the_command_line_refuses(kwargs, argument, says):
    with pytest.raises(q.ArgumentError) as raised:
        q.Session("varnik", **kwargs)
    assert raised.value.argument == argument and says in str(raised.value)


def test_a_sensor_name_is_a_str_and_a_typo_gets_a_suggestion(lib_dir):
    with pytest.raises(q.ArgumentError) as raised:
        q.Session(b"varnik", lib_dir=lib_dir)
    assert raised.value.argument == "sensor"
    with pytest.raises(q.Error, match="did you mean 'varnik'"):
        q.Session("varnk", lib_dir=lib_dir)


def test_paths_may_be_path_like(lib_dir, demo_dumps):
    plugins = pathlib.Path(q.Session("varnik", lib_dir=lib_dir).library).parent
    s = q.Session(plugins / "com.quorlen.sensor.varnik.so", lib_dir=[plugins])
    assert s.sensor == "varnik"
    assert q.Session("varnik", lib_dir=plugins).library == s.library
    d = s.decode_footers([demo_dumps])
    assert list(d["frames"]["frame"]) == [100, 200]
    assert list(q.decode_footers(demo_dumps, lib_dir=plugins)["frames"]["frame"]) == [100, 200]


def runner_pids():
    """The runners this process started (natively, or qemu running one)."""
    pids = []
    for task in pathlib.Path(f"/proc/{os.getpid()}/task").iterdir():
        for pid in (task / "children").read_text().split():
            try:
                cmdline = pathlib.Path(f"/proc/{pid}/cmdline").read_bytes()
            except FileNotFoundError:
                continue
            if b"sensorhost-runner" in cmdline:
                pids.append(int(pid))
    return pids


def test_a_session_is_a_context_manager_that_ends_its_runners(lib_dir):
    before = set(runner_pids())
    with q.Session("varnik", lib_dir=lib_dir) as s:
        assert s.calculate_exposure(gain=2)["returned"] == 1
        started = set(runner_pids()) - before
        assert len(started) == 1
    assert s.closed
    assert not set(runner_pids()) & started
    with pytest.raises(q.Error, match="the session is closed"):
        s.calculate_exposure(gain=2)
