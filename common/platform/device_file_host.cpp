// SPDX-License-Identifier: Apache-2.0
// Device files on hosts: the device path below the directory named by QUORLEN_DEVICE_ROOT.
#include <cstdlib>
#include <cstring>

#include "device_file.h"
#include "regular_file.h"

namespace quorlen::platform {
namespace {
constexpr size_t kPathMax = 4096;  // joined path, terminating zero included
}  // namespace

FILE* openDeviceFile(const char* path, const char* mode) {
    const char* root = std::getenv(QUORLEN_DEVICE_ROOT_ENV);
    if (root == nullptr || root[0] == '\0') {
        return openRegularStream(path, mode);
    }
    char joined[kPathMax];
    const size_t rootLength = std::strlen(root);
    const size_t pathLength = std::strlen(path);
    if (rootLength >= kPathMax || pathLength >= kPathMax - rootLength) {
        return nullptr;
    }
    std::memcpy(joined, root, rootLength);
    std::memcpy(joined + rootLength, path, pathLength + 1);
    return openRegularStream(joined, mode);
}

}  // namespace quorlen::platform
