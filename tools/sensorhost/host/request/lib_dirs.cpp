// SPDX-License-Identifier: Apache-2.0
// The search path's rule: neither empty nor with an empty element, which would otherwise stand
// for no directory at all and fall back silently to the default.
#include "host/request/lib_dirs.h"

#include <fmt/format.h>

#include "host/io/json_values.h"
#include "host/plugin/session.h"
#include "host/request/call_args.h"

namespace sensorhost {

// Vets a plug-in search path and refuses a malformed one with an ArgumentError that names the
// caller's argument. searchPathProblem walks the text from colon to colon and returns a message
// instead of throwing; libDirsOfText turns that message into the error and splits the text only
// once it has passed. libDirsOfList holds directories that are already separate to the same rule
// and returns them as given.
std::string searchPathProblem(const std::string& text) {
    if (text.empty()) {
        return "empty; name one or more plug-in directories, separated by ':'";
    }
    size_t element = 1;
    for (size_t start = 0;; ++element) {
        const size_t colon = text.find(':', start);
        const size_t end = colon == std::string::npos ? text.size() : colon;
        // Two colons in a row, or a colon at either end, leave an element of no length. In
        // "/a::/b" the second element starts and ends at offset 3, so element 2 is reported.
        if (end == start) {
            return fmt::format("element {} of \"{}\" is empty; name a directory there", element,
                               clippedText(text));
        }
        if (colon == std::string::npos) {
            return std::string();
        }
        start = colon + 1;
    }
}

std::vector<std::string> libDirsOfText(const std::string& argument, const std::string& text) {
    const std::string problem = searchPathProblem(text);
    if (!problem.empty()) {
        throw ArgumentError(argument, problem);
    }
    return splitSearchPath(text);
}

std::vector<std::string> libDirsOfList(const std::string& argument,
                                       const std::vector<std::string>& dirs) {
    if (dirs.empty()) {
        throw ArgumentError(argument, "an empty list; name one or more plug-in directories");
    }
    for (size_t i = 0; i < dirs.size(); ++i) {
        if (dirs[i].empty()) {
            throw ArgumentError(argument, fmt::format("element {} of the list is empty; name a "
                                                      "directory there",
                                                      i + 1));
        }
    }
    return dirs;
}

}  // namespace sensorhost
