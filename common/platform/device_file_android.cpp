// SPDX-License-Identifier: Apache-2.0
// Device files on Android: the literal path.
#include "device_file.h"
#include "regular_file.h"

namespace quorlen::platform {

FILE* openDeviceFile(const char* path, const char* mode) {
    return openRegularStream(path, mode);
}

}  // namespace quorlen::platform
