// SPDX-License-Identifier: Apache-2.0
// The names of the system properties a run may set, checked against those the plug-ins read (as
// the catalog lists them from the sensors' declarations).
#pragma once

#include <string>

namespace sensorhost {

// A property name that looks like a typo of one the plug-ins read (of the same family, a few
// edits away) would do nothing: the ArgumentError naming `argument` says which one was meant.
void checkPropertyName(const std::string& argument, const std::string& key);

}  // namespace sensorhost
