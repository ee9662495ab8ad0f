# SPDX-License-Identifier: Apache-2.0
# A capture session and a replay as NumPy arrays: the module's arrays, the command line's .npz
# and its JSON all say the same.
import json
import os

import numpy

import quorlen_sensorhost as q

EXAMPLES = os.path.join(os.path.dirname(__file__), "..", "..", "tools", "sensorhost", "examples")


def test_npz_of_a_dump_directory_holds_the_json_values(sensorhost, demo_dumps, tmp_path):
    npz = tmp_path / "X.npz"
    out = sensorhost("--json", "footer", "decode", str(demo_dumps), "--npz", str(npz))
    table = json.loads(out.stdout)
    d = numpy.load(npz)
    assert d["planes"].dtype == numpy.uint16
    assert d["planes"].shape == (2, 4, 48, 64)
    frames = d["frames"]
    assert list(frames["frame"]) == [f["frame"] for f in table["frames"]] == [100, 200]
    assert [v.decode() for v in frames["label"]] == ["2x2", "3HDR"]
    assert list(frames["modeParsed"]) == [0, 2]
    for i, f in enumerate(table["frames"]):
        assert frames["primaryBlockCount"][i] == f["blockCounts"]["primary"]
        assert frames["thumbSampleCount"][i] == f["thumbSampleCount"]
        for p in range(4):
            stats = f["planes"][p]
            plane = d["planes"][i, p]
            assert frames[f"plane{p}Mean"][i] == stats["mean"] == plane.mean()
            assert frames[f"plane{p}Min"][i] == stats["min"] == plane.min()
            assert frames[f"plane{p}P99"][i] == stats["p99"]
            assert frames[f"plane{p}Saturated"][i] == stats["saturated"]
    assert (d["thumbTable"] == d["planes"][:, 3].reshape(2, 3072)).all()
    for slot in ("primary0", "primary1", "primary2", "secondary"):
        assert d[slot].dtype == numpy.uint8 and d[slot].shape[0] == 2


def test_decode_footers_gives_the_same_arrays(lib_dir, sensorhost, demo_dumps, tmp_path):
    npz = tmp_path / "X.npz"
    sensorhost("footer", "decode", str(demo_dumps), "--npz", str(npz))
    d = numpy.load(npz)
    r = q.decode_footers([str(demo_dumps)], lib_dir=lib_dir)
    assert r["anomalies"] == []
    for name in d.files:
        assert r[name].dtype == d[name].dtype, name
        assert (r[name] == d[name]).all(), name
    assert r["table"][1]["label"] == "3HDR"


def test_a_changed_thumbnail_sample_is_named(lib_dir, dumps_copy):
    thumb = dumps_copy / "footer_thumb_0200_3HDR.txt"
    text = thumb.read_text().split("\t", 1)
    thumb.write_text(str((int(text[0]) + 1) % 4096) + "\t" + text[1])
    r = q.decode_footers([str(dumps_copy)], lib_dir=lib_dir)
    assert [(a["kind"], a["frame"], a["plane"], a["sample"]) for a in r["anomalies"]] == [
        ("thumb-differs", 200, 0, 0)]
    assert list(r["frames"]["anomalies"]) == [0, 1]


def test_replay_arrays_are_the_trace_and_the_npz(lib_dir, sensorhost, tmp_path):
    scenario = os.path.join(EXAMPLES, "basic.json")
    npz = tmp_path / "replay.npz"
    trace = tmp_path / "trace.jsonl"
    sensorhost("replay", scenario, "--npz", str(npz), "--trace", str(trace))
    lines = [json.loads(l) for l in trace.read_text().splitlines()]
    exposures = [l for l in lines if l.get("call") == "exposure"]
    d = numpy.load(npz)
    e = d["exposure"]
    assert len(e) == len(exposures)
    codes = [l["out"]["calculate"]["result"]["analogGainCode"] for l in exposures]
    assert list(e["out.calculate.result.analogGainCode"]) == codes
    gains = e["out.calculate.result.analogRealGain"]
    assert gains.dtype == numpy.float32
    assert [int(b) for b in gains.view(numpy.uint32)] == [
        int(l["out"]["calculate"]["result"]["analogRealGain"]["bits"], 16) for l in exposures]
    r = q.Session("varnik", lib_dir=lib_dir).replay(scenario)
    assert sorted(r.keys()) == sorted(d.files)
    assert (r["exposure"]["out.calculate.result.analogGainCode"] == codes).all()
