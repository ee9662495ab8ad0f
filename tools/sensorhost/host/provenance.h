// SPDX-License-Identifier: Apache-2.0
// Which build produced a trace: sensorhost's version and, per loaded library, its path, SONAME
// and the SHA-256 of its file.
#pragma once

#include <string>

#include "host/json_values.h"
#include "host/session.h"

namespace sensorhost {

// The SHA-256 of a file's bytes as 64 hex digits; throws HostError when it cannot be read.
std::string sha256OfFile(const std::string& path);

// {"sensorhost": "<version>", "libraries": [{"sensor", "path", "soname", "sha256"}, ...]}.
Json buildProvenance(const Session& session);

}  // namespace sensorhost
