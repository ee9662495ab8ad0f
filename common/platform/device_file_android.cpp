// SPDX-License-Identifier: Apache-2.0
// Device files on Android: the literal path.
#include "device_file.h"

namespace quorlen::platform {

FILE* openDeviceFile(const char* path, const char* mode) {
    return std::fopen(path, mode);
}

}  // namespace quorlen::platform
