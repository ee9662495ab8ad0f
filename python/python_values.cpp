// SPDX-License-Identifier: Apache-2.0
// Conversions between the records' JSON and Python, and arrays handed over through NumPy's own
// reader so that they are what an exported file gives.
#include "python_values.h"

#include <cstdlib>

#include "host/io/host_error.h"

namespace sensorhost::python {

namespace {

bool isFloatObject(const Json& v) {
    return v.is_object() && v.size() == 2 && v.contains("f32") && v.contains("bits") &&
           v["bits"].is_string();
}

uint32_t bitsOf(const Json& v) {
    return static_cast<uint32_t>(std::strtoul(v["bits"].get<std::string>().c_str(), nullptr, 16));
}

}  // namespace

py::object toPython(const Json& value, bool bits) {
    if (value.is_null()) {
        return py::none();
    }
    if (isFloatObject(value)) {
        return py::float_(static_cast<double>(floatFromBits(bitsOf(value))));
    }
    if (value.is_object()) {
        py::dict d;
        for (auto it = value.begin(); it != value.end(); ++it) {
            d[py::str(it.key())] = toPython(it.value(), bits);
            if (bits && isFloatObject(it.value())) {
                d[py::str(it.key() + "Bits")] = py::int_(bitsOf(it.value()));
            }
        }
        return std::move(d);
    }
    if (value.is_array()) {
        py::list l;
        for (const Json& v : value) {
            l.append(toPython(v, bits));
        }
        return std::move(l);
    }
    if (value.is_boolean()) {
        return py::bool_(value.get<bool>());
    }
    if (value.is_number_unsigned()) {
        return py::int_(value.get<uint64_t>());
    }
    if (value.is_number_integer()) {
        return py::int_(value.get<int64_t>());
    }
    if (value.is_number()) {
        return py::float_(value.get<double>());
    }
    return py::str(value.get<std::string>());
}

Json fromPython(const py::handle& value) {
    if (value.is_none()) {
        return Json();
    }
    if (py::isinstance<py::bool_>(value)) {
        return Json(value.cast<bool>());
    }
    if (py::isinstance<py::int_>(value)) {
        return Json(value.cast<int64_t>());
    }
    if (py::isinstance<py::float_>(value)) {
        return Json(value.cast<double>());
    }
    if (py::isinstance<py::str>(value)) {
        return Json(value.cast<std::string>());
    }
    if (py::isinstance<py::dict>(value)) {
        Json j = Json::object();
        for (auto item : value.cast<py::dict>()) {
            j[py::str(item.first).cast<std::string>()] = fromPython(item.second);
        }
        return j;
    }
    if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) {
        Json j = Json::array();
        for (auto item : value) {
            j.push_back(fromPython(item));
        }
        return j;
    }
    throw HostError("cannot pass a " + py::str(value.get_type()).cast<std::string>() +
                    " to the plug-in");
}

py::dict loadArrays(const std::vector<NpyArray>& arrays) {
    const std::string bytes = npzBytes(arrays);
    py::module_ io = py::module_::import("io");
    py::module_ numpy = py::module_::import("numpy");
    py::object archive = numpy.attr("load")(io.attr("BytesIO")(py::bytes(bytes)));
    py::dict out;
    for (const NpyArray& a : arrays) {
        out[py::str(a.name)] = archive[py::str(a.name)];
    }
    archive.attr("close")();
    return out;
}

}  // namespace sensorhost::python
