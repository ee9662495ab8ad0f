// SPDX-License-Identifier: Apache-2.0
// The device side of the adb transport: a directory of one session's own on the device, and the
// runner and libraries pushed there with adb.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "host/transport/runner_client.h"

namespace sensorhost {

// Below this directory each session takes one of its own (process id and a count), so that
// sessions running at once (compare's sides and jobs) never write over a file another one runs
// or has loaded, and two builds' libraries of one name stay apart.
constexpr const char* kAdbRemoteDir = "/data/local/tmp/sensorhost";

class AdbDevice {
  public:
    // `runnerVia` is "adb" or "adb:SERIAL"; throws HostError for a serial the device shell would
    // not take as is.
    explicit AdbDevice(const std::string& runnerVia);
    // Removes the session's directory from the device when anything was pushed (best effort:
    // the runners have ended by then, and a device gone away is no error here).
    ~AdbDevice();
    AdbDevice(const AdbDevice&) = delete;
    AdbDevice& operator=(const AdbDevice&) = delete;

    // How to start the runner on the device. The first call creates the directory and pushes
    // `runnerPath`; later calls start the same pushed runner.
    RunnerLaunch runnerLaunch(const std::string& runnerPath);
    // The device path of a library, pushed on its first use. Throws HostError for a file name
    // the device shell would not take as is, and for a second library of the same file name.
    std::string push(const std::string& libraryPath);

  private:
    std::vector<std::string> command(std::initializer_list<std::string> words) const;

    std::vector<std::string> adb_;  // "adb" and, with a serial, "-s" SERIAL
    std::string label_;
    std::string dir_;
    std::string runner_;                         // the runner's device path, once pushed
    std::map<std::string, std::string> pushed_;  // device path: host path
};

}  // namespace sensorhost
