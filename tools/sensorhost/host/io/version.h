// SPDX-License-Identifier: Apache-2.0
// sensorhost's own version, as --version prints it and traces record it.
#pragma once

namespace sensorhost {

const char* sensorhostVersion();

}  // namespace sensorhost
