// SPDX-License-Identifier: Apache-2.0
// A delivered plug-in file against what a 32-bit ARM Android vendor library must be, rule by rule,
// read from the file alone (libelf, and libabigail's abidiff against the committed baseline).
#pragma once

#include <string>
#include <vector>

namespace sensorhost {

struct RuleResult {
    std::string rule;  // "arm32", "float-abi", "soname", ...
    bool passed = false;
    std::string detail;
};

struct CheckOptions {
    std::string platform = "android";  // "android" or "glibc": the NEEDED allow-list
    std::string abiDir;                // <plug-in>.abi baselines and suppressions.ini
    std::string abidiff = "abidiff";
};

// The NEEDED libraries a plug-in may name on `platform`; throws HostError for an unknown one.
std::vector<std::string> allowedNeeded(const std::string& platform);

// Every rule, in a fixed order, for the library at `path`. A file that is not a readable ELF
// shared object fails the first rule and the rest are not tried.
std::vector<RuleResult> checkLibrary(const std::string& path, const CheckOptions& options);

// Whether `path` names the host's property stand-in (libquorlen_properties.so, delivered beside
// the glibc builds' plug-ins): its exports are the property calls and it has no ABI baseline.
bool isPropertyStandIn(const std::string& path);

// Where the ABI baselines are: beside an installed sensorhost (PREFIX/share/sensorhost/abi),
// else the source tree's abi/.
std::string defaultAbiDir();

}  // namespace sensorhost
