// SPDX-License-Identifier: Apache-2.0
// sensorhost's one-line failures as Python exceptions, an argument named as Python spells it.
#include "python_errors.h"

#include "host/io/host_error.h"
#include "host/request/call_args.h"
#include "host/transport/runner_client.h"

namespace sensorhost::python {

namespace {

// Creates four Python exception types and turns C++ failures into them. registerErrors fills these
// pointers, and the translator it installs later reads them when a C++ exception leaves a bound
// function. The translator rethrows that exception, picks a type by its catch clauses, and raise()
// builds the Python object. The types are created base first, since each later one names an
// earlier one as a base.
PyObject* errorType = nullptr;
PyObject* argumentErrorType = nullptr;
PyObject* runnerErrorType = nullptr;
PyObject* timeoutType = nullptr;

// The returned pointer keeps the reference from the creation call, while the module takes its own,
// so the type stays alive for the translator.
PyObject* newType(py::module_& m, const char* name, const char* doc, py::tuple bases) {
    const std::string qualified = std::string("quorlen_sensorhost.") + name;
    PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, bases.ptr(), nullptr);
    if (type == nullptr) {
        throw py::error_already_set();
    }
    m.add_object(name, py::handle(type));
    return type;
}

// The instance is built first so that .argument can be attached before it becomes the current
// error. The attribute is set to None when there is no name, so Python code can read it on each of
// these errors.
void raise(PyObject* type, const std::string& message, const char* argument = nullptr) {
    py::object error = py::reinterpret_borrow<py::object>(type)(message);
    error.attr("argument") = argument != nullptr ? py::object(py::str(argument)) : py::none();
    PyErr_SetObject(type, error.ptr());
}

}  // namespace

void registerErrors(py::module_& m) {
    errorType = newType(m, "Error",
                        "A failure of sensorhost: its one-line message, as the command line "
                        "prints it. .argument names the argument at fault, or is None.",
                        py::make_tuple(py::handle(PyExc_RuntimeError)));
    argumentErrorType =
            newType(m, "ArgumentError",
                    "An argument refused by the rules the command line applies (its type, "
                    "range, an option the sensor does not have, a combination); .argument names "
                    "it.",
                    py::make_tuple(py::handle(errorType), py::handle(PyExc_ValueError),
                                   py::handle(PyExc_TypeError)));
    runnerErrorType = newType(m, "RunnerError",
                              "The runner that executes a library's calls stopped (it crashed, "
                              "was killed, or answered nonsense); the session's other calls of "
                              "that library fail too.",
                              py::make_tuple(py::handle(errorType)));
    timeoutType =
            newType(m, "CallTimeout",
                    "A runner gave no answer within the session's timeout and was "
                    "stopped.",
                    py::make_tuple(py::handle(runnerErrorType), py::handle(PyExc_TimeoutError)));
    // Catch clauses are tried from the top, so a derived type must stand above its base, with
    // HostError last. An exception that matches none leaves the lambda, and pybind11 offers it to
    // the next translator.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) {
                std::rethrow_exception(p);
            }
        } catch (const ArgumentError& e) {
            raise(argumentErrorType, e.messageIn([](const std::string& name) { return name; }),
                  e.argument().c_str());
        } catch (const RunnerTimedOut& e) {
            raise(timeoutType, e.what());
        } catch (const RunnerStopped& e) {
            raise(runnerErrorType, e.what());
        } catch (const HostError& e) {
            raise(errorType, e.what(), e.option().empty() ? nullptr : e.option().c_str());
        }
    });
}

}  // namespace sensorhost::python
