# SPDX-License-Identifier: Apache-2.0
# The closed loop from Python: the same run as `sensorhost simulate`, its per-frame lines, the
# register writes the sensor saw and the phases as structured arrays, the summary as a dict.
import json

import numpy
import pytest

import quorlen_sensorhost as q

STEPS = dict(frames=300, scene_steps="0:0,100:+3,200:-3", seed=1)
STEPS_ARGS = ["--frames", "300", "--scene-steps", "0:0,100:+3,200:-3", "--seed", "1"]


@pytest.fixture(scope="module")
def steps_run(lib_dir):
    return q.simulate("varnik", lib_dir=lib_dir, **STEPS)


def test_the_scene_steps_settle_with_a_steady_analog_code(steps_run):
    summary = steps_run["summary"]
    assert summary["frames"] == 300
    assert summary["settled"] is True
    assert [(p["firstFrame"], p["lastFrame"]) for p in summary["phases"]] == [
        (0, 99), (100, 199), (200, 299)]
    for p in summary["phases"]:
        assert p["settled"] and p["settleFrames"] <= 20, p
        assert p["peakToPeak"]["analogGainCode"] == 0, p
    assert summary["ratios"] == {"b": None, "c": None}
    assert summary["library"]["sensor"] == "varnik"
    frames = steps_run["frames"]
    assert list(frames["frame"]) == list(range(300))
    assert frames["codes.analogGainCode"].dtype == numpy.int64
    phases = steps_run["phases"]
    assert list(phases["settled"]) == [True, True, True]
    assert list(phases["settleFrames"]) == [p["settleFrames"] for p in summary["phases"]]


def test_the_arrays_are_those_of_simulate_npz(steps_run, sensorhost, tmp_path):
    npz = tmp_path / "sim.npz"
    trace = tmp_path / "sim.jsonl"
    out = sensorhost("--json", "simulate", "varnik", *STEPS_ARGS, "--npz", str(npz),
                     "--trace", str(trace))
    cli = json.loads(out.stdout)
    d = numpy.load(npz)
    assert sorted(d.files) == ["applied", "frames", "phases"]
    for name in d.files:
        assert steps_run[name].dtype == d[name].dtype, name
        # Bit for bit, NaN where a frame has no value included.
        assert steps_run[name].tobytes() == d[name].tobytes(), name
    for key in ("frames", "settled", "phases", "ratios", "modeSwitches", "model", "library"):
        assert steps_run["summary"][key] == cli[key], key
    # The writes as the trace lists them, frame by frame.
    lines = [json.loads(t) for t in trace.read_text().splitlines()][:-1]
    applied = d["applied"]
    assert len(applied) == sum(len(line["applied"]) for line in lines)
    rows = iter(applied)
    for line in lines:
        for write in line["applied"]:
            row = next(rows)
            assert (row["frame"], row["address"], row["name"].decode(), row["value"]) == (
                line["frame"], int(write["address"], 16), write["name"], write["value"])
    assert list(d["frames"]["measuredLevel"]) == [line["measuredLevel"] for line in lines]


def test_three_exposures_report_their_ratios_and_dump(lib_dir, tmp_path):
    s = q.Session("varnik", lib_dir=lib_dir, device_root=str(tmp_path),
                  props={"persist.vendor.camera.3HDR.dump": "1"})
    r = s.simulate(frames=201, mode_steps="0:2", ratio_b=0.25, ratio_c=0.0625)
    ratios = r["summary"]["ratios"]
    assert ratios["b"]["realised"] == pytest.approx(0.25, rel=0.01)
    assert ratios["c"]["realised"] == pytest.approx(0.0625, rel=0.01)
    assert numpy.isfinite(r["frames"]["realised.ratioB"]).all()
    dumps = tmp_path / "data" / "vendor" / "camera"
    assert (dumps / "footer_full_0100_3HDR.bin").exists()
    assert (dumps / "footer_full_0200_3HDR.bin").exists()


def test_a_late_exposure_shows_in_the_summary(lib_dir):
    r = q.simulate("varnik", lib_dir=lib_dir, faults=["late-exposure"], **STEPS)
    assert not all(p["settled"] and p["settleFrames"] <= 20 for p in r["summary"]["phases"])


ERROR_CASES = [
    # name, keywords, exception, what the message says
    ("steps out of order", dict(scene_steps="5:1,2:1"), q.Error, "increase"),
    ("unknown fault", dict(faults="melt"), q.Error, "melt"),
    # A setting out of range is refused by its keyword, as a call's argument is.
    ("target out of range", dict(target=2.0), q.ArgumentError, "target: 2 is outside 0.01 .. 0.9"),
    ("no frames", dict(frames=0), q.ArgumentError, "frames: 0 is outside 1 .. 100000"),
    ("antibanding of no mains", dict(antibanding=55), q.ArgumentError, "antibanding: \"55\""),
    ("a colour temperature out of range", dict(cct=900), q.ArgumentError, "cct: a colour"),
    ("seeds backwards", dict(seeds="5..2"), q.ArgumentError, "seeds: 5..2 is not a range"),
    ("jobs out of range", dict(seeds="1..2", jobs=0), q.ArgumentError, "jobs"),
    ("unknown keyword", dict(frame=3), TypeError, "frame"),
]


@pytest.mark.parametrize("name,kwargs,error,says", ERROR_CASES, ids=[c[0] for c in ERROR_CASES])
def test_bad_settings_raise_with_the_message(lib_dir, name, kwargs, error, says):
    with pytest.raises(error) as raised:
        q.simulate("varnik", lib_dir=lib_dir, **kwargs)
    assert says in str(raised.value)


def test_antibanding_and_the_light_colour_as_the_command_line_takes_them(lib_dir):
    # auto finds 50 Hz flicker and switches; a warm light from frame 30 is balanced per phase.
    r = q.simulate("varnik", lib_dir=lib_dir, frames=80, scene="flat:0.3", flicker="50:0.3",
                   antibanding="auto", scene_steps=[{"frame": 0, "ev": 0},
                                                    {"frame": 40, "cct": 2800}])
    summary = r["summary"]
    assert summary["antibanding"]["hz"] == 50.0
    assert [s["hz"] for s in summary["antibanding"]["switches"]] == [50.0]
    assert [p["awb"]["cct"] for p in summary["phases"]] == [6500.0, 2800.0]
    assert all(p["awb"]["state"] == "settled" for p in summary["phases"]), summary["phases"]
    assert numpy.isfinite(r["frames"]["snr"]).all()
    # A fixed mains may be given as the number it is.
    fixed = q.simulate("varnik", lib_dir=lib_dir, frames=20, scene="flat:0.3", antibanding=50,
                       cct=4000)
    assert "antibanding" not in fixed["summary"]
    assert fixed["summary"]["phases"][0]["awb"]["cct"] == 4000.0


def test_seeds_give_the_spread_the_command_line_gives(lib_dir, sensorhost):
    r = q.simulate("varnik", lib_dir=lib_dir, frames=60, scene_steps="0:0,30:+2", seeds="1..4",
                   jobs=2)
    assert set(r) == {"summary"}
    summary = r["summary"]
    assert summary["seeds"] == 4 and summary["jobs"] == 2
    cli = json.loads(sensorhost("--json", "simulate", "varnik", "--frames", "60", "--scene-steps",
                                "0:0,30:+2", "--seeds", "1..4", "-j", "2").stdout)
    assert summary == cli
