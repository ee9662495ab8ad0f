// SPDX-License-Identifier: Apache-2.0
// A request the runner refuses: its message goes back to the host as the error answer.
#pragma once

#include <string>

namespace sensorhost::wire {

struct RequestError {
    std::string message;
};

}  // namespace sensorhost::wire
