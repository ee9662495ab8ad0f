// SPDX-License-Identifier: Apache-2.0
// Loading plug-ins by sensor name or path, slot checks, and the run's properties and device root.
#include "host/session.h"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "host/host_error.h"
#include "host/input_file.h"
#include "host/json_values.h"

#ifdef QUORLEN_HAVE_PROPERTIES
#include "properties.h"
#endif
#ifdef QUORLEN_HAVE_DEVICE_FILES
#include "device_file.h"
#endif

namespace sensorhost {

namespace {

// Finds, opens and keeps plug-in libraries, and gives out a table function only after checking
// that its slot is filled. Session::plugin turns a sensor name or a path into a Plugin on first
// use and returns the kept object afterwards. The Plugin accessors pass their table member through
// requireSlot, which takes the offset for its error text from tableSlots. The device root goes
// into the process environment, so it is shared by the whole process and not tied to one plug-in.
// Failures surface as HostError.
template <auto Member>
bool slotFilled(const SensorLibraryApiTable& table) {
    return quorlen::PluginLibrary::slotFilled(table.*Member);
}

// The sensor a library serves, from its file name com.quorlen.sensor.<sensor>.so.
std::string sensorOfPath(const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().string();
    const std::string prefix = "com.quorlen.sensor.";
    const std::string suffix = ".so";
    // The strict size test leaves at least one character for the sensor and keeps the unsigned
    // subtractions from wrapping. For com.quorlen.sensor.varnik.so the prefix takes 19 characters
    // and the suffix 3 of 28, so 6 remain: varnik.
    if (name.size() > prefix.size() + suffix.size() &&
        name.compare(0, prefix.size(), prefix) == 0 &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        return name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    }
    // Another file name is kept whole as the label, so sensor() need not be one of kKnownSensors
    // when the plug-in came from a path.
    return name;
}

bool isKnownSensor(const std::string& name) {
    for (const char* known : kKnownSensors) {
        if (name == known) {
            return true;
        }
    }
    return false;
}

// Returns the pointer unchanged when the slot is filled. The name must match its tableSlots entry
// exactly, or the message shows offset 0.
template <typename Fn>
Fn requireSlot(const Plugin& plugin, Fn slot, const char* name) {
    if (!quorlen::PluginLibrary::slotFilled(slot)) {
        uint32_t offset = 0;
        for (const SlotInfo& info : tableSlots()) {
            if (std::string(info.name) == name) {
                offset = info.armOffset;
            }
        }
        throw HostError(fmt::format("{}: slot {} (+{}) is empty: this library has no {}",
                                    plugin.sensor(), name, offset, name));
    }
    return slot;
}

}  // namespace

const std::vector<SlotInfo>& tableSlots() {
    // Built once, on the first call. The offsets are literals for 32-bit ARM and serve only the
    // message here; whether a slot is filled is read through the member itself, so it holds for
    // this build's own layout.
    static const std::vector<SlotInfo> slots = {
            {"CalculateExposure", 12, slotFilled<&SensorLibraryApiTable::calculateExposure>},
            {"FillExposureSettings", 20, slotFilled<&SensorLibraryApiTable::fillExposureSettings>},
            {"FillAutoWhiteBalanceSettings", 28,
             slotFilled<&SensorLibraryApiTable::fillAutoWhiteBalanceSettings>},
            {"GetSensitivity", 40, slotFilled<&SensorLibraryApiTable::getSensitivity>},
            {"StatsParse", 44, slotFilled<&SensorLibraryApiTable::statsParse>},
            {"FillTcRatioSettings", 52, slotFilled<&SensorLibraryApiTable::fillTcRatioSettings>},
            {"ModeSwitchingSettings", 60,
             slotFilled<&SensorLibraryApiTable::modeSwitchingSettings>},
    };
    return slots;
}

// The slot is checked at each request and not at load, so a library with empty slots can still be
// used for the ones it fills. The other accessors work the same way.
CalculateExposureFn Plugin::calculateExposure() const {
    return requireSlot(*this, table().calculateExposure, "CalculateExposure");
}
FillExposureSettingsFn Plugin::fillExposureSettings() const {
    return requireSlot(*this, table().fillExposureSettings, "FillExposureSettings");
}
FillAutoWhiteBalanceSettingsFn Plugin::fillAutoWhiteBalanceSettings() const {
    return requireSlot(*this, table().fillAutoWhiteBalanceSettings, "FillAutoWhiteBalanceSettings");
}
GetSensitivityFn Plugin::getSensitivity() const {
    return requireSlot(*this, table().getSensitivity, "GetSensitivity");
}
StatsParseFn Plugin::statsParse() const {
    return requireSlot(*this, table().statsParse, "StatsParse");
}
FillTcRatioSettingsFn Plugin::fillTcRatioSettings() const {
    return requireSlot(*this, table().fillTcRatioSettings, "FillTcRatioSettings");
}
ModeSwitchingSettingsFn Plugin::modeSwitchingSettings() const {
    return requireSlot(*this, table().modeSwitchingSettings, "ModeSwitchingSettings");
}

// The pointers come in the map's key order, not load order. The session keeps ownership, so they
// must not outlive it.
std::vector<const Plugin*> Session::loadedPlugins() const {
    std::vector<const Plugin*> loaded;
    for (const auto& [name, plugin] : plugins_) {
        loaded.push_back(plugin.get());
    }
    return loaded;
}

std::string defaultLibDir() {
    return QUORLEN_PLUGIN_DIR;
}

// Empty pieces are dropped: "a::b" gives a and b, and an empty text gives no directory at all.
std::vector<std::string> splitSearchPath(const std::string& text) {
    std::vector<std::string> dirs;
    size_t start = 0;
    // The bound includes text.size() because a trailing colon leaves start there; the last piece
    // is then empty and the loop ends through the missing colon.
    while (start <= text.size()) {
        const size_t colon = text.find(':', start);
        const size_t end = colon == std::string::npos ? text.size() : colon;
        if (end > start) {
            dirs.push_back(text.substr(start, end - start));
        }
        if (colon == std::string::npos) {
            break;
        }
        start = colon + 1;
    }
    return dirs;
}

Session::Session(SessionOptions options) : options_(std::move(options)) {
    // With the default added, a search by sensor name has at least one directory to try and to
    // list in its error.
    if (options_.libDirs.empty()) {
        options_.libDirs.push_back(defaultLibDir());
    }
#ifdef QUORLEN_HAVE_PROPERTIES
    // The stand-in seeds itself from this file at the first property call, from inside a
    // plug-in's call; a FIFO or a device there is refused now, as any input file is.
    const char* seed = std::getenv(QUORLEN_PROPERTY_FILE_ENV);
    if (seed != nullptr && seed[0] != '\0') {
        try {
            checkInputFile(seed, kPropertyFile);
        } catch (const HostError& e) {
            // The path came from the environment, so the variable's name is put in front to show
            // where the bad value was set.
            throw HostError(fmt::format("{}: {}", QUORLEN_PROPERTY_FILE_ENV, e.what()));
        }
    }
#endif
}

Session::~Session() = default;

// The plug-in is stored only after it opened, so a failed load leaves no entry and a later call
// with the same argument tries again.
Plugin& Session::plugin(const std::string& sensorOrPath) {
    // The key is the argument as given, so a sensor name and a path are separate entries.
    auto found = plugins_.find(sensorOrPath);
    if (found != plugins_.end()) {
        return *found->second;
    }
    auto library = std::make_unique<quorlen::PluginLibrary>();
    std::string sensor;
    // The slash alone decides: a bare file name without one is taken as a sensor name and must
    // pass isKnownSensor.
    if (sensorOrPath.find('/') != std::string::npos) {
        sensor = sensorOfPath(sensorOrPath);
        if (!std::filesystem::exists(sensorOrPath)) {
            throw HostError(sensorOrPath + ": no such library file");
        }
        if (!library->open(sensorOrPath, "")) {
            throw HostError(library->error());
        }
    } else {
        sensor = sensorOrPath;
        if (!isKnownSensor(sensor)) {
            throw HostError(
                    fmt::format("unknown sensor '{}' (known: varnik, teloma, brisca; "
                                "or give a library path containing '/')",
                                sensor));
        }
        const std::string file = quorlen::pluginFileName(sensor);
        std::string dir;
        // The first directory that has the file wins. Only existence is tested here, so if that
        // file then fails to open, later directories are not tried.
        for (const std::string& candidate : options_.libDirs) {
            if (std::filesystem::exists(std::filesystem::path(candidate) / file)) {
                dir = candidate;
                break;
            }
        }
        if (dir.empty()) {
            std::string searched;
            for (const std::string& candidate : options_.libDirs) {
                searched += (searched.empty() ? "" : ":") + candidate;
            }
            throw HostError(fmt::format("{}: {} not found in {}", sensor, file, searched));
        }
        if (!library->open(file, dir)) {
            throw HostError(library->error());
        }
    }
    auto plugin = std::make_unique<Plugin>(sensor, std::move(library));
    // The reference is to the heap object, which stays put when the unique_ptr moves into the map
    // and when more plug-ins are added.
    Plugin& ref = *plugin;
    plugins_.emplace(sensorOrPath, std::move(plugin));
    return ref;
}

void Session::setProperty(const std::string& key, const std::string& value) {
#ifdef QUORLEN_HAVE_PROPERTIES
    if (property_set(key.c_str(), value.c_str()) != 0) {
        throw HostError(fmt::format("cannot set property {}={}", key, value));
    }
#else
    throw HostError(fmt::format("cannot set property {}={}: this build has no property stand-in",
                                key, value));
#endif
}

void Session::setDeviceRoot(const std::string& root) {
    // The error_code form lets a failure be reported as a HostError with the path, instead of a
    // filesystem exception. A directory that already exists is no error.
    std::error_code error;
    std::filesystem::create_directories(root, error);
    if (error) {
        throw HostError(fmt::format("{}: cannot create device root: {}", root, error.message()));
    }
    // Made absolute so that a later change of working directory does not move the root.
    deviceRoot_ = std::filesystem::absolute(root).string();
#ifdef QUORLEN_HAVE_DEVICE_FILES
    // The final 1 replaces a value inherited from the caller's environment.
    setenv(QUORLEN_DEVICE_ROOT_ENV, deviceRoot_.c_str(), 1);
#else
    setenv("QUORLEN_DEVICE_ROOT", deviceRoot_.c_str(), 1);
#endif
}

}  // namespace sensorhost
