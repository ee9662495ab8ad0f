// SPDX-License-Identifier: Apache-2.0
// A run of sensorhost: the plug-ins it loaded (once each, as a camera host does) in the runners
// that execute their calls, and the properties and device root it set for them.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/catalog/catalog.h"
#include "host/elf/elf_info.h"
#include "host/transport/runner_client.h"
#include "quorlen/sensor/api_table.h"
#include "runner/protocol.h"

namespace sensorhost {

class AdbDevice;

using wire::SlotInfo;
using wire::tableSlots;

// The host's statistics buffers of one StatsParse call, pointed to by the result record.
struct StatsBufferSizes {
    size_t bytes[wire::kStatsBuffers];
};

// A plug-in loaded in a runner. `sensor` is the sensor's name (as the catalog knows it), from the
// argument or from the library's file name when the argument was a path. The calls take and give
// host records in this build's layout; the runner sees them in its own.
class Plugin {
  public:
    Plugin(std::string sensor, std::string path, ElfFileInfo elf, RunnerClient& runner,
           uint32_t handle, const std::vector<uint32_t>& tableWords, uint32_t changedPastTable);
    const std::string& sensor() const { return sensor_; }
    const std::string& path() const { return path_; }
    const ElfFileInfo& elf() const { return elf_; }
    const RunnerClient& runner() const { return runner_; }
    RunnerClient& runner() { return runner_; }
    uint32_t handle() const { return handle_; }
    // The table in the device's layout, as the entry point left it (kTableMarkerWord: not stored).
    uint32_t tableWord(uint32_t armOffset) const { return tableWords_[armOffset / 4]; }
    bool slotFilled(wire::Function function) const;
    // Bytes of the table's storage past the table that the entry point changed.
    uint32_t changedPastTable() const { return changedPastTable_; }

    // Each throws HostError "<sensor>: slot <Name> (+<offset>) is empty" for an empty slot.
    int calculateExposure(ExposureCalcResult& result, ExposureCalcRequest& request) const;
    // The map is request.registerMap's; what the plug-in wrote into it comes back there too.
    int fillExposureSettings(RegisterSettingList& list, ExposureSettingsRequest& request) const;
    int fillAutoWhiteBalanceSettings(RegisterSettingList& list, float gain0, float gain1,
                                     float gain2) const;
    int32_t getSensitivity(float value, const SensitivityContext& context) const;
    int fillTcRatioSettings(RegisterSettingList& list, const TcRatioRequest& request) const;
    int modeSwitchingSettings(RegisterSettingList& list, const ModeSwitchRequest& request) const;
    // The buffers the result points to, of the given sizes, all filled with `fill`, receive what
    // the plug-in wrote.
    void statsParse(const std::vector<uint8_t>& footer, StatsParseResult& result, int32_t statsType,
                    int32_t statsSubType, const StatsBufferSizes& sizes, uint8_t fill) const;

    // `count` calls of one function in one round trip: inputs and outputs as the protocol lays
    // them out.
    std::vector<uint8_t> callBatch(wire::Function function, uint32_t count,
                                   const std::vector<uint8_t>& inputs) const;
    // The same with `tailSize` bytes at `tail` after the inputs, sent from where they are.
    std::vector<uint8_t> callBatch(wire::Function function, uint32_t count,
                                   const std::vector<uint8_t>& inputs, const uint8_t* tail,
                                   size_t tailSize) const;
    void requireSlot(wire::Function function) const;

    // Single calls of this plug-in run in order in one round trip (wire::kOpSequence); each
    // call's patches copy bytes from earlier outputs into its input first. Returns each output.
    struct Patch {
        uint32_t fromCall;
        uint32_t fromOffset;
        uint32_t toOffset;
        uint32_t bytes;
    };
    struct SequenceCall {
        wire::Function function;
        std::vector<uint8_t> input;
        std::vector<Patch> patches;
    };
    std::vector<std::vector<uint8_t>> callSequence(const std::vector<SequenceCall>& calls) const;

  private:
    std::string sensor_;
    std::string path_;
    ElfFileInfo elf_;
    RunnerClient& runner_;
    uint32_t handle_;
    std::vector<uint32_t> tableWords_;
    uint32_t changedPastTable_;
};

struct SessionOptions {
    // Directories searched, in order, for a plug-in named by its sensor.
    std::vector<std::string> libDirs;
    // The command that runs a 32-bit ARM runner; empty: $SENSORHOST_QEMU, else
    // "qemu-arm -L /usr/arm-linux-gnueabi".
    std::string qemu;
    // "" (native or qemu by the library's machine), "adb" or "adb:SERIAL".
    std::string runnerVia;
    // The runners' stderr on the terminal instead of in a log file named when one stops.
    bool showRunnerStderr = false;
    // The longest wait for one runner answer, in seconds; 0: no limit. A runner that does not
    // answer in time is stopped and the call fails (RunnerTimedOut).
    double callTimeoutSeconds = 0.0;
};

class Session {
  public:
    explicit Session(SessionOptions options);
    ~Session();

    // Loads (on first use) and returns a plug-in. `sensorOrPath` is a sensor name, searched as
    // com.quorlen.sensor.<name>.so in the library directories, or a path containing '/'.
    // Throws HostError for an unknown sensor, a missing or damaged file or a library that is no
    // plug-in.
    Plugin& plugin(const std::string& sensorOrPath);
    // The library file a sensor name or path stands for, checked to exist.
    std::string libraryPath(const std::string& sensorOrPath) const;

    // Sets a system property for the plug-ins of this run: property_set of the property
    // stand-in in every runner, now and in those started later.
    void setProperty(const std::string& key, const std::string& value);
    // Points the plug-ins' device files below `root` (created when missing).
    void setDeviceRoot(const std::string& root);
    const std::string& deviceRoot() const { return deviceRoot_; }
    // A runner tried before the one beside a library (for plug-ins delivered without theirs);
    // it serves the libraries of its own machine.
    void setRunnerPath(std::string path) { runnerPath_ = std::move(path); }
    // The call timeout of every runner, now and later (SessionOptions::callTimeoutSeconds).
    void setCallTimeout(double seconds);
    double callTimeout() const { return options_.callTimeoutSeconds; }
    // The plug-ins loaded so far, in name order.
    std::vector<const Plugin*> loadedPlugins() const;

  private:
    RunnerClient& runnerFor(const std::string& libraryPath, const ElfFileInfo& elf);
    std::string remotePath(RunnerClient& runner, const std::string& libraryPath);
    void sendEnvironment(RunnerClient& runner, const std::string& key);

    SessionOptions options_;
    std::map<std::string, std::unique_ptr<RunnerClient>> runners_;
    std::map<std::string, std::unique_ptr<Plugin>> plugins_;
    std::vector<std::pair<std::string, std::string>> properties_;
    std::unique_ptr<AdbDevice> adb_;  // --runner-via adb: this run's files on the device
    std::string runnerPath_;
    std::string deviceRoot_;
};

// The library directories when --lib-dir is not given: the build's plug-in directory.
std::string defaultLibDir();
// Splits "a:b:c" into directories.
std::vector<std::string> splitSearchPath(const std::string& text);
// The runner's file name, beside the plug-ins of every build.
constexpr const char* kRunnerFileName = "sensorhost-runner";
// The qemu command for ARM runners when neither --qemu nor SENSORHOST_QEMU names one.
constexpr const char* kDefaultQemu = "qemu-arm -L /usr/arm-linux-gnueabi";

}  // namespace sensorhost
