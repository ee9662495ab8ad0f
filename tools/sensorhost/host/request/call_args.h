// SPDX-License-Identifier: Apache-2.0
// The arguments of one call as a front end hands them over: each by its one name (the Python
// keyword; the command line's option is the same name with '-' for '_', unless the row says
// otherwise), its value in JSON, checked against the row that states its kind and range.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/io/host_error.h"
#include "host/io/json_values.h"

namespace sensorhost {

enum class ArgKind {
    kFloat,     // a float: a number within the float range, or nan, inf, -inf
    kInteger,   // an integer from min to max
    kFlag,      // true or false
    kIntegers,  // `count` integers from min to max
    kText,      // a string (a path, a name)
};

struct ArgSpec {
    const char* name;  // snake_case
    ArgKind kind;
    int64_t min = 0;
    int64_t max = 0;
    size_t count = 0;
    // The command line's spelling when it is not --name with '-' for '_': "--map", or a
    // positional argument's placeholder ("G0").
    const char* cli = nullptr;
};

// The command line's name of an argument: "--gain-b", "--map", "G0".
std::string cliName(const ArgSpec& param);

// How a front end spells an argument's one name: "gain_b" or "--gain-b".
using ArgSpelling = std::function<std::string(const std::string& name)>;

// A refused argument: `argument()` names it by its one name, `reason()` says why, naming other
// arguments as "{name}"; what() is "argument: reason" with the names as they are. Each front end
// names the arguments in its own spelling (`messageIn`).
class ArgumentError : public HostError {
  public:
    ArgumentError(std::string argument, std::string reason);
    const std::string& argument() const { return argument_; }
    const std::string& reason() const { return reason_; }
    std::string messageIn(const ArgSpelling& spell) const;

  private:
    std::string argument_;
    std::string reason_;
};

// The given arguments of one call: a JSON object from name to value, where a null value counts
// as not given. Each reader checks the value against its row and throws ArgumentError.
class CallArgs {
  public:
    CallArgs() : values_(Json::object()) {}
    explicit CallArgs(Json values);

    void set(const std::string& name, Json value);
    bool given(const ArgSpec& param) const;
    const Json& values() const { return values_; }

    float f32(const ArgSpec& param, float fallback) const;
    float requiredF32(const ArgSpec& param) const;
    int64_t integer(const ArgSpec& param, int64_t fallback) const;
    int64_t requiredInteger(const ArgSpec& param) const;
    bool flag(const ArgSpec& param, bool fallback) const;
    std::vector<int64_t> integers(const ArgSpec& param) const;
    std::string text(const ArgSpec& param, const std::string& fallback) const;
    const Json& raw(const ArgSpec& param) const;

  private:
    Json values_;
};

}  // namespace sensorhost
