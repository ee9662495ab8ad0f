// SPDX-License-Identifier: Apache-2.0
// A run of sensorhost: the plug-ins it loaded (once each, as a camera host does) and the
// properties and device root it set for them.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "plugin_loader.h"

namespace sensorhost {

constexpr const char* kKnownSensors[] = {"varnik", "teloma", "brisca"};

// One table slot: the name the host contract gives it and its offset on 32-bit ARM.
struct SlotInfo {
    const char* name;
    uint32_t armOffset;
    bool (*filled)(const SensorLibraryApiTable&);
};
const std::vector<SlotInfo>& tableSlots();

// A loaded plug-in. `sensor` is the sensor's name ("varnik"), from the argument or from the
// library's file name when the argument was a path.
class Plugin {
  public:
    Plugin(std::string sensor, std::unique_ptr<quorlen::PluginLibrary> library)
        : sensor_(std::move(sensor)), library_(std::move(library)) {}
    const std::string& sensor() const { return sensor_; }
    const std::string& path() const { return library_->path(); }
    const SensorLibraryApiTable& table() const { return library_->table(); }
    const quorlen::PluginLibrary& library() const { return *library_; }

    // The slot's function; throws HostError "<sensor>: slot <Name> (+<offset>) is empty".
    CalculateExposureFn calculateExposure() const;
    FillExposureSettingsFn fillExposureSettings() const;
    FillAutoWhiteBalanceSettingsFn fillAutoWhiteBalanceSettings() const;
    GetSensitivityFn getSensitivity() const;
    StatsParseFn statsParse() const;
    FillTcRatioSettingsFn fillTcRatioSettings() const;
    ModeSwitchingSettingsFn modeSwitchingSettings() const;

  private:
    std::string sensor_;
    std::unique_ptr<quorlen::PluginLibrary> library_;
};

struct SessionOptions {
    // Directories searched, in order, for a plug-in named by its sensor.
    std::vector<std::string> libDirs;
};

class Session {
  public:
    explicit Session(SessionOptions options);
    ~Session();

    // Loads (on first use) and returns a plug-in. `sensorOrPath` is a sensor name, searched as
    // com.quorlen.sensor.<name>.so in the library directories, or a path containing '/'.
    // Throws HostError for an unknown sensor, a missing file or a library that is no plug-in.
    Plugin& plugin(const std::string& sensorOrPath);

    // Sets a system property for the plug-ins of this run (the host stand-in's property_set).
    void setProperty(const std::string& key, const std::string& value);
    // Points the plug-ins' device files below `root` (created when missing).
    void setDeviceRoot(const std::string& root);
    const std::string& deviceRoot() const { return deviceRoot_; }

  private:
    SessionOptions options_;
    std::map<std::string, std::unique_ptr<Plugin>> plugins_;
    std::string deviceRoot_;
};

// The library directories when --lib-dir is not given: the build's plug-in directory.
std::string defaultLibDir();
// Splits "a:b:c" into directories.
std::vector<std::string> splitSearchPath(const std::string& text);

}  // namespace sensorhost
