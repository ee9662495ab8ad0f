// SPDX-License-Identifier: Apache-2.0
// A call's answer followed by what would break on a device (host/warnings.h), and the exit
// status --strict makes of them.
#include <iostream>
#include <utility>

#include "commands/command.h"
#include "host/records/record_decode.h"
#include "host/records/warnings.h"

namespace sensorhost {

int emitWithWarnings(const GlobalOptions& g, const Json& record, Json jsonRecord,
                     const std::function<void(const Json&)>& print) {
    const Warnings warnings = recordWarnings(record);
    if (g.json) {
        jsonRecord["warnings"] = warnings;
        emitJson(jsonRecord);
    } else {
        print(record);
        std::cout << decodedLines(record) << warningLines(warnings);
    }
    return g.strict && !warnings.empty() ? kExitDifference : kExitOk;
}

}  // namespace sensorhost
