// SPDX-License-Identifier: Apache-2.0
// The session every subcommand opens and the --sensor-mode switch several of them take.
#include "commands/command.h"

#include <fmt/format.h>

#include <iostream>

#include "host/calls.h"

namespace sensorhost {

SessionOptions sessionOptions(const GlobalOptions& g) {
    SessionOptions options;
    options.libDirs = splitSearchPath(g.libDir.empty() ? defaultLibDir() : g.libDir);
    options.qemu = g.qemu;
    options.runnerVia = g.runnerVia;
    return options;
}

std::unique_ptr<Session> openSession(const GlobalOptions& g) {
    auto session = std::make_unique<Session>(sessionOptions(g));
    for (const std::string& prop : g.props) {
        const size_t eq = prop.find('=');
        if (eq == std::string::npos || eq == 0) {
            throw HostError(fmt::format("--prop {}: expected KEY=VALUE", prop));
        }
        session->setProperty(prop.substr(0, eq), prop.substr(eq + 1));
    }
    if (!g.deviceRoot.empty()) {
        session->setDeviceRoot(g.deviceRoot);
    }
    return session;
}

void emitJson(const Json& j) {
    std::cout << j.dump(2) << "\n";
}

void addSensorMode(CLI::App* app, int& sensorMode) {
    app->add_option("--sensor-mode", sensorMode,
                    "switch varnik's sensor mode first (ModeSwitchingSettings); 2 is 3HDR");
}

std::optional<Json> applySensorMode(Plugin& plugin, int sensorMode, bool json) {
    if (sensorMode < 0) {
        return std::nullopt;
    }
    if (sensorMode > 255) {
        throw HostError("--sensor-mode is one byte (0 to 255)");
    }
    Json record = callModeSwitch(plugin, static_cast<uint8_t>(sensorMode));
    if (!json) {
        fmt::print("{}: ModeSwitchingSettings(mode {}) returned {} first\n", plugin.sensor(),
                   sensorMode, record["out"]["returned"].get<int>());
    }
    return record;
}

Json withModeSwitch(Json record, const std::optional<Json>& modeSwitch) {
    if (!modeSwitch) {
        return record;
    }
    Json out = Json::object();
    out["modeSwitch"] = *modeSwitch;
    for (auto it = record.begin(); it != record.end(); ++it) {
        out[it.key()] = it.value();
    }
    return out;
}

}  // namespace sensorhost
