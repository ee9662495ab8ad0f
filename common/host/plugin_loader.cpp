// SPDX-License-Identifier: Apache-2.0
// dlopen-based plug-in loading shared by the tests and sensorhost.
#include "plugin_loader.h"

#include <dlfcn.h>

#include <cstring>

#include "platform_libraries.h"

namespace quorlen {

// Loads one sensor plug-in at a time and keeps the function table its entry point fills. open()
// drops any earlier library, resolves the path, binds the library, finds the entry symbol and
// calls it once on marker-filled storage. A false return leaves the object closed, with the reason
// in error_.
std::string pluginFileName(const std::string& sensor) {
    return "com.quorlen.sensor." + sensor + ".so";
}

PluginLibrary::~PluginLibrary() {
    close();
}

bool PluginLibrary::open(const std::string& pathOrName, const std::string& searchDir) {
    close();
    path_ = pathOrName;
    // A name containing a slash ignores searchDir; "a.so" with "/lib" becomes "/lib/a.so".
    if (pathOrName.find('/') == std::string::npos && !searchDir.empty()) {
        path_ = searchDir + "/" + pathOrName;
    }
    // RTLD_NOW as the plug-ins are linked: every symbol bound at load.
    void* platform = openPlatformLibraries(path_);
    handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    closePlatformLibraries(platform);
    if (handle_ == nullptr) {
        const char* why = dlerror();
        error_ = why != nullptr ? why : "dlopen failed";
        return false;
    }
    void* symbol = dlsym(handle_, kSensorLibraryEntryPoint);
    if (symbol == nullptr) {
        error_ = path_ + ": no " + kSensorLibraryEntryPoint + ", not a sensor plug-in";
        close();
        return false;
    }
    static_assert(sizeof(entry_) == sizeof(symbol), "function and data pointers differ");
    // Copies the bits, since C++ does not guarantee a cast from data to function pointer.
    std::memcpy(&entry_, &symbol, sizeof(entry_));
    std::memset(storage_, kTableMarker, sizeof(storage_));
    callEntryPoint();
    return true;
}

// Needs a successful open(): entry_ is null otherwise.
SensorLibraryApiTable* PluginLibrary::callEntryPoint() {
    return entry_(reinterpret_cast<SensorLibraryApiTable*>(storage_));
}

void PluginLibrary::close() {
    if (handle_ != nullptr) {
        dlclose(handle_);
    }
    // Nulling lets the destructor follow an explicit close() without a second dlclose.
    handle_ = nullptr;
    entry_ = nullptr;
}

}  // namespace quorlen
