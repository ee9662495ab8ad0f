// SPDX-License-Identifier: Apache-2.0
// The device-file seam: where a plug-in's debug files are opened on the device and on hosts.
#pragma once

#include <cstdio>

// The environment variable naming the host directory that stands for the device's root.
#define QUORLEN_DEVICE_ROOT_ENV "QUORLEN_DEVICE_ROOT"

namespace quorlen::platform {

// fopen of an absolute device path, for regular files only. Android: the path itself. Hosts: the
// same path below the directory named by QUORLEN_DEVICE_ROOT (unset or empty: the path itself).
// Null when the file cannot be opened, when a FIFO, device or directory stands in its place
// (opened without blocking, and neither truncated nor written), or when the joined path would
// not fit a path buffer.
FILE* openDeviceFile(const char* path, const char* mode);

}  // namespace quorlen::platform
