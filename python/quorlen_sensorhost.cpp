// SPDX-License-Identifier: Apache-2.0
// quorlen_sensorhost: sensorhost's sessions from Python. A Session loads one plug-in (natively, or
// an ARM build through its runner under qemu) and calls its table functions through the same
// request layer as the command line: the same rules, defaults, warnings and register names.
// Records come back as dicts with the command line's JSON keys, buffers and tables as NumPy
// arrays, failures as quorlen_sensorhost.Error (ArgumentError naming the argument).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <memory>

#include "host/capture/capture_session.h"
#include "host/catalog/catalog.h"
#include "host/footer/footer_check.h"
#include "host/io/host_error.h"
#include "host/io/version.h"
#include "host/plugin/gain_sweep.h"
#include "host/trace/provenance.h"
#include "host/trace/scenario.h"
#include "host/trace/trace.h"
#include "host/trace/trace_arrays.h"
#include "python_errors.h"
#include "python_session.h"
#include "python_simulate.h"
#include "python_values.h"

namespace sensorhost::python {

namespace {

// With no base object given, py::array_t copies the elements, so the array stays valid after the
// caller's local buffers are gone. A size of 0 gives an empty array.
template <typename T>
py::array_t<T> arrayOf(const T* data, size_t size) {
    return py::array_t<T>(static_cast<py::ssize_t>(size), data);
}

// The part of an answer a table-function method returns, with the answer's warnings; the whole
// answer (as `sensorhost --json` prints it) with full=True.
py::object answerPart(const CallAnswer& a, Json part, bool bits, bool full) {
    // The full answer is converted as it stands; part is then not used, and the warnings are not
    // added a second time.
    if (full) {
        return toPython(a.json, bits);
    }
    // part is this function's own copy, so the record it was taken from stays unchanged. It has to
    // be a JSON object: indexing a number or an array with a string key throws.
    part["warnings"] = a.warnings;
    return toPython(part, bits);
}

// Pairs each Python value with the argument specification it belongs to. All sixteen parameters
// have the same type, so two swapped ones would still compile and send a value under the other's
// name; keep the order the same here and in exposureMethod's call.
PyArgs exposureArgs(const py::object& gain, const py::object& gainB, const py::object& gainC,
                    const py::object& ratioB, const py::object& ratioC, const py::object& lines,
                    const py::object& linesB, const py::object& linesC, const py::object& modeIndex,
                    const py::object& frameLength, const py::object& hdr,
                    const py::object& registerMap, const py::object& snapLines,
                    const py::object& snapLinesC, const py::object& requestedFrameLength,
                    const py::object& frameLengthMode) {
    // Values left at None are listed too, so the list always has the same sixteen entries. The
    // module's calculate_exposure builds the same list in a loop, and an argument added here has
    // to be added there as well.
    return {{&arg::kGain, gain},
            {&arg::kGainB, gainB},
            {&arg::kGainC, gainC},
            {&arg::kRatioB, ratioB},
            {&arg::kRatioC, ratioC},
            {&arg::kLines, lines},
            {&arg::kLinesB, linesB},
            {&arg::kLinesC, linesC},
            {&arg::kModeIndex, modeIndex},
            {&arg::kFrameLength, frameLength},
            {&arg::kHdr, hdr},
            {&arg::kRegisterMap, registerMap},
            {&arg::kSnapLines, snapLines},
            {&arg::kSnapLinesC, snapLinesC},
            {&arg::kRequestedFrameLength, requestedFrameLength},
            {&arg::kFrameLengthMode, frameLengthMode}};
}

// CalculateExposure's and FillExposureSettings' methods share their arguments.
template <typename Part>
auto exposureMethod(Part part) {
    // part is captured by value because the bound method outlives this call. pybind11 matches the
    // parameters by position with the py::arg list in defExposureMethod, so both must keep the
    // same order.
    return [part](PySession& s, const py::object& gain, const py::object& gainB,
                  const py::object& gainC, const py::object& ratioB, const py::object& ratioC,
                  const py::object& lines, const py::object& linesB, const py::object& linesC,
                  const py::object& modeIndex, const py::object& frameLength, const py::object& hdr,
                  const py::object& registerMap, const py::object& snapLines,
                  const py::object& snapLinesC, const py::object& requestedFrameLength,
                  const py::object& frameLengthMode, bool bits, bool full) {
        // Both exposure methods make this same request, whichever part they return; asking for the
        // settings still runs the whole exposure answer.
        const CallAnswer a =
                s.call(exposureAnswer,
                       exposureArgs(gain, gainB, gainC, ratioB, ratioC, lines, linesB, linesC,
                                    modeIndex, frameLength, hdr, registerMap, snapLines, snapLinesC,
                                    requestedFrameLength, frameLengthMode));
        return answerPart(a, part(a.record), bits, full);
    };
}

// Puts the call's return value beside the result's own fields, in a copy, so that Python gets one
// flat dict. The record must hold these keys: indexing a const JSON value with a missing key is
// undefined, not an error.
Json calculatePart(const Json& record) {
    Json out = record["out"]["calculate"]["result"];
    out["returned"] = record["out"]["calculate"]["returned"];
    return out;
}

// The settings record already carries its own 'returned', so it is passed on whole. As in
// calculatePart, the keys must be present.
Json settingsPart(const Json& record) {
    return record["out"]["settings"];
}

// The raw bytes of the footer, without any text decoding. A str or a list offers no buffer and is
// refused by name before anything is read.
std::string footerBytes(const py::object& footer) {
    if (py::isinstance<py::bytes>(footer)) {
        return footer.cast<std::string>();
    }
    if (!PyObject_CheckBuffer(footer.ptr())) {
        throw ArgumentError(
                "footer",
                "expected bytes (or any buffer: bytearray, memoryview, a "
                "uint8 array), got " +
                        py::str(py::type::handle_of(footer).attr("__name__")).cast<std::string>());
    }
    // tobytes copies the elements in C order even when the view has gaps: a uint8 array sliced
    // with [::2] gives just the selected bytes, closed up. Wider elements give their bytes as they
    // lie in memory.
    return py::module_::import("builtins")
            .attr("memoryview")(footer)
            .attr("tobytes")()
            .cast<std::string>();
}

// Runs the plug-in's parser over one footer and joins its outputs with what the host reads from
// the same bytes: the header and the thumbnail planes come from describeFooter and
// footerThumbPlanes, not from the plug-in.
py::dict statsParse(PySession& s, const py::object& footer, const py::object& statsType,
                    const py::object& statsSubType) {
    // The two type arguments are parsed before the footer is touched, so a bad one is reported
    // ahead of a wrong footer object and before the plug-in is called.
    const StatsParseRequest request = parseStatsParse(
            callArgsOf({{&arg::kStatsType, statsType}, {&arg::kStatsSubType, statsSubType}}));
    FooterInput in;
    const std::string bytes = footerBytes(footer);
    in.bytes.assign(bytes.begin(), bytes.end());
    in.source = "footer";
    in.statsType = request.statsType;
    in.statsSubType = request.statsSubType;
    StatsParseBuffers buffers;
    const Json r = callStatsParse(s.plugin(), in, &buffers);
    // Each buffer as long as the footer's area for it; the plug-in writes no further.
    const Json header = describeFooter(in.bytes.data(), in.bytes.size());
    // The smaller of the two sizes is taken so that the copy never runs past the buffer: a
    // 4096-byte buffer with an area of 3072 gives 3072 bytes, with an area of 8000 it gives 4096.
    // A section that is not present gives an empty array, and its areaBytes is not looked at.
    auto area = [&](const char* section, size_t size) -> size_t {
        return header[section]["present"].get<bool>()
                       ? std::min(size, header[section]["areaBytes"].get<size_t>())
                       : 0;
    };
    py::dict out;
    out["record"] = toPython(r["out"]["record"], false);
    out["header"] = toPython(header, false);
    py::list primary;
    for (const auto& p : buffers.primary) {
        // The limit applies to each primary buffer separately; it is not a total shared among
        // them.
        primary.append(arrayOf(p.data(), area("primary", p.size())));
    }
    out["primary"] = primary;
    out["secondary"] =
            arrayOf(buffers.secondary.data(), area("secondary", buffers.secondary.size()));
    // The thumbnail table is handed over at its full length, since it is not cut to an area of the
    // header as the statistics blocks are.
    out["thumb_table"] = arrayOf(buffers.thumbTable.data(), buffers.thumbTable.size());
    const auto planes = footerThumbPlanes(in.bytes.data(), in.bytes.size());
    std::vector<uint16_t> all;
    // The planes are laid end to end because NumPy reshapes one flat run: element [p, r, c] is at
    // p * 3072 + r * 64 + c. The reshape needs exactly 4 * 48 * 64 = 12288 values and raises for
    // any other number.
    for (const auto& p : planes) {
        all.insert(all.end(), p.begin(), p.end());
    }
    out["planes"] = arrayOf(all.data(), all.size()).attr("reshape")(4, 48, 64);
    return out;
}

// Gives a list with at least one path, or throws. A single path is recognised before the container
// test, so a str is never taken apart into its characters.
std::vector<std::string> pathsOf(const py::object& paths) {
    std::vector<std::string> out;
    if (py::isinstance<py::str>(paths) || py::hasattr(paths, "__fspath__")) {
        out.push_back(pathOf(paths, "paths"));
        return out;
    }
    // Only lists and tuples are taken as containers; a set or a generator is refused, as is None.
    if (!py::isinstance<py::list>(paths) && !py::isinstance<py::tuple>(paths)) {
        throw ArgumentError("paths", "expected a path or a list of paths");
    }
    for (auto p : paths) {
        out.push_back(pathOf(p, "paths"));
    }
    if (out.empty()) {
        throw ArgumentError("paths", "an empty list; name one or more dumps or directories");
    }
    return out;
}

// Serves both Session.decode_footers and the module's function of that name, which brings a
// session of its own. The sensor in the options is the session's, so the decoding follows the
// plug-in that is loaded.
py::dict decodeFooters(PySession& s, const py::object& paths, const py::object& sensorMode) {
    CaptureDecodeOptions options;
    options.sensor = s.sensor();
    // -1 is the fallback for a sensor mode that was not given. The mode goes into the decode
    // options only; the mode noted in the session is not changed here.
    options.sensorMode = static_cast<int>(
            callArgsOf({{&arg::kSensorMode, sensorMode}}).integer(arg::kSensorMode, -1));
    const CaptureDecode decode = decodeCaptures(s.session(), pathsOf(paths), options);
    // The arrays and the JSON both come from the one decode, so they describe the same frames. The
    // per-frame JSON is stored as 'table' because 'frames' is the name of the array.
    py::dict out = loadArrays(captureArrays(decode));
    const Json j = captureJson(decode);
    out["anomalies"] = toPython(j["anomalies"], false);
    out["table"] = toPython(j["frames"], false);
    return out;
}

// The scenario file is read in full before the session is used, so an unreadable one fails before
// any call. The arrays are then built from the records collected by the callback, in the order in
// which they arrived.
py::dict replay(PySession& s, const py::object& scenarioPath) {
    const Scenario scenario = Scenario::fromFile(pathOf(scenarioPath, "scenario"));
    TraceWriter trace;
    std::vector<Json> records;
    scenario.run(s.session(), trace, [&](const Json& r) { records.push_back(r); });
    // The session's noted mode is set to -1 after the run, so one noted by an earlier
    // mode_switching_settings is not carried on past the scenario.
    s.setMode(-1);
    return loadArrays(traceArrays(records));
}

// Works in three steps: the gains are computed from the range, the plug-in is called over them,
// and the points are turned from rows into the columns of one structured array.
py::object sweep(PySession& s, const py::object& from, const py::object& to,
                 const py::object& steps, const py::object& modeIndex) {
    const SweepRequest r = parseSweep(callArgsOf({{&arg::kFromGain, from},
                                                  {&arg::kToGain, to},
                                                  {&arg::kSteps, steps},
                                                  {&arg::kModeIndex, modeIndex}}));
    const std::vector<SweepPoint> points =
            runSweep(s.plugin(), sweepGains(r.from, r.to, r.steps), r.modeIndex);
    // The row count is fixed here, and each column below adds one value for each point, so all
    // columns have the table's length. Values pass through double, which holds every 32-bit
    // integer and float exactly.
    NpyTable table(points.size());
    auto column = [&](const char* name, NpyType type, auto field) {
        std::vector<double> values;
        for (const SweepPoint& p : points) {
            values.push_back(static_cast<double>(p.*field));
        }
        table.addNumbers(name, type, values);
    };
    // These calls set the order of the fields in the structured array. Code that reads fields by
    // position depends on it, and the method's doc string lists them in the same order.
    column("gain", NpyType::kF32, &SweepPoint::gain);
    column("analogCode", NpyType::kU32, &SweepPoint::analogCode);
    column("analog", NpyType::kF32, &SweepPoint::analog);
    column("digitalCode", NpyType::kU32, &SweepPoint::digitalCode);
    column("digital", NpyType::kF32, &SweepPoint::digital);
    column("residual", NpyType::kF32, &SweepPoint::residual);
    // loadArrays returns a dict, here with a single entry. The array is taken out with its own
    // reference before the temporary dict goes away.
    return loadArrays({table.array("sweep")})["sweep"];
}

// The signature in the first line is plain text that nothing checks: the defaults it shows, the
// timeout among them, have to be kept in step with the py::arg list in bindSession by hand.
constexpr const char* kSessionDoc =
        R"(Session(sensor, *, lib_dir=None, props=None, sensor_mode=None, device_root=None, qemu=None, runner=None, timeout=600.0)

One plug-in loaded as a camera host loads it (by file name, the entry point, the table), in the
runner that executes its calls: natively, or an ARM build under qemu.

sensor       'varnik', 'teloma', 'brisca', or a library path (str or os.PathLike)
lib_dir      where the libraries are: a search path 'DIR[:DIR...]', a directory, or a list of
             directories; None: the plug-ins installed with this module (or of its build)
props        system properties for the plug-ins, {name: value}
sensor_mode  switch the sensor mode first (ModeSwitchingSettings); 2 is varnik's 3HDR
device_root  the directory below which the plug-ins' device files (dumps) are written
qemu         the command that runs an ARM runner (default: $SENSORHOST_QEMU, else qemu-arm)
runner       a runner tried before the one beside the library
timeout      the longest wait for one call, in seconds (0: no limit); a runner that does not
             answer in time is stopped and CallTimeout raised

A Session is a context manager: `with Session('varnik') as s:` unloads its runners at the end,
as close() does.)";

// Appended to each exposure method's own paragraph. It begins with a line break, and those
// paragraphs end with one, which together make the blank line between them. A new exposure
// argument needs its entry here too.
constexpr const char* kExposureArgsDoc = R"(
gain                    total gain wanted for exposure A (required)
gain_b, gain_c          gains of exposures B and C (B: varnik's 3HDR)
ratio_b, ratio_c        B's or C's gain as a ratio of A's (instead of gain_b, gain_c)
lines                   line count of A
lines_b, lines_c        line counts of B and C (default: lines, when their gain is given)
mode_index              sensorModeIndex of the request
frame_length            frameLengthLines (default: the larger of 1200 and lines + 4)
hdr                     hdrEnabled and hdrExposureMode 1 (default: on when B's or C's gain is given)
register_map            a register map: a JSON file's path, or the map as a dict
snap_lines, snap_lines_c, requested_frame_length, frame_length_mode
                        host fields of the settings request (only for a sensor that reads them)
bits                    also give each float field "x" as "xBits", its 32 bits
full                    the whole answer, as `sensorhost --json exposure` prints it

The same rules as the command line's `exposure`: an exposure the sensor does not program, a
field it does not read, or 3HDR without B and C raise ArgumentError naming the argument.
'warnings' lists what a device would get wrong ({'code', 'message', 'register'}).)";

// CalculateExposure's and FillExposureSettings' methods: the same arguments, each its own part of
// the answer and its own first paragraph.
template <typename Part>
void defExposureMethod(py::class_<PySession>& session, const char* name, Part part,
                       const char* doc) {
    // gain defaults to None although it is required, so leaving it out reaches the argument layer
    // instead of stopping at pybind11's TypeError. Arguments after gain are keyword-only. The
    // joined doc string is a temporary, which is enough because pybind11 copies the text during
    // def.
    session.def(name, exposureMethod(part), py::arg("gain") = py::none(), py::kw_only(),
                py::arg("gain_b") = py::none(), py::arg("gain_c") = py::none(),
                py::arg("ratio_b") = py::none(), py::arg("ratio_c") = py::none(),
                py::arg("lines") = 1000, py::arg("lines_b") = py::none(),
                py::arg("lines_c") = py::none(), py::arg("mode_index") = 0,
                py::arg("frame_length") = py::none(), py::arg("hdr") = py::none(),
                py::arg("register_map") = py::none(), py::arg("snap_lines") = py::none(),
                py::arg("snap_lines_c") = py::none(),
                py::arg("requested_frame_length") = py::none(),
                py::arg("frame_length_mode") = py::none(), py::arg("bits") = false,
                py::arg("full") = false, (std::string(doc) + kExposureArgsDoc).c_str());
}

// The table functions, one method each.
void bindTableCalls(py::class_<PySession>& session) {
    // The two methods differ in the part function and the opening paragraph alone; arguments,
    // checks and plug-in calls are shared.
    defExposureMethod(session, "calculate_exposure", calculatePart,
                      "CalculateExposure, then FillExposureSettings with its codes, as "
                      "`sensorhost exposure` makes them.\n\nReturns the result record's fields "
                      "(camelCase, as the command line's JSON), 'returned' and 'warnings'.\n");
    defExposureMethod(session, "fill_exposure_settings", settingsPart,
                      "CalculateExposure, then FillExposureSettings with its codes.\n\nReturns "
                      "the settings call: 'request', 'returned', 'requestWrittenBack', "
                      "'mapTouched', 'list' (each entry with its register's name) and "
                      "'warnings'.\n");
    session.def(
            "fill_auto_white_balance_settings",
            [](PySession& s, const py::object& g0, const py::object& g1, const py::object& g2,
               bool bits, bool full) {
                // The three gains have no defaults, so a missing one is a TypeError from pybind11,
                // while a value of the wrong kind gets as far as the argument layer.
                const CallAnswer a =
                        s.call(whiteBalanceAnswer,
                               {{&arg::kGain0, g0}, {&arg::kGain1, g1}, {&arg::kGain2, g2}});
                return answerPart(a, a.record["out"], bits, full);
            },
            py::arg("gain0"), py::arg("gain1"), py::arg("gain2"), py::kw_only(),
            py::arg("bits") = false, py::arg("full") = false,
            "FillAutoWhiteBalanceSettings with three channel gains, as `sensorhost wb`.\n\n"
            "Returns 'returned', 'list' (named registers) and 'warnings'; full=True the whole "
            "answer.");
    session.def(
            "get_sensitivity",
            [](PySession& s, const py::object& value, const py::object& isoOverride,
               bool full) -> py::object {
                const CallAnswer a = s.call(sensitivityAnswer, {{&arg::kValue, value},
                                                                {&arg::kIsoOverride, isoOverride}});
                // Without full the result is a bare int, which has no room for warnings; a caller
                // who needs them must ask for full=True. answerPart cannot be used here, since it
                // would try to add a 'warnings' key to a number.
                return full ? toPython(a.json, false) : toPython(a.record["out"]["iso"], false);
            },
            py::arg("value"), py::arg("iso_override") = -1, py::kw_only(), py::arg("full") = false,
            "GetSensitivity: a sensitivity snapped to the ISO series, as `sensorhost iso`.\n\n"
            "iso_override: -1 snaps, -2 truncates, another value is reported as it is. Returns "
            "the ISO as an int; full=True the whole answer.");
    session.def(
            "fill_tc_ratio_settings",
            [](PySession& s, const py::object& ratio, const py::object& level,
               const py::object& params, bool full) {
                // This method has no bits argument, so answerPart is called with false. The
                // default for params is a tuple, which cannot be altered, so sharing it between
                // calls does no harm.
                const CallAnswer a = s.call(
                        toneCurveAnswer,
                        {{&arg::kRatio, ratio}, {&arg::kLevel, level}, {&arg::kParams, params}});
                return answerPart(a, a.record["out"], false, full);
            },
            py::arg("ratio"), py::arg("level") = 0, py::arg("params") = py::make_tuple(0, 0, 0),
            py::kw_only(), py::arg("full") = false,
            "FillTcRatioSettings, as `sensorhost tone-curve`: ratio in 1/10000 (15500 is 1.55), "
            "level in 1/10, params (tcParam0, tcParam1, tcParam2).\n\nReturns 'returned', "
            "'list' and 'warnings'; full=True the whole answer.");
    session.def(
            "mode_switching_settings",
            [](PySession& s, const py::object& mode, bool bits, bool full) {
                const CallAnswer a = s.call(modeAnswer, {{&arg::kMode, mode}});
                // Noted only after the call has returned, so a call that throws leaves the earlier
                // mode in place. The number is read from the record, which holds the mode as
                // parsed, not from the Python object.
                s.setMode(a.record["in"]["mode"].get<int>());
                return answerPart(a, a.record["out"], bits, full);
            },
            py::arg("mode"), py::kw_only(), py::arg("bits") = false, py::arg("full") = false,
            "ModeSwitchingSettings: switch the sensor mode (2 is varnik's 3HDR), as "
            "`sensorhost mode`.\n\nReturns 'returned', 'list' and 'warnings'; full=True the "
            "whole answer.");
}

// The calls over files and runs: StatsParse, capture sessions, scenarios, sweeps.
void bindRunCalls(py::class_<PySession>& session) {
    // A free function can be bound as a method because its first parameter is the session, which
    // pybind11 fills with self. The same holds for the other three functions bound here.
    session.def("stats_parse", statsParse, py::arg("footer"), py::arg("stats_type") = 2,
                py::arg("stats_sub_type") = 15,
                "StatsParse of one footer (bytes or any buffer).\n\nReturns 'record', 'header' "
                "(the footer's areas), 'primary' (three uint8 arrays), 'secondary', "
                "'thumb_table' (3072 uint16) and 'planes' (4 x 48 x 64 uint16).");
    session.def("decode_footers", decodeFooters, py::arg("paths"), py::kw_only(),
                py::arg("sensor_mode") = py::none(),
                "A capture session's dumps (files and directories), as `sensorhost footer "
                "decode`: the per-frame table 'frames', 'planes' (frames x 4 x 48 x 64), the "
                "statistics blocks, 'table' and 'anomalies'.");
    session.def("replay", replay, py::arg("scenario"),
                "A scenario (a JSON file's path) through this session: the trace's arrays, as "
                "`sensorhost replay --npz` writes them.");
    // The keywords are from_gain and to_gain because from is a reserved word in Python and could
    // not be used as a keyword argument.
    session.def("sweep", sweep, py::arg("from_gain"), py::arg("to_gain"), py::arg("steps") = 40,
                py::arg("mode_index") = 0,
                "CalculateExposure over log-spaced requested gains, as `sensorhost sweep`: a "
                "structured array of gain, analogCode, analog, digitalCode, digital, residual.");
}

// Registers the class first and then passes the same class_ object to the helpers, which add their
// methods to it. The constructor's types and the py::arg list run in parallel, sensor first and
// timeout last.
void bindSession(py::module_& m) {
    py::class_<PySession> session(m, "Session", kSessionDoc);
    // Everything after sensor is keyword-only, so options can be added or reordered without
    // breaking Python callers. The timeout is a plain double, so pybind11 itself rejects None or a
    // str for it.
    session.def(py::init<const py::object&, const py::object&, const py::object&, const py::object&,
                         const py::object&, const py::object&, const py::object&, double>(),
                py::arg("sensor"), py::kw_only(), py::arg("lib_dir") = py::none(),
                py::arg("props") = py::none(), py::arg("sensor_mode") = py::none(),
                py::arg("device_root") = py::none(), py::arg("qemu") = py::none(),
                py::arg("runner") = py::none(), py::arg("timeout") = kDefaultCallTimeout)
            .def_property_readonly("sensor", &PySession::sensor, "the sensor's name")
            .def_property_readonly(
                    "library", [](PySession& s) { return s.plugin().path(); },
                    "the library file loaded")
            .def_property("timeout", &PySession::timeout, &PySession::setTimeout,
                          "the longest wait for one call, in seconds (0: no limit)")
            .def_property_readonly("closed", &PySession::closed,
                                   "whether close() has unloaded the runners")
            .def("close", &PySession::close,
                 "Unload the plug-ins and end their runners; later calls raise Error.")
            .def(
                    "__enter__", [](PySession& s) -> PySession& { return s; },
                    py::return_value_policy::reference)
            .def("__exit__",
                 [](PySession& s, const py::object&, const py::object&, const py::object&) {
                     // Runs when the with block ends normally and when it ends with an exception,
                     // so the runners are unloaded either way.
                     s.close();
                     // False tells Python not to swallow an exception raised inside the with
                     // block; true would hide it from the caller.
                     return false;
                 })
            .def("set_property", &PySession::setProperty, py::arg("key"), py::arg("value"),
                 "Set a system property for the plug-ins (property_set in every runner).");
    // The session's methods are split by kind over three helpers; the last one is defined in the
    // simulate binding's own source.
    bindTableCalls(session);
    bindRunCalls(session);
    bindSimulate(session);
}

}  // namespace

// Runs once, when Python first imports the module. Importing NumPy does not by itself make
// pybind11 fetch NumPy's C interface; creating the empty array below does, which is why both lines
// are needed.
PYBIND11_MODULE(quorlen_sensorhost, m) {
    m.doc() = R"(sensorhost's sessions over the quorlen sensor plug-ins.

A Session loads one plug-in and calls its table functions through the same request layer as the
`sensorhost` command line: the same argument rules, defaults, warnings and register names. Records
are dicts with the command line's JSON keys; buffers and tables are NumPy arrays; failures raise
quorlen_sensorhost.Error (ArgumentError naming the argument, RunnerError, CallTimeout).

    import quorlen_sensorhost as q
    with q.Session('varnik') as s:
        r = s.calculate_exposure(gain=3.3)
        print(r['analogGainCode'], r['warnings']))";
    m.attr("__version__") = sensorhostVersion();
    registerErrors(m);
    // NumPy is set up once, here, under the import lock: set up on first use instead, two threads
    // making that first call would deadlock (the set-up holds a lock while NumPy's import lets
    // the other thread run).
    py::module_::import("numpy");
    (void)py::array_t<uint8_t>(0);
    bindSession(m);
    m.def(
            "decode_footers",
            [](const py::object& paths, const py::object& libDir, const py::object& sensorMode) {
                // The caller names no sensor: footerSensor decides which plug-in is loaded.
                // sensor_mode is not given to the session, whose own mode argument stays None, but
                // to the decoding below.
                PySession s(py::str(footerSensor().name()), libDir, py::none(), py::none(),
                            py::none(), py::none(), py::none(), kDefaultCallTimeout);
                // The result is made of Python objects with their own data, so it stays valid when
                // the temporary session is destroyed on return.
                return decodeFooters(s, paths, sensorMode);
            },
            py::arg("paths"), py::kw_only(), py::arg("lib_dir") = py::none(),
            py::arg("sensor_mode") = py::none(),
            "A capture session's dumps (files and directories) as the per-frame table "
            "'frames', 'planes' (frames x 4 x 48 x 64), the statistics blocks, 'table' and "
            "'anomalies'.");
    bindModuleSimulate(m);
    m.def(
            "calculate_exposure",
            [](const py::object& gain, const py::object& sensor, const py::object& libDir,
               const py::kwargs& kw) {
                // The arguments are checked before any library is loaded, as the command line
                // checks its options first.
                py::dict all(kw);
                // gain is put in with the other keywords so that the loop below treats all sixteen
                // arguments alike. If it was left out, it goes in as None.
                all["gain"] = gain;
                PyArgs args;
                // The same arguments in the same order as in exposureArgs. One that is missing
                // from this list would be refused below as unknown, even though the Session method
                // takes it.
                for (const ArgSpec* param :
                     {&arg::kGain, &arg::kGainB, &arg::kGainC, &arg::kRatioB, &arg::kRatioC,
                      &arg::kLines, &arg::kLinesB, &arg::kLinesC, &arg::kModeIndex,
                      &arg::kFrameLength, &arg::kHdr, &arg::kRegisterMap, &arg::kSnapLines,
                      &arg::kSnapLinesC, &arg::kRequestedFrameLength, &arg::kFrameLengthMode}) {
                    // A keyword that was left out is passed as None, just as if the caller had
                    // written None. args holds its own reference to the value, so removing the
                    // dict entry next does not invalidate it.
                    args.emplace_back(param, all.contains(param->name)
                                                     ? py::object(all[param->name])
                                                     : py::object(py::none()));
                    if (all.contains(param->name)) {
                        // Taking out each known name leaves just the unknown ones for the check
                        // that follows. The contains test comes first because deleting a missing
                        // key would set a Python error.
                        PyDict_DelItemString(all.ptr(), param->name);
                    }
                }
                // The body always throws, so the loop reports the first leftover and an empty dict
                // passes straight through. A call with gain=3.3 and iso=1 has gain removed above
                // and fails here naming iso.
                for (auto item : all) {
                    throw ArgumentError(py::str(item.first).cast<std::string>(),
                                        "not an argument of calculate_exposure");
                }
                // Called only for the ArgumentError it may raise; the parsed request is dropped,
                // and s.call is given the same args once the session exists.
                parseExposure(callArgsOf(args));
                // Checked after the exposure arguments, so a bad gain is reported before a missing
                // sensor. The names come from sensorNames, so the message follows the list of
                // known sensors without being edited.
                if (sensor.is_none()) {
                    std::vector<std::string> quoted;
                    for (const std::string& name : sensorNames()) {
                        quoted.push_back("'" + name + "'");
                    }
                    throw ArgumentError("sensor", "required: " + namesText(quoted, ", ") +
                                                          " or a library path");
                }
                // The session lives for this one call and is destroyed on return, so every call
                // loads the plug-in again. For repeated exposures a Session kept open avoids that
                // cost.
                PySession s(sensor, libDir, py::none(), py::none(), py::none(), py::none(),
                            py::none(), kDefaultCallTimeout);
                const CallAnswer a = s.call(exposureAnswer, args);
                // Uses the same selection as Session.calculate_exposure. The answer is turned into
                // Python objects here, while the session still exists.
                return answerPart(a, calculatePart(a.record), false, false);
            },
            py::arg("gain") = py::none(), py::kw_only(), py::arg("sensor") = py::none(),
            py::arg("lib_dir") = py::none(),
            "Session(sensor, lib_dir=lib_dir).calculate_exposure(gain, **keywords) in one call; "
            "the keywords are Session.calculate_exposure's.");
}

}  // namespace sensorhost::python
