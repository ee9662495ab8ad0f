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
// The most a value handed to the tool may nest, and the most values it may hold in all: a
// self-referencing or absurdly deep list is refused by name instead of exhausting the stack.
constexpr size_t kMaxValueDepth = 64;
constexpr size_t kMaxValueCount = size_t{1} << 20;

// Python values for a record's input: None, booleans, integers (anything with __index__, as
// NumPy's), floats (anything with __float__), strings, os.PathLike, lists, tuples and dicts.
// Throws ArgumentError naming `argument` for another kind, a value nested deeper than
// kMaxValueDepth or one of more than kMaxValueCount values.
Json fromPython(const py::handle& value, const std::string& argument);

// A path argument: str or os.PathLike (bytes paths decoded as the file system does); throws
// ArgumentError naming `argument` otherwise.
std::string pathOf(const py::handle& value, const std::string& argument);

// The arrays as numpy.load reads them from the .npz built of them: {name: ndarray}.
py::dict loadArrays(const std::vector<NpyArray>& arrays);

}  // namespace sensorhost::python
