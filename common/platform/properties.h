// SPDX-License-Identifier: Apache-2.0
// The system-property seam: the platform's property_get on Android, our stand-in library on hosts.
#pragma once

// The platform's largest property value, terminating zero included.
#define QUORLEN_PROPERTY_VALUE_MAX 92

#ifdef __cplusplus
extern "C" {
#endif

// Copies the value of key (at most QUORLEN_PROPERTY_VALUE_MAX - 1 characters and a terminating
// zero) into value and returns its length. An unset or empty property gives default_value, cut
// to the same length, or "" when default_value is null.
__attribute__((visibility("default"))) int property_get(const char* key, char* value,
                                                        const char* default_value);

#ifndef __ANDROID__
// Host stand-in only. Sets key to value (cut to QUORLEN_PROPERTY_VALUE_MAX - 1 characters);
// an empty value makes the property read as unset. Returns 0, or -1 when the key is empty or
// too long or the store is full.
__attribute__((visibility("default"))) int property_set(const char* key, const char* value);

// Host stand-in only, for tests: forgets every value and reads the seed file again (the file
// named by QUORLEN_PROPERTY_FILE at the moment of the call).
__attribute__((visibility("default"))) void quorlen_properties_reset(void);

// Host stand-in only, for tests: the number of property_get calls since the library was loaded.
__attribute__((visibility("default"))) unsigned quorlen_property_read_count(void);
#endif

#ifdef __cplusplus
}  // extern "C"
#endif

// The environment variable that names the host stand-in's key=value seed file.
#define QUORLEN_PROPERTY_FILE_ENV "QUORLEN_PROPERTY_FILE"
// The largest seed file the stand-in reads: it must be a regular file of at most this many
// bytes (a larger one gives every property its default), far beyond what the store can hold.
#define QUORLEN_PROPERTY_FILE_MAX_BYTES (1 << 20)
