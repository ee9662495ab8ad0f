// SPDX-License-Identifier: Apache-2.0
// What compare compares: two plug-in directories (every sensor both have, or those --sensors
// names) or two library files, and the errors for sides that cannot be compared.
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <iterator>

#include "host/compare/compare_run.h"
#include "host/io/host_error.h"

namespace sensorhost {

// Turns the two paths of a compare into the plug-ins and library directories of each side. Two
// directories give the sensors present in both, narrowed by the names in `only`; two files give
// one plug-in each. Both sides are filled in step, so entry i of one plugins list faces entry i of
// the other. The directory branch appends to those lists, so they must come in empty. A pair that
// cannot be compared ends in a HostError, which can leave the sides partly filled.
void chooseSides(const std::string& left, const std::string& right,
                 const std::vector<std::string>& only, CompareSide& leftSide,
                 CompareSide& rightSide) {
    namespace fs = std::filesystem;
    leftSide.name = left;
    rightSide.name = right;
    // With an error_code, is_directory reports a missing path as false instead of throwing; two
    // missing paths therefore go on to the file branch and its existence check.
    std::error_code error;
    const bool dirLeft = fs::is_directory(left, error);
    const bool dirRight = fs::is_directory(right, error);
    if (dirLeft != dirRight) {
        throw HostError(
                fmt::format("compare takes two plug-in directories or two library files "
                            "({} and {})",
                            left, right));
    }
    if (dirLeft) {
        leftSide.options.libDirs = {left};
        rightSide.options.libDirs = {right};
        // Checked by itself because the loop over kKnownSensors below never looks at a name
        // outside that list: a misspelt one would be ignored without a word.
        for (const std::string& sensor : only) {
            if (std::find_if(std::begin(kKnownSensors), std::end(kKnownSensors),
                             [&](const char* k) { return sensor == k; }) ==
                std::end(kKnownSensors)) {
                throw HostError(
                        fmt::format("--sensors: unknown sensor '{}' (the sensors are "
                                    "varnik, teloma and brisca)",
                                    sensor));
            }
        }
        const auto has = [](const std::string& dir, const std::string& sensor) {
            return fs::exists(fs::path(dir) / ("com.quorlen.sensor." + sensor + ".so"));
        };
        // Looks at all known sensors, whatever `only` holds, so that two unrelated directories get
        // this message and not one about the first sensor that is missing.
        if (std::none_of(std::begin(kKnownSensors), std::end(kKnownSensors),
                         [&](const char* k) { return has(left, k) && has(right, k); })) {
            throw HostError(fmt::format("{} and {} have no plug-in in common", left, right));
        }
        // Runs over the known sensors, not over `only`: the plug-ins keep one fixed order, and a
        // name listed twice is compared once.
        for (const char* sensor : kKnownSensors) {
            const bool wanted =
                    only.empty() || std::find(only.begin(), only.end(), sensor) != only.end();
            if (!wanted) {
                continue;
            }
            const bool inLeft = has(left, sensor);
            const bool inRight = has(right, sensor);
            // A sensor on one side only is an error even when nobody asked for it by name, so that
            // a default compare never quietly leaves it out.
            if (inLeft != inRight) {
                throw HostError(fmt::format(
                        "{} is in {} but not in {}{}", sensor, inLeft ? left : right,
                        inLeft ? right : left,
                        only.empty() ? " (--sensors LIST compares only the sensors listed)" : ""));
            }
            // A sensor that neither side has is passed over in a default compare, but is an error
            // when named.
            if (!inLeft && !only.empty()) {
                throw HostError(
                        fmt::format("--sensors: {} is in neither {} nor {}", sensor, left, right));
            }
            if (inLeft) {
                leftSide.plugins.push_back(sensor);
                rightSide.plugins.push_back(sensor);
            }
        }
        return;
    }
    if (!only.empty()) {
        throw HostError(
                "--sensors narrows a compare of two directories; two files are one "
                "plug-in each");
    }
    for (const std::string& path : {left, right}) {
        if (!fs::exists(path)) {
            throw HostError(path + ": no such library file");
        }
    }
    // A bare file name has no parent path, which would give an empty library directory: "x.so"
    // becomes "./x.so" with the parent ".".
    const auto withSlash = [](const std::string& p) {
        return p.find('/') == std::string::npos ? "./" + p : p;
    };
    leftSide.options.libDirs = {fs::path(withSlash(left)).parent_path().string()};
    rightSide.options.libDirs = {fs::path(withSlash(right)).parent_path().string()};
    leftSide.plugins = {withSlash(left)};
    rightSide.plugins = {withSlash(right)};
}

}  // namespace sensorhost
