// SPDX-License-Identifier: Apache-2.0
// Loads a sensor plug-in as a camera host does: by file name, dlopen, one entry-point call.
#pragma once

#include <cstdint>
#include <string>

#include "quorlen/sensor/api_table.h"

namespace quorlen {

// The file name of a sensor's plug-in, e.g. "com.quorlen.sensor.varnik.so".
std::string pluginFileName(const std::string& sensor);

// Owns one dlopen handle and the table its entry point filled. Before the call every byte of the
// table's storage holds kTableMarker, so a host can tell the slots a plug-in filled from the rest.
class PluginLibrary {
  public:
    static constexpr uint8_t kTableMarker = 0xA5;
    static constexpr size_t kTableStorageBytes = 256;

    PluginLibrary() = default;
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    // path: a file path (contains '/') or a bare file name searched in searchDir.
    bool open(const std::string& pathOrName, const std::string& searchDir);
    void close();

    bool isOpen() const { return handle_ != nullptr; }
    const std::string& error() const { return error_; }
    const std::string& path() const { return path_; }
    const SensorLibraryApiTable& table() const { return *tablePtr(); }
    // The table's storage as the entry point left it, including words beyond the table.
    const uint8_t* tableBytes() const { return storage_; }

    // True when the entry point stored something into this slot (it no longer holds the marker).
    template <typename Fn>
    static bool slotFilled(const Fn& slot) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(&slot);
        for (size_t i = 0; i < sizeof(Fn); ++i) {
            if (bytes[i] != kTableMarker) {
                return true;
            }
        }
        return false;
    }

    // Calls the entry point again on the same table; returns what it returned.
    SensorLibraryApiTable* callEntryPoint();

  private:
    const SensorLibraryApiTable* tablePtr() const {
        return reinterpret_cast<const SensorLibraryApiTable*>(storage_);
    }
    void* handle_ = nullptr;
    GetSensorLibraryAPIsFn entry_ = nullptr;
    std::string error_;
    std::string path_;
    alignas(16) uint8_t storage_[kTableStorageBytes] = {};
};

}  // namespace quorlen
