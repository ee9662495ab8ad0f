// SPDX-License-Identifier: Apache-2.0
// The closed loop from Python: each keyword read through a row of its kind and range, then the
// same settings the command line's `simulate` checks and runs.
#include "python_simulate.h"

#include <algorithm>
#include <iterator>
#include <thread>
#include <vector>

#include "host/trace/provenance.h"
#include "python_values.h"
#include "sim/arrays.h"
#include "sim/output.h"
#include "sim/seeds.h"
#include "sim/settings.h"
#include "sim/simulate_request.h"
#include "sim/tuning.h"

namespace sensorhost::python {

namespace {

// Runs the closed-loop simulation for both the session method and the module function. The
// keywords are collected in this struct, paired with the request layer's rows by requestOf(), and
// parsed into a request and its options. simulate() then either runs once in the caller's session
// and returns arrays with a summary, or, when seeds are given, runs once per seed in sessions of
// their own and returns only the summary. The macros at the end keep the keyword list identical
// for the two bindings.
struct SimKeywords {
    py::object frames, seed, seeds, jobs, scene, sceneSteps, flicker, cct, sensorModel, target,
            maxStep, damping, deadband, maxFrameTime, maxGain, percentile, antibanding, modeSteps,
            ratioB, ratioC, whiteBalance, registerMap, faults;
};

// The keywords by the request layer's rows; None leaves the command line's default. Steps and
// faults may be lists, a register map os.PathLike.
SimulateRequest requestOf(const std::string& sensor, const SimKeywords& k) {
    using namespace simarg;
    // Position i here is paired with row kAll[i], so the order must follow that table. A new
    // keyword needs a place here, in the struct and in all three macros below.
    const py::object* values[] = {&k.frames,       &k.seed,         &k.seeds,   &k.jobs,
                                  &k.scene,        &k.sceneSteps,   &k.flicker, &k.cct,
                                  &k.sensorModel,  &k.target,       &k.maxStep, &k.damping,
                                  &k.deadband,     &k.maxFrameTime, &k.maxGain, &k.percentile,
                                  &k.antibanding,  &k.modeSteps,    &k.ratioB,  &k.ratioC,
                                  &k.whiteBalance, &k.registerMap,  &k.faults};
    PyArgs args;
    PyArgs asThey;  // text rows given as another kind (a number, a list): for the rows to judge
    for (size_t i = 0; i < std::size(values); ++i) {
        // A text row may receive something that is neither a str nor a path, such as a list of
        // scene steps or a bare number. callArgsOf() would pass the number to pathOf(), so these
        // values are set aside and converted by their own type instead.
        const py::object& v = *values[i];
        const bool other = kAll[i]->kind == ArgKind::kText && !v.is_none() &&
                           !py::isinstance<py::str>(v) && !py::hasattr(v, "__fspath__");
        (other ? asThey : args).emplace_back(kAll[i], v);
    }
    CallArgs callArgs = callArgsOf(args);
    for (const auto& [row, v] : asThey) {
        callArgs.set(row->name, fromPython(v, row->name));
    }
    return parseSimulate(sensor, callArgs);
}

// With seeds: the same run once per seed, each in a session like this one; the spread of every
// phase figure, as `simulate --seeds` reports it.
py::dict simulateSeeds(PySession& session, const SimulateRequest& request,
                       const sim::SimOptions& options) {
    const std::vector<uint64_t> seeds = sim::parseSeeds(request.seeds);
    // Zero jobs means one per core. hardware_concurrency() may itself return 0 when the count is
    // unknown, hence the lower bound of 1.
    const unsigned jobs =
            request.jobs != 0 ? request.jobs : std::max(1u, std::thread::hardware_concurrency());
    std::vector<sim::SeedRun> runs;
    {
        // The interpreter lock is released only for the runs, so other Python threads can proceed.
        // Nothing inside this block may touch a Python object; openLike() qualifies because it
        // reads plain C++ members. The block ends before toPython() needs the lock again.
        py::gil_scoped_release released;
        runs = sim::runSeeds(
                [&] {
                    // Each call opens a separate session, so runs share no library state, and
                    // prepares the dump directory before the session is handed over.
                    auto s = session.openLike();
                    sim::makeDumpDirectory(s->deviceRoot());
                    return s;
                },
                options, seeds, jobs, -1.0);
    }
    Json summary = sim::seedsJson(runs);
    summary["jobs"] = jobs;
    py::dict out;
    out["summary"] = toPython(summary, false);
    return out;
}

py::dict simulate(PySession& session, const SimKeywords& k) {
    const SimulateRequest request = requestOf(session.sensor(), k);
    const sim::SimOptions options = simulateOptions(request);
    // This branch leaves the caller's session in its current mode, because the runs take place in
    // other sessions.
    if (!request.seeds.empty()) {
        return simulateSeeds(session, request, options);
    }
    sim::makeDumpDirectory(session.session().deviceRoot());
    std::vector<Json> lines;
    // Each frame arrives as a line of JSON text and is parsed at once, so that the arrays can be
    // built from all frames after the run.
    const sim::SimRun run = sim::runSimulation(
            session.session(), options,
            [&](const sim::FrameLine& l) { lines.push_back(Json::parse(l.text)); });
    // The run may have switched modes itself, so the recorded mode no longer holds. With -1, later
    // calls follow the rules for a fresh library.
    session.setMode(-1);
    Json summary = sim::summaryJson(run, options);
    // The arrays are made from the summary as the run left it. Model, tuning, build and library
    // are added afterwards, so they appear only in the returned summary, which is converted last.
    py::dict out = loadArrays(sim::simulationArrays(lines, summary));
    summary["model"] = sim::modelJson(options.model);
    summary["tuning"] = sim::tuningJson(options.controller);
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
        "dict}; with seeds ('1..20' or '1,5,9'; jobs runs at a time, default the cores) only "
        "{'summary': the spread of every phase figure over the seeds}, each run in a session "
        "like this one.";

// pybind11 matches these names to the lambda's parameters by position. Every parameter has the
// same type, so two names out of order would still compile and silently exchange their values.
#define SIM_PARAMS                                                                               \
    py::arg("frames") = py::none(), py::arg("seed") = py::none(), py::arg("seeds") = py::none(), \
    py::arg("jobs") = py::none(), py::arg("scene") = py::none(),                                 \
    py::arg("scene_steps") = py::none(), py::arg("flicker") = py::none(),                        \
    py::arg("cct") = py::none(), py::arg("sensor_model") = py::none(),                           \
    py::arg("target") = py::none(), py::arg("max_step") = py::none(),                            \
    py::arg("damping") = py::none(), py::arg("deadband") = py::none(),                           \
    py::arg("max_frame_time") = py::none(), py::arg("max_gain") = py::none(),                    \
    py::arg("percentile") = py::none(), py::arg("antibanding") = py::none(),                     \
    py::arg("mode_steps") = py::none(), py::arg("ratio_b") = py::none(),                         \
    py::arg("ratio_c") = py::none(), py::arg("white_balance") = py::none(),                      \
    py::arg("register_map") = py::none(), py::arg("faults") = py::none()

// The parameters carry the names that SIM_KEYWORDS uses, so both macros must be used in the same
// lambda.
#define SIM_LAMBDA_PARAMS                                                                          \
    const py::object &frames, const py::object &seed, const py::object &seeds,                     \
            const py::object &jobs, const py::object &scene, const py::object &sceneSteps,         \
            const py::object &flicker, const py::object &cct, const py::object &sensorModel,       \
            const py::object &target, const py::object &maxStep, const py::object &damping,        \
            const py::object &deadband, const py::object &maxFrameTime, const py::object &maxGain, \
            const py::object &percentile, const py::object &antibanding,                           \
            const py::object &modeSteps, const py::object &ratioB, const py::object &ratioC,       \
            const py::object &whiteBalance, const py::object &registerMap,                         \
            const py::object &faults

// Members are initialised in declaration order, so this list must match the struct field by field.
#define SIM_KEYWORDS                                                                              \
    SimKeywords {                                                                                 \
        frames, seed, seeds, jobs, scene, sceneSteps, flicker, cct, sensorModel, target, maxStep, \
                damping, deadband, maxFrameTime, maxGain, percentile, antibanding, modeSteps,     \
                ratioB, ratioC, whiteBalance, registerMap, faults                                 \
    }

}  // namespace

// The session parameter is implicit and gets no py::arg. Because of kw_only, a positional argument
// is refused with a TypeError.
void bindSimulate(py::class_<PySession>& session) {
    session.def(
            "simulate", [](PySession& s, SIM_LAMBDA_PARAMS) { return simulate(s, SIM_KEYWORDS); },
            py::kw_only(), SIM_PARAMS, kSimulateDoc);
}

void bindModuleSimulate(py::module_& m) {
    // The docstring is joined in a temporary string, which lives until the end of this statement;
    // pybind11 makes its own copy during def().
    m.def(
            "simulate",
            [](const py::object& sensor, const py::object& libDir, const py::object& props,
               const py::object& deviceRoot, const py::object& qemu, SIM_LAMBDA_PARAMS) {
                // This session lasts for the one call and is destroyed when the lambda returns. No
                // mode or runner can be chosen here, and the timeout is the default of 600
                // seconds.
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
