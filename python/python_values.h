// SPDX-License-Identifier: Apache-2.0
// sensorhost's JSON records and NumPy archives as Python values.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "host/io/json_values.h"
#include "host/io/npy.h"

namespace sensorhost::python {

namespace py = pybind11;

// Objects become dicts, arrays lists, a {"f32", "bits"} float a Python float (exact: taken from
// its bits); with `bits`, each such field "x" also gets "xBits", the float's 32 bits as an int.
py::object toPython(const Json& value, bool bits);
// Python values for a record's input: numbers, strings, booleans, lists and dicts.
Json fromPython(const py::handle& value);

// The arrays as numpy.load reads them from the .npz built of them: {name: ndarray}.
py::dict loadArrays(const std::vector<NpyArray>& arrays);

}  // namespace sensorhost::python
