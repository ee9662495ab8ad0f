// SPDX-License-Identifier: Apache-2.0
// The version the build stamps into sensorhost.
#include "host/io/version.h"

namespace sensorhost {

const char* sensorhostVersion() {
    return SENSORHOST_VERSION;
}

}  // namespace sensorhost
