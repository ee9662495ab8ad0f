// SPDX-License-Identifier: Apache-2.0
// quorlen_sensorhost.Session: one plug-in loaded in a sensorhost session, its calls made by the
// request layer from Python's arguments, answers as dicts with the command line's JSON keys.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/plugin/session.h"
#include "host/request/call_answer.h"

namespace sensorhost::python {

namespace py = pybind11;

// A call timeout generous enough for the slowest single request under qemu.
constexpr double kDefaultCallTimeout = 600.0;

// The plug-in directories of the installed module: PREFIX/<plug-in dir> when the module lies in
// PREFIX/lib/python3*/dist-packages (or site-packages) and that directory exists, else the tool's
// own default, so that an installed module uses the plug-ins installed with it.
std::string moduleLibDir();

// lib_dir: None (the default), a search path "DIR[:DIR...]", an os.PathLike directory, or a list
// of directories; empty ones refused as --lib-dir refuses them.
std::vector<std::string> libDirsOf(const py::handle& libDir);
// A sensor name or a library path: str or os.PathLike (not bytes).
std::string sensorOf(const py::handle& sensor);

// The arguments Python gave, by their rows: None is not given.
using PyArgs = std::vector<std::pair<const ArgSpec*, py::object>>;
CallArgs callArgsOf(const PyArgs& args);

class PySession {
  public:
    PySession(const py::object& sensor, const py::object& libDir, const py::object& props,
              const py::object& sensorMode, const py::object& deviceRoot, const py::object& qemu,
              const py::object& runner, double timeout);

    Plugin& plugin();
    // The sensor's name (from the library's file name when the session was given a path).
    const std::string& sensor() { return plugin().sensor(); }
    Session& session();
    // A fresh session opened as this one was (directories, properties, device root, runner,
    // timeout), for runs of their own.
    std::unique_ptr<Session> openLike() const;
    void close();
    bool closed() const { return !session_; }
    double timeout() const { return timeout_; }
    void setTimeout(double seconds);
    void setProperty(const py::object& key, const py::object& value);

    // A single call made by the request layer in the mode the library is in.
    CallAnswer call(CallAnswer (*answer)(Plugin&, const CallArgs&, int), const PyArgs& args);
    // The mode the library is in as far as this session knows (-1: unknown after a run that
    // switches modes itself; the rules then take a fresh library's).
    int mode() const { return mode_; }
    void setMode(int mode) { mode_ = mode; }

  private:
    std::string sensor_;
    SessionOptions options_;
    std::vector<std::pair<std::string, std::string>> properties_;
    std::string deviceRoot_;
    std::string runner_;
    std::unique_ptr<Session> session_;
    double timeout_;
    int mode_ = kFreshSensorMode;
};

}  // namespace sensorhost::python
