# SPDX-License-Identifier: Apache-2.0
# Type stubs of quorlen_sensorhost: sensorhost's sessions over the quorlen sensor plug-ins.
import os
from typing import Any, Mapping, Optional, Sequence, Union

import numpy

__version__: str

StrPath = Union[str, os.PathLike[str]]
LibDir = Union[StrPath, Sequence[StrPath], None]
Record = dict[str, Any]

class Error(RuntimeError):
    argument: Optional[str]

class ArgumentError(Error, ValueError, TypeError):
    argument: str

class RunnerError(Error): ...

class CallTimeout(RunnerError, TimeoutError): ...

class Session:
    def __init__(self, sensor: StrPath, *, lib_dir: LibDir = None,
                 props: Optional[Mapping[str, Any]] = None, sensor_mode: Optional[int] = None,
                 device_root: Optional[StrPath] = None, qemu: Optional[str] = None,
                 runner: Optional[StrPath] = None, timeout: float = 600.0) -> None: ...
    @property
    def sensor(self) -> str: ...
    @property
    def library(self) -> str: ...
    @property
    def timeout(self) -> float: ...
    @timeout.setter
    def timeout(self, seconds: float) -> None: ...
    @property
    def closed(self) -> bool: ...
    def close(self) -> None: ...
    def __enter__(self) -> "Session": ...
    def __exit__(self, *exc: Any) -> bool: ...
    def set_property(self, key: str, value: Any) -> None: ...
    def calculate_exposure(self, gain: float, *, gain_b: Optional[float] = None,
                           gain_c: Optional[float] = None, ratio_b: Optional[float] = None,
                           ratio_c: Optional[float] = None, lines: int = 1000,
                           lines_b: Optional[int] = None, lines_c: Optional[int] = None,
                           mode_index: int = 0, frame_length: Optional[int] = None,
                           hdr: Optional[bool] = None,
                           register_map: Union[StrPath, Mapping[str, Any], None] = None,
                           snap_lines: Optional[int] = None, snap_lines_c: Optional[int] = None,
                           requested_frame_length: Optional[int] = None,
                           frame_length_mode: Optional[int] = None, bits: bool = False,
                           full: bool = False) -> Record: ...
    def fill_exposure_settings(self, gain: float, *, gain_b: Optional[float] = None,
                               gain_c: Optional[float] = None, ratio_b: Optional[float] = None,
                               ratio_c: Optional[float] = None, lines: int = 1000,
                               lines_b: Optional[int] = None, lines_c: Optional[int] = None,
                               mode_index: int = 0, frame_length: Optional[int] = None,
                               hdr: Optional[bool] = None,
                               register_map: Union[StrPath, Mapping[str, Any], None] = None,
                               snap_lines: Optional[int] = None,
                               snap_lines_c: Optional[int] = None,
                               requested_frame_length: Optional[int] = None,
                               frame_length_mode: Optional[int] = None, bits: bool = False,
                               full: bool = False) -> Record: ...
    def fill_auto_white_balance_settings(self, gain0: float, gain1: float, gain2: float, *,
                                         bits: bool = False, full: bool = False) -> Record: ...
    def get_sensitivity(self, value: float, iso_override: int = -1, *,
                        full: bool = False) -> Union[int, Record]: ...
    def fill_tc_ratio_settings(self, ratio: int, level: int = 0,
                               params: Sequence[int] = (0, 0, 0), *,
                               full: bool = False) -> Record: ...
    def mode_switching_settings(self, mode: int, *, bits: bool = False,
                                full: bool = False) -> Record: ...
    def stats_parse(self, footer: Union[bytes, bytearray, memoryview, numpy.ndarray],
                    stats_type: int = 2, stats_sub_type: int = 15) -> Record: ...
    def decode_footers(self, paths: Union[StrPath, Sequence[StrPath]], *,
                       sensor_mode: Optional[int] = None) -> Record: ...
    def replay(self, scenario: StrPath) -> dict[str, numpy.ndarray]: ...
    def sweep(self, from_gain: float, to_gain: float, steps: int = 40,
              mode_index: int = 0) -> numpy.ndarray: ...
    def simulate(self, *, frames: Optional[int] = None, seed: Optional[int] = None,
                 seeds: Optional[str] = None, jobs: Optional[int] = None,
                 scene: Optional[StrPath] = None, scene_steps: Union[str, Sequence[Any], None] = None,
                 flicker: Optional[str] = None, cct: Optional[float] = None,
                 sensor_model: Optional[StrPath] = None,
                 target: Optional[float] = None, max_step: Optional[float] = None,
                 damping: Optional[float] = None, deadband: Optional[float] = None,
                 max_frame_time: Optional[float] = None, max_gain: Optional[float] = None,
                 percentile: Optional[float] = None,
                 antibanding: Union[str, int, None] = None, mode_steps: Optional[str] = None,
                 ratio_b: Optional[float] = None, ratio_c: Optional[float] = None,
                 white_balance: Optional[bool] = None, register_map: Optional[StrPath] = None,
                 faults: Union[str, Sequence[str], None] = None) -> Record: ...

def calculate_exposure(gain: float, *, sensor: StrPath, lib_dir: LibDir = None,
                       **keywords: Any) -> Record: ...
def decode_footers(paths: Union[StrPath, Sequence[StrPath]], *, lib_dir: LibDir = None,
                   sensor_mode: Optional[int] = None) -> Record: ...
def simulate(sensor: StrPath, *, lib_dir: LibDir = None,
             props: Optional[Mapping[str, Any]] = None, device_root: Optional[StrPath] = None,
             qemu: Optional[str] = None, frames: Optional[int] = None, seed: Optional[int] = None,
             seeds: Optional[str] = None, jobs: Optional[int] = None,
             scene: Optional[StrPath] = None, scene_steps: Union[str, Sequence[Any], None] = None,
             flicker: Optional[str] = None, cct: Optional[float] = None,
             sensor_model: Optional[StrPath] = None,
             target: Optional[float] = None, max_step: Optional[float] = None,
             damping: Optional[float] = None, deadband: Optional[float] = None,
             max_frame_time: Optional[float] = None, max_gain: Optional[float] = None,
             percentile: Optional[float] = None,
             antibanding: Union[str, int, None] = None, mode_steps: Optional[str] = None,
             ratio_b: Optional[float] = None, ratio_c: Optional[float] = None,
             white_balance: Optional[bool] = None, register_map: Optional[StrPath] = None,
             faults: Union[str, Sequence[str], None] = None) -> Record: ...
