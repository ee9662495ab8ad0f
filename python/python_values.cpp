// SPDX-License-Identifier: Apache-2.0
// Conversions between the records' JSON and Python, and arrays handed over through NumPy's own
// reader so that they are what an exported file gives.
#include "python_values.h"

#include <fmt/format.h>

#include <cstdlib>

#include "host/io/host_error.h"
#include "host/request/call_args.h"

namespace sensorhost::python {

namespace {

// The shape must match exactly: two members, with "bits" a string. An object with a third key
// beside "f32" and "bits" is not a float and is converted as an ordinary dict.
bool isFloatObject(const Json& v) {
    return v.is_object() && v.size() == 2 && v.contains("f32") && v.contains("bits") &&
           v["bits"].is_string();
}

// The text is read as hexadecimal: "3f800000" gives 0x3F800000, which floatFromBits turns into
// 1.0. Text that does not begin with a hex number gives 0, not an error.
uint32_t bitsOf(const Json& v) {
    return static_cast<uint32_t>(std::strtoul(v["bits"].get<std::string>().c_str(), nullptr, 16));
}

}  // namespace

// Recurses through objects and arrays. A float record is itself a JSON object, so it has to be
// recognised before the dict branch, or it would come out as a dict of its two members.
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
            // Only an object's members get a bits field, since the name is built from the key; a
            // float inside an array or at the top has none. A "gain" of 1.0 also gives "gainBits"
            // 1065353216.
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
    // Unsigned comes first because is_number_integer is true for unsigned values too, and reading
    // those above 2^63 - 1 as int64_t would make them negative: 18446744073709551615 would arrive
    // as -1.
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

namespace {

std::string typeName(const py::handle& value) {
    return py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>();
}

// Made for one fromPython call, so that the count runs on through the whole recursion. The
// argument's name is held by reference and must outlive the converter.
class Converter {
  public:
    explicit Converter(const std::string& argument) : argument_(argument) {}

    // The order of the tests matters: Python's bool is an int with __index__, so True would become
    // 1 if integers were tried first. Depth starts at 0, so a number inside 64 nested lists still
    // passes and one inside 65 is refused.
    Json convert(const py::handle& value, size_t depth) {
        if (depth > kMaxValueDepth) {
            throw ArgumentError(argument_, fmt::format("nested deeper than {} levels (a list or "
                                                       "dict that contains itself?)",
                                                       kMaxValueDepth));
        }
        // Containers count as well as what they hold, dict keys do not: [1, 2] counts as 3. A list
        // reached twice is counted twice, which bounds wide, repeated structures that stay
        // shallow.
        if (++count_ > kMaxValueCount) {
            throw ArgumentError(argument_,
                                fmt::format("more than {} values in all", kMaxValueCount));
        }
        if (value.is_none()) {
            return Json();
        }
        if (py::isinstance<py::bool_>(value)) {
            return Json(value.cast<bool>());
        }
        if (py::isinstance<py::str>(value)) {
            return Json(value.cast<std::string>());
        }
        if (py::isinstance<py::dict>(value)) {
            Json j = Json::object();
            for (auto item : py::reinterpret_borrow<py::dict>(value)) {
                if (!py::isinstance<py::str>(item.first)) {
                    throw ArgumentError(argument_,
                                        "a dict's keys must be str, not " + typeName(item.first));
                }
                j[item.first.cast<std::string>()] = convert(item.second, depth + 1);
            }
            return j;
        }
        if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) {
            Json j = Json::array();
            for (auto item : value) {
                j.push_back(convert(item, depth + 1));
            }
            return j;
        }
        if (py::hasattr(value, "__index__")) {
            // PyNumber_Index returns a new reference, hence the steal. Having __index__ does not
            // mean it succeeds: a NumPy array of several elements raises here, and that Python
            // error is passed on.
            const py::int_ i = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
            if (!i) {
                throw py::error_already_set();
            }
            int overflow = 0;
            // Signed is tried first, then unsigned: 5 is stored as int64_t, while 2^63 sets
            // overflow and is stored as uint64_t.
            const long long v = PyLong_AsLongLongAndOverflow(i.ptr(), &overflow);
            if (overflow == 0) {
                return Json(static_cast<int64_t>(v));
            }
            const unsigned long long u = PyLong_AsUnsignedLongLong(i.ptr());
            if (PyErr_Occurred() != nullptr) {
                PyErr_Clear();
                // Beyond 64 bits: a double, which every range check then refuses.
                return Json(PyLong_AsDouble(i.ptr()));
            }
            return Json(static_cast<uint64_t>(u));
        }
        if (py::hasattr(value, "__float__")) {
            const double d = PyFloat_AsDouble(value.ptr());
            // -1.0 is both PyFloat_AsDouble's failure value and a valid number, so only the
            // pending Python error tells the two apart.
            if (d == -1.0 && PyErr_Occurred() != nullptr) {
                throw py::error_already_set();
            }
            return Json(d);
        }
        if (py::hasattr(value, "__fspath__")) {
            return Json(pathOf(value, argument_));
        }
        throw ArgumentError(argument_, "cannot pass a " + typeName(value) + " to the plug-in");
    }

  private:
    const std::string& argument_;
    size_t count_ = 0;
};

}  // namespace

Json fromPython(const py::handle& value, const std::string& argument) {
    return Converter(argument).convert(value, 0);
}

// A str is returned unchanged; anything else goes through os.fspath. The result is checked again
// because __fspath__ may return bytes, which are refused here.
std::string pathOf(const py::handle& value, const std::string& argument) {
    if (py::isinstance<py::str>(value)) {
        return value.cast<std::string>();
    }
    if (!py::hasattr(value, "__fspath__")) {
        throw ArgumentError(argument, "expected a str or os.PathLike, got " + typeName(value));
    }
    const py::object path = py::module_::import("os").attr("fspath")(value);
    if (!py::isinstance<py::str>(path)) {
        throw ArgumentError(argument, "expected a str path, got " + typeName(path));
    }
    return path.cast<std::string>();
}

// NumPy reads an archive's members when they are indexed, so every array has to be taken out
// before the archive is closed. The BytesIO keeps the whole exchange in memory.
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
