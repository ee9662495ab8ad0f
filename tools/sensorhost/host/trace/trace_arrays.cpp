// SPDX-License-Identifier: Apache-2.0
// Call records flattened into typed columns, a structured array per call kind.
#include "host/trace/trace_arrays.h"

#include <algorithm>
#include <map>
#include <string>

#include "host/trace/trace.h"

namespace sensorhost {

namespace {

// Turns lists of JSON records into typed columns. traceArrays groups the records by their "call"
// string and hands each group to recordsArray, which flattens every record into named leaves and
// keeps the columns aligned by row. Only when all records are in does addColumn choose a type,
// because a single later null or string changes the type of the whole column. The float object
// tested here stays one leaf while flattening and is recognised again while typing, so both steps
// must agree on its shape.
bool isFloatObject(const Json& v) {
    return v.is_object() && v.size() == 2 && v.contains("f32") && v.contains("bits") &&
           v["bits"].is_string();
}

// The leaves of a record under `prefix`, a float object counting as one leaf.
void flatten(const Json& v, const std::string& prefix,
             std::vector<std::pair<std::string, Json>>& out) {
    if (isFloatObject(v) || (!v.is_object() && !v.is_array())) {
        out.emplace_back(prefix, v);
        return;
    }
    if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it) {
            flatten(it.value(), prefix.empty() ? it.key() : prefix + "." + it.key(), out);
        }
        return;
    }
    // Array elements get their index in the column name, so {"a": [{"b": 1}]} under "out" becomes
    // "out.a[0].b". An empty array or object yields no leaf and so no column.
    for (size_t i = 0; i < v.size(); ++i) {
        flatten(v[i], prefix + "[" + std::to_string(i) + "]", out);
    }
}

struct ColumnValues {
    std::string name;
    std::vector<Json> values;  // one per row, null where the row has none
};

// Integers and reals count as one kind, and a mix of kinds falls through to text. For example 3, 5
// gives kI64; 3, null gives kF64 with 3 and NaN; 3, true gives the strings "3" and "true".
void addColumn(NpyTable& table, const ColumnValues& c) {
    bool anyFloat = false, anyInt = false, anyReal = false, anyBool = false, anyText = false;
    bool anyMissing = false;
    for (const Json& v : c.values) {
        if (v.is_null()) {
            anyMissing = true;
        } else if (isFloatObject(v)) {
            anyFloat = true;
        } else if (v.is_boolean()) {
            anyBool = true;
        } else if (v.is_number_integer()) {
            // Tested before is_number(), which is true of integers too.
            anyInt = true;
        } else if (v.is_number()) {
            anyReal = true;
        } else {
            anyText = true;
        }
    }
    const int kinds = anyFloat + (anyInt || anyReal) + anyBool + anyText;
    if (kinds == 0) {
        // No row has a value (B's level outside 3HDR, say): a number column of NaN, not text.
        table.addNumbers(c.name, NpyType::kF64, std::vector<double>(c.values.size(), std::nan("")));
        return;
    }
    if (kinds == 1 && anyFloat) {
        std::vector<double> numbers;
        // The number comes from the hexadecimal "bits"; the "f32" member is not read here.
        // std::stoul throws when the string does not start with a hex number.
        for (const Json& v : c.values) {
            numbers.push_back(v.is_null() ? std::nan("")
                                          : floatFromBits(static_cast<uint32_t>(std::stoul(
                                                    v["bits"].get<std::string>(), nullptr, 16))));
        }
        table.addNumbers(c.name, NpyType::kF32, numbers);
        return;
    }
    if (kinds == 1 && (anyInt || anyReal)) {
        std::vector<double> numbers;
        for (const Json& v : c.values) {
            numbers.push_back(v.is_null() ? std::nan("") : v.get<double>());
        }
        // int64 has no NaN, so one missing row is enough to make the column kF64.
        table.addNumbers(c.name, anyMissing || anyReal ? NpyType::kF64 : NpyType::kI64, numbers);
        return;
    }
    // A bool has no value for "missing" either: true, null is left to the text branch and becomes
    // "true" and "".
    if (kinds == 1 && anyBool && !anyMissing) {
        std::vector<double> numbers;
        for (const Json& v : c.values) {
            numbers.push_back(v.get<bool>() ? 1 : 0);
        }
        table.addNumbers(c.name, NpyType::kBool, numbers);
        return;
    }
    std::vector<std::string> text;
    for (const Json& v : c.values) {
        text.push_back(v.is_null() ? "" : v.is_string() ? v.get<std::string>() : v.dump());
    }
    table.addStrings(c.name, text);
}

}  // namespace

NpyArray recordsArray(const std::string& name, const std::vector<Json>& records,
                      const std::vector<std::string>& skipKeys) {
    std::vector<ColumnValues> columns;
    std::map<std::string, size_t> index;
    size_t rows = 0;
    for (const Json& r : records) {
        std::vector<std::pair<std::string, Json>> leaves;
        for (auto it = r.begin(); it != r.end(); ++it) {
            if (std::find(skipKeys.begin(), skipKeys.end(), it.key()) == skipKeys.end()) {
                flatten(it.value(), it.key(), leaves);
            }
        }
        for (auto& [column, value] : leaves) {
            auto found = index.find(column);
            if (found == index.end()) {
                found = index.emplace(column, columns.size()).first;
                // A column first met in a later record starts with a null for each row before it:
                // two nulls when it first appears in the third record.
                columns.push_back({column, std::vector<Json>(rows)});
            }
            columns[found->second].values.push_back(std::move(value));
        }
        ++rows;
        // Brings every column to the same length before the next record: those this record did not
        // fill gain a null, and a second leaf of the same name within one record is cut off.
        for (ColumnValues& c : columns) {
            c.values.resize(rows);
        }
    }
    NpyTable table(rows);
    for (const ColumnValues& c : columns) {
        addColumn(table, c);
    }
    return table.array(name);
}

std::vector<NpyArray> traceArrays(const std::vector<Json>& records) {
    // Keeps the call kinds in order of first appearance, which the map, sorted by name, would
    // lose.
    std::vector<std::string> order;
    std::map<std::string, std::vector<Json>> byCall;
    for (const Json& r : records) {
        // The tests run from left to right: "call" is looked up only in an object known to contain
        // it.
        if (!r.is_object() || isProvenanceLine(r) || !r.contains("call") ||
            !r["call"].is_string()) {
            continue;
        }
        const std::string call = r["call"].get<std::string>();
        if (byCall.count(call) == 0) {
            order.push_back(call);
        }
        byCall[call].push_back(r);
    }
    std::vector<NpyArray> arrays;
    for (const std::string& call : order) {
        arrays.push_back(recordsArray(call, byCall[call], {"call"}));
    }
    return arrays;
}

}  // namespace sensorhost
