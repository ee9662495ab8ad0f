// SPDX-License-Identifier: Apache-2.0
// Which build produced a trace: sensorhost's version and, per loaded library, its path, SONAME
// and the SHA-256 of its file.
#pragma once

#include <string>

#include "host/io/json_values.h"
#include "host/plugin/session.h"

namespace sensorhost {

// The SHA-256 of a file's bytes as 64 hex digits; throws HostError when it cannot be read.
std::string sha256OfFile(const std::string& path);

// {"sensorhost": "<version>", "libraries": [{"sensor", "path", "soname", "sha256"}, ...]}.
Json buildProvenance(const Session& session);

// Where a plug-in's calls ran: "host" for a native runner, else "32-bit ARM via qemu",
// "32-bit ARM via adb" or "32-bit ARM via adb:SERIAL".
std::string libraryTarget(const Plugin& plugin);

// The library that answered a command: {"sensor", "path", "soname", "buildId", "target"}.
Json libraryJson(const Plugin& plugin);
// The same as the first line of a command's text: "varnik: /abs/com.quorlen.sensor.varnik.so
// (com.quorlen.sensor.varnik.so, build id 1a2b..., host)".
std::string libraryText(const Plugin& plugin);

}  // namespace sensorhost
