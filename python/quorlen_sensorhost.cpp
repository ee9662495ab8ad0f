// SPDX-License-Identifier: Apache-2.0
// quorlen_sensorhost: sensorhost's sessions from Python. A Session loads one plug-in (natively, or
// an ARM build through its runner under qemu) and calls its table functions; records come back
// as dicts, buffers and tables as NumPy arrays, failures as quorlen_sensorhost.Error carrying
// sensorhost's one-line message.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <optional>

#include "host/capture/capture_session.h"
#include "host/footer/footer_check.h"
#include "host/io/host_error.h"
#include "host/plugin/calls.h"
#include "host/plugin/gain_sweep.h"
#include "host/plugin/session.h"
#include "host/trace/provenance.h"
#include "host/trace/scenario.h"
#include "host/trace/trace.h"
#include "host/trace/trace_arrays.h"
#include "python_values.h"
#include "sim/arrays.h"
#include "sim/output.h"
#include "sim/settings.h"

namespace sensorhost::python {

namespace {

std::vector<std::string> libDirsOf(const py::object& libDir) {
    if (libDir.is_none()) {
        return {defaultLibDir()};
    }
    if (py::isinstance<py::str>(libDir)) {
        return splitSearchPath(libDir.cast<std::string>());
    }
    return libDir.cast<std::vector<std::string>>();
}

// simulate()'s keywords, by the command line's option names with '_' for '-'.
sim::SimSettings simSettings(const std::string& sensor, const py::kwargs& kw) {
    sim::SimSettings s;
    s.sensor = sensor;
    for (auto item : kw) {
        const std::string key = py::str(item.first).cast<std::string>();
        const py::handle v = item.second;
        auto text = [&](std::string& field) {
            // Steps may also come as a list of dicts, as the command line takes them in JSON.
            field = py::isinstance<py::str>(v) ? v.cast<std::string>() : fromPython(v).dump();
        };
        if (key == "frames") {
            s.frames = v.cast<uint32_t>();
        } else if (key == "seed") {
            s.seed = v.cast<uint32_t>();
        } else if (key == "scene") {
            s.scene = v.cast<std::string>();
        } else if (key == "scene_steps") {
            text(s.sceneSteps);
        } else if (key == "flicker") {
            s.flicker = v.cast<std::string>();
        } else if (key == "sensor_model") {
            s.modelPath = v.cast<std::string>();
        } else if (key == "target") {
            s.target = v.cast<double>();
        } else if (key == "max_step") {
            s.maxStep = v.cast<double>();
        } else if (key == "damping") {
            s.damping = v.cast<double>();
        } else if (key == "deadband") {
            s.deadband = v.cast<double>();
        } else if (key == "max_frame_time") {
            s.maxFrameTime = v.cast<double>();
        } else if (key == "max_gain") {
            s.maxGain = v.cast<double>();
        } else if (key == "percentile") {
            s.percentile = v.cast<double>();
        } else if (key == "antibanding") {
            s.antibanding = v.cast<std::string>();
        } else if (key == "mode_steps") {
            s.modeSteps = v.cast<std::string>();
        } else if (key == "ratio_b") {
            s.ratioB = v.cast<double>();
        } else if (key == "ratio_c") {
            s.ratioC = v.cast<double>();
        } else if (key == "white_balance") {
            s.whiteBalance = v.cast<bool>();
        } else if (key == "register_map") {
            s.mapPath = v.cast<std::string>();
        } else if (key == "faults") {
            if (py::isinstance<py::str>(v)) {
                s.faults = {v.cast<std::string>()};
            } else {
                s.faults = v.cast<std::vector<std::string>>();
            }
        } else {
            throw py::type_error("simulate() got an unexpected keyword argument '" + key + "'");
        }
    }
    return s;
}

constexpr const char* kSimulateDoc =
        "the plug-in in closed loop with a modelled sensor and the reference auto-exposure, as "
        "`sensorhost simulate` runs it; keywords frames, seed, scene, scene_steps, flicker, "
        "sensor_model, target, max_step, damping, deadband, max_frame_time, max_gain, "
        "percentile, antibanding, mode_steps, ratio_b, ratio_c, white_balance, register_map, "
        "faults. "
        "Returns {'frames': the per-frame structured array, 'applied': the register writes "
        "that reached the sensor, 'phases': a row per phase, 'summary': the summary as a dict}";

template <typename T>
py::array_t<T> arrayOf(const T* data, size_t size) {
    return py::array_t<T>(static_cast<py::ssize_t>(size), data);
}

class PySession {
  public:
    PySession(const std::string& sensor, const py::object& libDir, const py::dict& props,
              const py::object& sensorMode, const std::string& deviceRoot, const std::string& qemu)
        : sensor_(sensor) {
        SessionOptions options;
        options.libDirs = libDirsOf(libDir);
        options.qemu = qemu;
        session_ = std::make_unique<Session>(options);
        for (auto item : props) {
            session_->setProperty(py::str(item.first).cast<std::string>(),
                                  py::str(item.second).cast<std::string>());
        }
        if (!deviceRoot.empty()) {
            session_->setDeviceRoot(deviceRoot);
        }
        plugin();
        if (!sensorMode.is_none()) {
            modeSwitchingSettings(sensorMode.cast<int>(), false);
        }
    }

    Plugin& plugin() { return session_->plugin(sensor_); }
    const std::string& sensor() const { return sensor_; }
    std::string libraryPath() { return plugin().path(); }

    void setProperty(const std::string& key, const std::string& value) {
        session_->setProperty(key, value);
    }

    Json exposure(const py::kwargs& kw) {
        ExposureInput in;
        for (auto item : kw) {
            const std::string key = py::str(item.first).cast<std::string>();
            const py::handle v = item.second;
            if (key == "gain") {
                in.gain = v.cast<float>();
            } else if (key == "gain_b") {
                in.gainB = v.cast<float>();
            } else if (key == "gain_c") {
                in.gainC = v.cast<float>();
            } else if (key == "lines") {
                in.lines = v.cast<uint32_t>();
            } else if (key == "lines_b") {
                in.linesB = v.cast<uint32_t>();
            } else if (key == "lines_c") {
                in.linesC = v.cast<uint32_t>();
            } else if (key == "mode_index") {
                in.modeIndex = v.cast<uint32_t>();
            } else if (key == "frame_length") {
                in.frameLength = v.cast<uint32_t>();
            } else if (key == "hdr") {
                in.hdr = v.cast<bool>();
            } else if (key == "snap_lines") {
                in.snapLines = v.cast<int32_t>();
            } else if (key == "snap_lines_c") {
                in.snapLinesC = v.cast<int32_t>();
            } else if (key == "requested_frame_length") {
                in.requestedFrameLength = v.cast<int32_t>();
            } else if (key == "frame_length_mode") {
                in.frameLengthMode = v.cast<uint32_t>();
            } else if (key == "register_map") {
                in.map = fromPython(v);
            } else if (key != "bits") {
                throw py::type_error("unexpected keyword argument '" + key + "'");
            }
        }
        return callExposure(plugin(), in);
    }

    static bool wantsBits(const py::kwargs& kw) {
        return kw.contains("bits") && kw["bits"].cast<bool>();
    }

    py::object calculateExposure(const py::kwargs& kw) {
        const Json r = exposure(kw);
        Json out = r["out"]["calculate"]["result"];
        out["returned"] = r["out"]["calculate"]["returned"];
        return toPython(out, wantsBits(kw));
    }

    py::object fillExposureSettings(const py::kwargs& kw) {
        return toPython(exposure(kw)["out"]["settings"], wantsBits(kw));
    }

    py::object fillAutoWhiteBalanceSettings(float g0, float g1, float g2, bool bits) {
        return toPython(callWhiteBalance(plugin(), g0, g1, g2)["out"], bits);
    }

    py::object getSensitivity(float value, int32_t isoOverride) {
        return toPython(callSensitivity(plugin(), value, isoOverride)["out"]["iso"], false);
    }

    py::object fillTcRatioSettings(int32_t ratio, int32_t level,
                                   const std::array<uint16_t, 3>& params) {
        return toPython(callToneCurve(plugin(), ratio, level, params)["out"], false);
    }

    py::object modeSwitchingSettings(int mode, bool bits) {
        if (mode < 0 || mode > 255) {
            throw HostError("sensor_mode is one byte (0 to 255)");
        }
        return toPython(callModeSwitch(plugin(), static_cast<uint8_t>(mode))["out"], bits);
    }

    py::dict statsParse(const py::bytes& footer, int32_t statsType, int32_t statsSubType) {
        FooterInput in;
        const std::string bytes = footer;
        in.bytes.assign(bytes.begin(), bytes.end());
        in.source = "footer";
        in.statsType = statsType;
        in.statsSubType = statsSubType;
        StatsParseBuffers buffers;
        const Json r = callStatsParse(plugin(), in, &buffers);
        // Each buffer as long as the footer's area for it; the plug-in writes no further.
        const Json header = describeFooter(in.bytes.data(), in.bytes.size());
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
            primary.append(arrayOf(p.data(), area("primary", p.size())));
        }
        out["primary"] = primary;
        out["secondary"] =
                arrayOf(buffers.secondary.data(), area("secondary", buffers.secondary.size()));
        out["thumb_table"] = arrayOf(buffers.thumbTable.data(), buffers.thumbTable.size());
        const auto planes = footerThumbPlanes(in.bytes.data(), in.bytes.size());
        std::vector<uint16_t> all;
        for (const auto& p : planes) {
            all.insert(all.end(), p.begin(), p.end());
        }
        out["planes"] = arrayOf(all.data(), all.size()).attr("reshape")(4, 48, 64);
        return out;
    }

    py::dict decodeFooters(const std::vector<std::string>& paths, const py::object& sensorMode) {
        CaptureDecodeOptions options;
        options.sensor = sensor_;
        options.sensorMode = sensorMode.is_none() ? -1 : sensorMode.cast<int>();
        const CaptureDecode decode = decodeCaptures(*session_, paths, options);
        py::dict out = loadArrays(captureArrays(decode));
        const Json j = captureJson(decode);
        out["anomalies"] = toPython(j["anomalies"], false);
        out["table"] = toPython(j["frames"], false);
        return out;
    }

    py::dict replay(const std::string& scenarioPath) {
        const Scenario scenario = Scenario::fromFile(scenarioPath);
        TraceWriter trace;
        std::vector<Json> records;
        scenario.run(*session_, trace, [&](const Json& r) { records.push_back(r); });
        return loadArrays(traceArrays(records));
    }

    py::dict simulate(const py::kwargs& kw) {
        const sim::SimOptions options = sim::simOptions(simSettings(sensor_, kw));
        sim::makeDumpDirectory(session_->deviceRoot());
        std::vector<Json> lines;
        const sim::SimRun run =
                sim::runSimulation(*session_, options, [&](const Json& l) { lines.push_back(l); });
        Json summary = sim::summaryJson(run, options);
        py::dict out = loadArrays(sim::simulationArrays(lines, summary));
        summary["model"] = sim::modelJson(options.model);
        summary["build"] = buildProvenance(*session_);
        summary["library"] = libraryJson(plugin());
        out["summary"] = toPython(summary, false);
        return out;
    }

    py::object sweep(float from, float to, uint32_t steps, uint32_t modeIndex) {
        const std::vector<SweepPoint> points =
                runSweep(plugin(), sweepGains(from, to, steps), modeIndex);
        NpyTable table(points.size());
        auto column = [&](const char* name, NpyType type, auto field) {
            std::vector<double> values;
            for (const SweepPoint& p : points) {
                values.push_back(static_cast<double>(p.*field));
            }
            table.addNumbers(name, type, values);
        };
        column("gain", NpyType::kF32, &SweepPoint::gain);
        column("analogCode", NpyType::kU32, &SweepPoint::analogCode);
        column("analog", NpyType::kF32, &SweepPoint::analog);
        column("digitalCode", NpyType::kU32, &SweepPoint::digitalCode);
        column("digital", NpyType::kF32, &SweepPoint::digital);
        column("residual", NpyType::kF32, &SweepPoint::residual);
        return loadArrays({table.array("sweep")})["sweep"];
    }

  private:
    std::string sensor_;
    std::unique_ptr<Session> session_;
};

}  // namespace

PYBIND11_MODULE(quorlen_sensorhost, m) {
    m.doc() = "sensorhost's sessions over the quorlen sensor plug-ins";
    py::register_exception<HostError>(m, "Error", PyExc_RuntimeError);
    py::class_<PySession>(m, "Session")
            .def(py::init<const std::string&, const py::object&, const py::dict&, const py::object&,
                          const std::string&, const std::string&>(),
                 py::arg("sensor"), py::arg("lib_dir") = py::none(), py::arg("props") = py::dict(),
                 py::arg("sensor_mode") = py::none(), py::arg("device_root") = "",
                 py::arg("qemu") = "")
            .def_property_readonly("sensor", &PySession::sensor)
            .def_property_readonly("library", &PySession::libraryPath)
            .def("set_property", &PySession::setProperty, py::arg("key"), py::arg("value"))
            .def("calculate_exposure", &PySession::calculateExposure,
                 "CalculateExposure: the result record's fields and 'returned'; keywords gain, "
                 "gain_b, gain_c, lines, lines_b, lines_c, mode_index, frame_length, hdr, bits")
            .def("fill_exposure_settings", &PySession::fillExposureSettings,
                 "CalculateExposure, then FillExposureSettings with its codes: request, returned, "
                 "list")
            .def("fill_auto_white_balance_settings", &PySession::fillAutoWhiteBalanceSettings,
                 py::arg("gain0"), py::arg("gain1"), py::arg("gain2"), py::arg("bits") = false)
            .def("get_sensitivity", &PySession::getSensitivity, py::arg("value"),
                 py::arg("iso_override") = -1)
            .def("fill_tc_ratio_settings", &PySession::fillTcRatioSettings, py::arg("ratio"),
                 py::arg("level") = 0, py::arg("params") = std::array<uint16_t, 3>{256, 512, 1024})
            .def("mode_switching_settings", &PySession::modeSwitchingSettings, py::arg("mode"),
                 py::arg("bits") = false)
            .def("stats_parse", &PySession::statsParse, py::arg("footer"),
                 py::arg("stats_type") = 2, py::arg("stats_sub_type") = 15)
            .def("decode_footers", &PySession::decodeFooters, py::arg("paths"),
                 py::arg("sensor_mode") = py::none())
            .def("replay", &PySession::replay, py::arg("scenario"))
            .def("simulate", &PySession::simulate, kSimulateDoc)
            .def("sweep", &PySession::sweep, py::arg("from_gain"), py::arg("to_gain"),
                 py::arg("steps") = 50, py::arg("mode_index") = 0,
                 "CalculateExposure over log-spaced requested gains: a structured array of gain, "
                 "analogCode, analog, digitalCode, digital, residual");
    m.def(
            "decode_footers",
            [](const std::vector<std::string>& paths, const py::object& libDir,
               const py::object& sensorMode) {
                PySession s("varnik", libDir, py::dict(), py::none(), "", "");
                return s.decodeFooters(paths, sensorMode);
            },
            py::arg("paths"), py::arg("lib_dir") = py::none(), py::arg("sensor_mode") = py::none(),
            "a capture session's dumps (files and directories) as the per-frame table 'frames', "
            "'planes' (frames x 4 x 48 x 64), the statistics blocks, 'table' and 'anomalies'");
    m.def(
            "simulate",
            [](const std::string& sensor, const py::object& libDir, const py::dict& props,
               const std::string& deviceRoot, const std::string& qemu, const py::kwargs& kw) {
                PySession s(sensor, libDir, props, py::none(), deviceRoot, qemu);
                return s.simulate(kw);
            },
            py::arg("sensor"), py::arg("lib_dir") = py::none(), py::arg("props") = py::dict(),
            py::arg("device_root") = "", py::arg("qemu") = "", kSimulateDoc);
}

}  // namespace sensorhost::python
