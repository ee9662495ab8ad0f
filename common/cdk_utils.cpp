// SPDX-License-Identifier: Apache-2.0
// CdkUtils: bounded formatting reports a cut-off text as -1, a failed close as 1.
#include "cdk_utils.h"

// Weak definitions: a host that links its own CdkUtils keeps its own.
#define QUORLEN_CDK_UTILS_WEAK __attribute__((weak))

namespace CdkUtils {
namespace {

int boundedResult(int length, uint32_t size) {
    if (size == 0) {
        return length;
    }
    // Compared as signed 32-bit values, as the host's own helpers do.
    return length >= static_cast<int32_t>(size) ? -1 : length;
}

}  // namespace

QUORLEN_CDK_UTILS_WEAK int SNPrintF(char* buffer, uint32_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(buffer, size, format, args);
    va_end(args);
    return boundedResult(length, size);
}

QUORLEN_CDK_UTILS_WEAK int VSNPrintF(char* buffer, uint32_t size, const char* format,
                                     va_list args) {
    return boundedResult(std::vsnprintf(buffer, size, format, args), size);
}

QUORLEN_CDK_UTILS_WEAK FILE* FOpen(const char* path, const char* mode) {
    return std::fopen(path, mode);
}

QUORLEN_CDK_UTILS_WEAK uint32_t FWrite(const void* data, uint32_t itemSize, uint32_t itemCount,
                                       FILE* file) {
    return static_cast<uint32_t>(std::fwrite(data, itemSize, itemCount, file));
}

QUORLEN_CDK_UTILS_WEAK int FPrintF(FILE* file, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int written = std::vfprintf(file, format, args);
    va_end(args);
    return written;
}

QUORLEN_CDK_UTILS_WEAK int FClose(FILE* file) {
    return std::fclose(file) != 0 ? 1 : 0;
}

}  // namespace CdkUtils
