// SPDX-License-Identifier: Apache-2.0
// The platform libraries a plug-in needs beyond the C library, opened before the plug-in as a
// camera host process has them loaded already. On the device that is the platform's property
// service; here it is the stand-in built beside the plug-ins, which the plug-ins reach by their
// NEEDED entry alone: they carry no RUNPATH, as a vendor library must not.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <string>

namespace quorlen {

constexpr char kPropertyStandInFile[] = "libquorlen_properties.so";

// The property stand-in beside a plug-in, whether or not it is there.
inline std::string platformStandInPath(const std::string& pluginPath) {
    const size_t slash = pluginPath.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : pluginPath.substr(0, slash);
    return dir + "/" + kPropertyStandInFile;
}

// Opens the stand-in from the plug-in's directory, when it lies there; returns its handle or
// nullptr. Close it once the plug-in is open: the plug-in's own reference keeps it loaded for as
// long as the plug-in is, so that closing the plug-in unloads both, as before.

inline void* openPlatformLibraries(const std::string& pluginPath) {
    const std::string standIn = platformStandInPath(pluginPath);
    if (access(standIn.c_str(), R_OK) != 0) {
        return nullptr;
    }
    return dlopen(standIn.c_str(), RTLD_NOW | RTLD_LOCAL);
}

inline void closePlatformLibraries(void* handle) {
    if (handle != nullptr) {
        dlclose(handle);
    }
}

}  // namespace quorlen
