// SPDX-License-Identifier: Apache-2.0
// The Session behind quorlen_sensorhost.Session: its arguments through the same rules as the
// command line's global options.
#include "python_session.h"

#include <dlfcn.h>

#include <filesystem>

#include "host/request/lib_dirs.h"
#include "host/request/property_names.h"
#include "python_values.h"

namespace sensorhost::python {

// Turns Python arguments into an open session with one plug-in and makes calls on it. The
// constructor checks its arguments, opens the Session, applies properties, device root and runner,
// and only then fetches the plug-in and switches the mode. The accepted settings are also kept as
// plain members, from which openLike() sets up another session. After close(), whatever goes
// through session() throws. mode_ follows the library's mode and is handed to the request layer
// with each call.
std::string moduleLibDir() {
    Dl_info info{};
    // Looking up this function's own address yields the file of the shared object that contains
    // it.
    if (dladdr(reinterpret_cast<void*>(&moduleLibDir), &info) != 0 && info.dli_fname != nullptr) {
        std::error_code error;
        const std::filesystem::path self = std::filesystem::canonical(info.dli_fname, error);
        const std::filesystem::path site = self.parent_path();
        const std::string siteName = site.filename().string();
        const std::string pythonName = site.parent_path().filename().string();
        // For PREFIX/lib/python3.11/site-packages/module.so, the three parent steps below lead
        // from site-packages to PREFIX. If the path could not be resolved, error is set and the
        // default directory is used.
        if (!error && (siteName == "dist-packages" || siteName == "site-packages") &&
            pythonName.rfind("python3", 0) == 0) {
            const std::filesystem::path installed =
                    site.parent_path().parent_path().parent_path() / SENSORHOST_INSTALL_PLUGIN_DIR;
            if (std::filesystem::is_directory(installed, error)) {
                return installed.string();
            }
        }
    }
    return defaultLibDir();
}

std::vector<std::string> libDirsOf(const py::handle& libDir) {
    if (libDir.is_none()) {
        return {moduleLibDir()};
    }
    // A str is parsed as a search path and may name several directories. Any other single value
    // counts as one directory.
    if (py::isinstance<py::str>(libDir)) {
        return libDirsOfText("lib_dir", libDir.cast<std::string>());
    }
    if (py::isinstance<py::list>(libDir) || py::isinstance<py::tuple>(libDir)) {
        std::vector<std::string> dirs;
        for (auto item : libDir) {
            dirs.push_back(pathOf(item, "lib_dir"));
        }
        return libDirsOfList("lib_dir", dirs);
    }
    return libDirsOfList("lib_dir", {pathOf(libDir, "lib_dir")});
}

std::string sensorOf(const py::handle& sensor) {
    if (py::isinstance<py::bytes>(sensor)) {
        throw ArgumentError("sensor",
                            "expected a str (a sensor's name or a library path), got "
                            "bytes");
    }
    const std::string name = pathOf(sensor, "sensor");
    if (name.empty()) {
        throw ArgumentError("sensor", "empty; name a sensor or a library path");
    }
    return name;
}

CallArgs callArgsOf(const PyArgs& args) {
    CallArgs out;
    for (const auto& [param, value] : args) {
        // A None is left out altogether, so the request layer sees the argument as not given.
        if (value.is_none()) {
            continue;
        }
        // A path may be an os.PathLike; a register map may also be given as the map itself.
        if (param->kind == ArgKind::kText && !py::isinstance<py::dict>(value) &&
            !py::isinstance<py::list>(value)) {
            out.set(param->name, pathOf(value, param->name));
        } else {
            out.set(param->name, fromPython(value, param->name));
        }
    }
    return out;
}

PySession::PySession(const py::object& sensor, const py::object& libDir, const py::object& props,
                     const py::object& sensorMode, const py::object& deviceRoot,
                     const py::object& qemu, const py::object& runner, double timeout)
    : sensor_(sensorOf(sensor)), timeout_(timeout) {
    SessionOptions options;
    options.libDirs = libDirsOf(libDir);
    if (!qemu.is_none()) {
        options.qemu = py::str(qemu).cast<std::string>();
    }
    // Written as a negated comparison so that NaN is refused along with negative numbers.
    if (!(timeout >= 0.0)) {
        throw ArgumentError("timeout", "expected seconds (0 or more; 0 waits for ever)");
    }
    options.callTimeoutSeconds = timeout;
    // The mode is read through its argument row before the session is opened; -1 stands for no
    // mode requested.
    const int mode =
            sensorMode.is_none()
                    ? -1
                    : static_cast<int>(CallArgs(Json{{arg::kSensorMode.name,
                                                      fromPython(sensorMode, "sensor_mode")}})
                                               .integer(arg::kSensorMode, -1));
    options_ = options;
    session_ = std::make_unique<Session>(options);
    if (!props.is_none()) {
        if (!py::isinstance<py::dict>(props)) {
            throw ArgumentError("props", "expected a dict of property names and values");
        }
        // The session must already exist here, because setProperty() applies each property to it
        // at once.
        for (auto item : py::reinterpret_borrow<py::dict>(props)) {
            setProperty(py::reinterpret_borrow<py::object>(item.first),
                        py::reinterpret_borrow<py::object>(item.second));
        }
    }
    if (!deviceRoot.is_none()) {
        deviceRoot_ = pathOf(deviceRoot, "device_root");
        session_->setDeviceRoot(deviceRoot_);
    }
    if (!runner.is_none()) {
        runner_ = pathOf(runner, "runner");
        session_->setRunnerPath(runner_);
    }
    // Fetching the plug-in here makes a failure surface in the constructor, after the settings
    // above are in place.
    plugin();
    if (mode >= 0) {
        switchModeFirst(plugin(), mode);
        // Recorded only after the switch has returned; if it throws, construction fails.
        mode_ = mode;
    }
}

Session& PySession::session() {
    if (!session_) {
        throw HostError("the session is closed");
    }
    return *session_;
}

Plugin& PySession::plugin() {
    return session().plugin(sensor_);
}

void PySession::close() {
    session_.reset();
}

void PySession::setTimeout(double seconds) {
    if (!(seconds >= 0.0)) {
        throw ArgumentError("timeout", "expected seconds (0 or more; 0 waits for ever)");
    }
    // The value is kept even when the session is closed, since openLike() takes its timeout from
    // here and not from options_.
    timeout_ = seconds;
    if (session_) {
        session_->setCallTimeout(seconds);
    }
}

void PySession::setProperty(const py::object& key, const py::object& value) {
    if (!py::isinstance<py::str>(key)) {
        throw ArgumentError("key", "a property name is a str");
    }
    checkPropertyName("props", key.cast<std::string>());
    session().setProperty(key.cast<std::string>(), py::str(value).cast<std::string>());
    // Remembered last, so a property that was refused is never replayed. A key set twice is stored
    // twice and replayed in order, ending on the later value. Values are stored as Python's str()
    // gives them, so True becomes "True".
    properties_.emplace_back(key.cast<std::string>(), py::str(value).cast<std::string>());
}

// Reads only stored members, so it also works after close(). The new session has neither fetched
// the plug-in nor switched its mode.
std::unique_ptr<Session> PySession::openLike() const {
    SessionOptions options = options_;
    options.callTimeoutSeconds = timeout_;
    auto s = std::make_unique<Session>(options);
    for (const auto& [key, value] : properties_) {
        s->setProperty(key, value);
    }
    if (!deviceRoot_.empty()) {
        s->setDeviceRoot(deviceRoot_);
    }
    if (!runner_.empty()) {
        s->setRunnerPath(runner_);
    }
    return s;
}

CallAnswer PySession::call(CallAnswer (*answer)(Plugin&, const CallArgs&, int),
                           const PyArgs& args) {
    const CallArgs callArgs = callArgsOf(args);
    // An unknown mode (-1, as simulate() leaves it) is replaced by that of a fresh library.
    return answer(plugin(), callArgs, mode_ < 0 ? kFreshSensorMode : mode_);
}

}  // namespace sensorhost::python
