// SPDX-License-Identifier: Apache-2.0
// The plug-in search path a front end is given (--lib-dir, lib_dir): one rule for its form.
#pragma once

#include <string>
#include <vector>

namespace sensorhost {

// Why a search path "DIR[:DIR...]" names no directory where it should (empty, or an empty
// element), or "" when it is sound.
std::string searchPathProblem(const std::string& text);

// The directories of a search path given as text, or as a list of directories; throws
// ArgumentError naming `argument` for an empty one or an empty element.
std::vector<std::string> libDirsOfText(const std::string& argument, const std::string& text);
std::vector<std::string> libDirsOfList(const std::string& argument,
                                       const std::vector<std::string>& dirs);

}  // namespace sensorhost
