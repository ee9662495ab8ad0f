// SPDX-License-Identifier: Apache-2.0
// The plug-ins this tree builds, for suites that hold for every one of them.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace quorlen::test {

// The plug-ins this tree builds, from the build's list "varnik,brisca,...".
inline std::vector<std::string> builtPlugins() {
    std::vector<std::string> names;
    std::stringstream list(QUORLEN_PLUGIN_NAMES);
    for (std::string name; std::getline(list, name, ',');) {
        names.push_back(name);
    }
    return names;
}

}  // namespace quorlen::test
