// SPDX-License-Identifier: Apache-2.0
// CdkUtils: thin wrappers over the C library's formatting and stream functions (varnik only).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

// Exported from varnik's dynamic symbol table with default visibility under their
// namespace-qualified names; the definitions are weak (cdk_utils.cpp), the references are not, so
// a static link still pulls them in. Sizes and counts are 32-bit on every target, so the linkage
// names of the size-taking functions are the same on 32- and 64-bit builds.
#define QUORLEN_CDK_UTILS_EXPORT __attribute__((visibility("default")))

namespace CdkUtils {

// vsnprintf into buffer. size 0: the length the whole text needs. Otherwise -1 when the text did
// not fit (len >= size, compared as signed 32-bit values; the buffer holds the cut-off text), else
// the length; a negative result of the C library comes back unchanged.
QUORLEN_CDK_UTILS_EXPORT int SNPrintF(char* buffer, uint32_t size, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
QUORLEN_CDK_UTILS_EXPORT int VSNPrintF(char* buffer, uint32_t size, const char* format,
                                       va_list args) __attribute__((format(printf, 3, 0)));

// fopen, fwrite and vfprintf, results unchanged.
QUORLEN_CDK_UTILS_EXPORT FILE* FOpen(const char* path, const char* mode);
QUORLEN_CDK_UTILS_EXPORT uint32_t FWrite(const void* data, uint32_t itemSize, uint32_t itemCount,
                                         FILE* file);
QUORLEN_CDK_UTILS_EXPORT int FPrintF(FILE* file, const char* format, ...)
        __attribute__((format(printf, 2, 3)));

// fclose: 0 when it returned 0, 1 for any other result.
QUORLEN_CDK_UTILS_EXPORT int FClose(FILE* file);

}  // namespace CdkUtils
