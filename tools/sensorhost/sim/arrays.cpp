// SPDX-License-Identifier: Apache-2.0
// The per-frame lines, the applied writes and the phases of a run as structured arrays.
#include "sim/arrays.h"

#include <cstdlib>

#include "host/trace/trace_arrays.h"

namespace sensorhost::sim {

// Turns a run's JSON lines and summary into three arrays, returned in the order frames, applied,
// phases. The nested applied writes are left out of the frames array and flattened into four
// parallel vectors, one row per write, with the frame number repeated on each row of that frame.
// Every write must push to all four vectors to keep the rows aligned.
std::vector<NpyArray> simulationArrays(const std::vector<Json>& lines, const Json& summary) {
    std::vector<NpyArray> arrays;
    arrays.push_back(recordsArray("frames", lines, {"applied", "modeSwitch", "whiteBalance"}));
    std::vector<double> frame;
    std::vector<double> address;
    std::vector<std::string> name;
    std::vector<double> value;
    for (const Json& line : lines) {
        if (!line.contains("applied")) {
            continue;
        }
        for (const Json& w : line.at("applied")) {
            frame.push_back(line.at("frame").get<double>());
            // The address is hexadecimal text: "0x3012" gives 12306. A double holds any 32-bit
            // value exactly.
            address.push_back(static_cast<double>(
                    std::strtoul(w.at("address").get<std::string>().c_str(), nullptr, 16)));
            name.push_back(w.at("name").get<std::string>());
            value.push_back(w.at("value").get<double>());
        }
    }
    NpyTable applied(frame.size());
    applied.addNumbers("frame", NpyType::kU32, frame);
    applied.addNumbers("address", NpyType::kU32, address);
    applied.addStrings("name", name);
    applied.addNumbers("value", NpyType::kU32, value);
    arrays.push_back(applied.array("applied"));
    arrays.push_back(recordsArray("phases", summary.at("phases").get<std::vector<Json>>()));
    return arrays;
}

}  // namespace sensorhost::sim
