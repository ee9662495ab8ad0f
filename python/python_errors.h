// SPDX-License-Identifier: Apache-2.0
// The module's exceptions: quorlen_sensorhost.Error and its subclasses, and the translation of
// sensorhost's failures into them.
#pragma once

#include <pybind11/pybind11.h>

namespace sensorhost::python {

namespace py = pybind11;

// Error (a RuntimeError) for every failure; ArgumentError (also a ValueError and a TypeError)
// for a refused argument, with its name in .argument; RunnerError for a runner that stopped, and
// CallTimeout (also a TimeoutError) for one stopped after the session's timeout.
void registerErrors(py::module_& m);

}  // namespace sensorhost::python
