// SPDX-License-Identifier: Apache-2.0
// "did you mean": the known name nearest to a mistyped one (subcommands, options, sensors).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace sensorhost {

// Edits (insertions, deletions, substitutions) between two names.
size_t editDistance(const std::string& a, const std::string& b);
// The candidate a reader most likely meant, or "" when none is close.
std::string nearestName(const std::string& typed, const std::vector<std::string>& candidates);

}  // namespace sensorhost
