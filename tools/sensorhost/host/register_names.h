// SPDX-License-Identifier: Apache-2.0
// Register names from each sensor's register sheet, so that sensorhost and the plug-ins use the
// same names for the same addresses.
#pragma once

#include <cstdint>
#include <string>

namespace sensorhost {

// The sheet's name of a register of `sensor`, or "" when the sheet has none for `address`.
std::string registerName(const std::string& sensor, uint32_t address);

}  // namespace sensorhost
