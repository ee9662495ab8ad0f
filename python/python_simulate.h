// SPDX-License-Identifier: Apache-2.0
// simulate() from Python: Session.simulate and the module's simulate, keywords by the command
// line's option names with '_' for '-'.
#pragma once

#include <pybind11/pybind11.h>

#include "python_session.h"

namespace sensorhost::python {

void bindSimulate(py::class_<PySession>& session);
void bindModuleSimulate(py::module_& m);

}  // namespace sensorhost::python
