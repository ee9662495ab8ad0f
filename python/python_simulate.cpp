// SPDX-License-Identifier: Apache-2.0
// The closed loop from Python: each keyword read through a row of its kind and range, then the
// same settings the command line's `simulate` checks and runs.
#include "python_simulate.h"

#include "host/trace/provenance.h"
#include "python_values.h"
#include "sim/arrays.h"
#include "sim/output.h"
#include "sim/settings.h"

namespace sensorhost::python {

namespace {

// The rows of simulate's keywords; None leaves the command line's default.
// frames and seed: their ranges are the settings' own (sim/settings.h), checked there.
constexpr ArgSpec kFrames{"frames", ArgKind::kInteger, 0, UINT32_MAX};
constexpr ArgSpec kSeed{"seed", ArgKind::kInteger, 0, 0xFFFFFFFFll};
constexpr ArgSpec kScene{"scene", ArgKind::kText};
constexpr ArgSpec kSceneSteps{"scene_steps", ArgKind::kText};
constexpr ArgSpec kFlicker{"flicker", ArgKind::kText};
constexpr ArgSpec kSensorModel{"sensor_model", ArgKind::kText};
constexpr ArgSpec kTarget{"target", ArgKind::kFloat};
constexpr ArgSpec kMaxStep{"max_step", ArgKind::kFloat};
constexpr ArgSpec kDamping{"damping", ArgKind::kFloat};
constexpr ArgSpec kDeadband{"deadband", ArgKind::kFloat};
constexpr ArgSpec kMaxFrameTime{"max_frame_time", ArgKind::kFloat};
constexpr ArgSpec kMaxGain{"max_gain", ArgKind::kFloat};
constexpr ArgSpec kPercentile{"percentile", ArgKind::kFloat};
constexpr ArgSpec kModeSteps{"mode_steps", ArgKind::kText};
constexpr ArgSpec kRatioB{"ratio_b", ArgKind::kFloat};
constexpr ArgSpec kRatioC{"ratio_c", ArgKind::kFloat};
constexpr ArgSpec kWhiteBalance{"white_balance", ArgKind::kFlag};
constexpr ArgSpec kMap{"register_map", ArgKind::kText};

struct SimKeywords {
    py::object frames, seed, scene, sceneSteps, flicker, sensorModel, target, maxStep, damping,
            deadband, maxFrameTime, maxGain, percentile, modeSteps, ratioB, ratioC, whiteBalance,
            registerMap, faults;
};

// A number keyword as the command line's double options take it.
double numberOf(const py::object& v, const ArgSpec& param, double fallback) {
    if (v.is_none()) {
        return fallback;
    }
    const Json j = fromPython(v, param.name);
    if (!j.is_number() || j.is_boolean()) {
        throw ArgumentError(param.name, "expected a number, got " + jsonKindText(j));
    }
    return j.get<double>();
}

std::string textOf(const py::object& v, const ArgSpec& param, const std::string& fallback) {
    if (v.is_none()) {
        return fallback;
    }
    return pathOf(v, param.name);
}

sim::SimSettings simSettings(const std::string& sensor, const SimKeywords& k) {
    sim::SimSettings s;
    s.sensor = sensor;
    const CallArgs ints =
            callArgsOf({{&kFrames, k.frames}, {&kSeed, k.seed}, {&kWhiteBalance, k.whiteBalance}});
    s.frames = static_cast<uint32_t>(ints.integer(kFrames, s.frames));
    s.seed = static_cast<uint64_t>(ints.integer(kSeed, static_cast<int64_t>(s.seed)));
    s.whiteBalance = ints.flag(kWhiteBalance, s.whiteBalance);
    s.scene = textOf(k.scene, kScene, s.scene);
    // Steps may also come as a list of dicts, as the command line takes them in JSON.
    if (!k.sceneSteps.is_none()) {
        s.sceneSteps = py::isinstance<py::str>(k.sceneSteps)
                               ? k.sceneSteps.cast<std::string>()
                               : fromPython(k.sceneSteps, kSceneSteps.name).dump();
    }
    s.flicker = textOf(k.flicker, kFlicker, s.flicker);
    s.modelPath = textOf(k.sensorModel, kSensorModel, s.modelPath);
    s.target = numberOf(k.target, kTarget, s.target);
    s.maxStep = numberOf(k.maxStep, kMaxStep, s.maxStep);
    s.damping = numberOf(k.damping, kDamping, s.damping);
    s.deadband = numberOf(k.deadband, kDeadband, s.deadband);
    s.maxFrameTime = numberOf(k.maxFrameTime, kMaxFrameTime, s.maxFrameTime);
    s.maxGain = numberOf(k.maxGain, kMaxGain, s.maxGain);
    s.percentile = numberOf(k.percentile, kPercentile, s.percentile);
    s.modeSteps = textOf(k.modeSteps, kModeSteps, s.modeSteps);
    s.ratioB = numberOf(k.ratioB, kRatioB, s.ratioB);
    s.ratioC = numberOf(k.ratioC, kRatioC, s.ratioC);
    s.mapPath = textOf(k.registerMap, kMap, s.mapPath);
    if (!k.faults.is_none()) {
        const Json faults = fromPython(k.faults, "faults");
        for (const Json& f : faults.is_array() ? faults : Json::array({faults})) {
            if (!f.is_string()) {
                throw ArgumentError("faults", "expected fault names (str), got " + jsonKindText(f));
            }
            s.faults.push_back(f.get<std::string>());
        }
    }
    return s;
}

py::dict simulate(PySession& session, const SimKeywords& k) {
    const sim::SimOptions options = sim::simOptions(simSettings(session.sensor(), k));
    sim::makeDumpDirectory(session.session().deviceRoot());
    std::vector<Json> lines;
    const sim::SimRun run = sim::runSimulation(
            session.session(), options,
            [&](const sim::FrameLine& l) { lines.push_back(Json::parse(l.text)); });
    session.setMode(-1);
    Json summary = sim::summaryJson(run, options);
    py::dict out = loadArrays(sim::simulationArrays(lines, summary));
    summary["model"] = sim::modelJson(options.model);
    summary["build"] = buildProvenance(session.session());
    summary["library"] = libraryJson(session.plugin());
    out["summary"] = toPython(summary, false);
    return out;
}

constexpr const char* kSimulateDoc =
        "The plug-in in closed loop with a modelled sensor and the reference auto-exposure, as "
        "`sensorhost simulate` runs it. Keywords are the command line's options with '_' for "
        "'-' (scene_steps and faults may also be lists); None keeps the command line's "
        "default.\n\nReturns {'frames': the per-frame structured array, 'applied': the register "
        "writes that reached the sensor, 'phases': a row per phase, 'summary': the summary as a "
        "dict}.";

#define SIM_PARAMS                                                                               \
    py::arg("frames") = py::none(), py::arg("seed") = py::none(), py::arg("scene") = py::none(), \
    py::arg("scene_steps") = py::none(), py::arg("flicker") = py::none(),                        \
    py::arg("sensor_model") = py::none(), py::arg("target") = py::none(),                        \
    py::arg("max_step") = py::none(), py::arg("damping") = py::none(),                           \
    py::arg("deadband") = py::none(), py::arg("max_frame_time") = py::none(),                    \
    py::arg("max_gain") = py::none(), py::arg("percentile") = py::none(),                        \
    py::arg("mode_steps") = py::none(), py::arg("ratio_b") = py::none(),                         \
    py::arg("ratio_c") = py::none(), py::arg("white_balance") = py::none(),                      \
    py::arg("register_map") = py::none(), py::arg("faults") = py::none()

#define SIM_LAMBDA_PARAMS                                                                          \
    const py::object &frames, const py::object &seed, const py::object &scene,                     \
            const py::object &sceneSteps, const py::object &flicker,                               \
            const py::object &sensorModel, const py::object &target, const py::object &maxStep,    \
            const py::object &damping, const py::object &deadband, const py::object &maxFrameTime, \
            const py::object &maxGain, const py::object &percentile, const py::object &modeSteps,  \
            const py::object &ratioB, const py::object &ratioC, const py::object &whiteBalance,    \
            const py::object &registerMap, const py::object &faults

#define SIM_KEYWORDS                                                                               \
    SimKeywords {                                                                                  \
        frames, seed, scene, sceneSteps, flicker, sensorModel, target, maxStep, damping, deadband, \
                maxFrameTime, maxGain, percentile, modeSteps, ratioB, ratioC, whiteBalance,        \
                registerMap, faults                                                                \
    }

}  // namespace

void bindSimulate(py::class_<PySession>& session) {
    session.def(
            "simulate", [](PySession& s, SIM_LAMBDA_PARAMS) { return simulate(s, SIM_KEYWORDS); },
            py::kw_only(), SIM_PARAMS, kSimulateDoc);
}

void bindModuleSimulate(py::module_& m) {
    m.def(
            "simulate",
            [](const py::object& sensor, const py::object& libDir, const py::object& props,
               const py::object& deviceRoot, const py::object& qemu, SIM_LAMBDA_PARAMS) {
                PySession s(sensor, libDir, props, py::none(), deviceRoot, qemu, py::none(),
                            kDefaultCallTimeout);
                return simulate(s, SIM_KEYWORDS);
            },
            py::arg("sensor"), py::kw_only(), py::arg("lib_dir") = py::none(),
            py::arg("props") = py::none(), py::arg("device_root") = py::none(),
            py::arg("qemu") = py::none(), SIM_PARAMS,
            (std::string("simulate(sensor, *, lib_dir=None, props=None, device_root=None, "
                         "qemu=None, **keywords): Session(sensor, ...).simulate(**keywords).\n\n") +
             kSimulateDoc)
                    .c_str());
}

}  // namespace sensorhost::python
