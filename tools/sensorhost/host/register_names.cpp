// SPDX-License-Identifier: Apache-2.0
// Register names by sensor and address.
#include "host/register_names.h"

namespace sensorhost {

std::string registerName(const std::string& /*sensor*/, uint32_t /*address*/) {
    return std::string();
}

}  // namespace sensorhost
