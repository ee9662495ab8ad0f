# SPDX-License-Identifier: Apache-2.0
# Sessions from Python: each table function's record as a dict, exact floats, errors as
# quorlen_sensorhost.Error with sensorhost's message.
import struct

import numpy
import pytest

import quorlen_sensorhost as q


def f32_bits(value):
    return struct.unpack("<I", struct.pack("<f", value))[0]


EXPOSURE_CASES = [
    # name, sensor, keywords, expected fields of the result record
    ("varnik 3.3x", "varnik", dict(gain=3.3, lines=1000),
     dict(analogGainCode=105, digitalGainCode=257, analogRealGain=3.28125, lineCount=1000)),
    ("varnik beyond the ceilings", "varnik", dict(gain=300.0, lines=5),
     dict(analogGainCode=512, digitalGainCode=4096, analogRealGain=16.0)),
    ("teloma mode 1", "teloma", dict(gain=40.0, lines=200000, mode_index=1),
     dict(analogGainCode=1024, digitalGainCode=320, analogRealGain=32.0)),
    ("brisca 2.5x", "brisca", dict(gain=2.5, lines=0),
     dict(analogGainCode=24, digitalGainCode=512, analogRealGain=2.5)),
]


@pytest.mark.parametrize("name,sensor,kwargs,expected", EXPOSURE_CASES,
                         ids=[c[0] for c in EXPOSURE_CASES])
def test_calculate_exposure_gives_the_result_record(lib_dir, name, sensor, kwargs, expected):
    s = q.Session(sensor, lib_dir=lib_dir)
    r = s.calculate_exposure(**kwargs)
    assert r["returned"] == 1
    for key, value in expected.items():
        assert r[key] == value, key
    assert isinstance(r["analogRealGain"], float)
    # Fields the plug-in does not write stay None.
    assert r["analogRealGainB"] is None


def test_bits_are_given_where_asked(varnik):
    r = varnik.calculate_exposure(gain=3.3, bits=True)
    assert r["analogRealGainBits"] == 0x40520000
    assert r["ispDigitalGainBits"] == f32_bits(r["ispDigitalGain"])
    assert "analogRealGainBits" not in varnik.calculate_exposure(gain=3.3)


def test_every_table_function_answers_with_its_record(varnik):
    settings = varnik.fill_exposure_settings(gain=3.3, lines=1000)
    assert settings["returned"] == 1
    assert [e["data"] for e in settings["list"]["entries"]] == [1200, 1000, 105, 257]

    wb = varnik.fill_auto_white_balance_settings(1.5, 1.0, 0.3515625)
    assert wb["list"]["count"] == 3
    assert [e["data"] for e in wb["list"]["entries"]][:2] == [384, 256]

    assert isinstance(varnik.get_sensitivity(89.09), int)
    assert varnik.fill_tc_ratio_settings(15500)["returned"] == 1
    assert varnik.mode_switching_settings(2)["returned"] == 1


def test_sensor_mode_is_switched_at_the_start(lib_dir):
    s = q.Session("varnik", lib_dir=lib_dir, sensor_mode=2)
    # Switching again to the mode the session is in writes no list.
    assert s.mode_switching_settings(2)["returned"] != 1


ERROR_CASES = [
    ("unknown sensor", lambda lib: q.Session("nosuch", lib_dir=lib), "nosuch"),
    ("missing library directory", lambda lib: q.Session("varnik", lib_dir="/nonexistent/dir"),
     "varnik"),
    ("mode beyond a byte", lambda lib: q.Session("varnik", lib_dir=lib, sensor_mode=300),
     "sensor_mode: 300 is out of range (0 to 255)"),
    ("footer cut short", lambda lib: q.Session("varnik", lib_dir=lib).stats_parse(b"\0" * 300),
     "truncated footer: the header needs"),
    ("missing dump directory",
     lambda lib: q.decode_footers(["/nonexistent/camera"], lib_dir=lib),
     "/nonexistent/camera: no such file or directory"),
]


@pytest.mark.parametrize("name,call,says", ERROR_CASES, ids=[c[0] for c in ERROR_CASES])
def test_errors_are_exceptions_with_the_message(lib_dir, name, call, says):
    with pytest.raises(q.Error) as error:
        call(lib_dir)
    message = str(error.value)
    assert says in message
    assert "\n" not in message


def test_stats_parse_gives_the_record_and_the_buffers(varnik, demo_dumps):
    footer = (demo_dumps / "footer_full_0200_3HDR.bin").read_bytes()
    varnik.mode_switching_settings(2)
    r = varnik.stats_parse(footer)
    assert r["record"]["thumbSampleCount"] == 3072
    assert r["thumb_table"].dtype == "uint16" and r["thumb_table"].shape == (3072,)
    assert r["planes"].shape == (4, 48, 64)
    assert (r["thumb_table"] == r["planes"][3].ravel()).all()
    assert [p.dtype for p in r["primary"]] == ["uint8"] * 3
    assert len(r["primary"][0]) == r["header"]["primary"]["areaBytes"]
    assert r["secondary"].size == r["header"]["secondary"]["areaBytes"]


def test_sweep_is_calculate_exposure_over_log_spaced_gains(varnik):
    sweep = varnik.sweep(1.0, 300.0, steps=12)
    assert sweep.dtype.names == ("gain", "analogCode", "analog", "digitalCode", "digital",
                                 "residual")
    assert len(sweep) == 12 and sweep["gain"][0] == 1.0
    for row in sweep[[0, 5, 11]]:
        r = varnik.calculate_exposure(gain=float(row["gain"]))
        assert (row["analogCode"], row["digitalCode"]) == (r["analogGainCode"],
                                                           r["digitalGainCode"])
        assert row["analog"] == numpy.float32(r["analogRealGain"])
    with pytest.raises(q.Error):
        varnik.sweep(2.0, 1.0)
