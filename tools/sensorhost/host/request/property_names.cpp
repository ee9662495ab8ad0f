// SPDX-License-Identifier: Apache-2.0
// A property name near one the plug-ins read, refused with the name it was likely meant to be.
#include "host/request/property_names.h"

#include <fmt/format.h>

#include <vector>

#include "host/catalog/catalog.h"
#include "host/io/nearest_name.h"
#include "host/request/call_args.h"

namespace sensorhost {

void checkPropertyName(const std::string& argument, const std::string& key) {
    const std::vector<std::string> known = readProperties();
    for (const std::string& k : known) {
        if (key == k) {
            return;
        }
    }
    const size_t dot = key.rfind('.');
    const std::string near = nearestName(key, known);
    if (dot == std::string::npos || near.empty() ||
        near.compare(0, dot + 1, key, 0, dot + 1) != 0) {
        return;
    }
    throw ArgumentError(argument, fmt::format("{}: no plug-in reads this property, which would "
                                              "do nothing; did you mean {}?",
                                              key, near));
}

}  // namespace sensorhost
