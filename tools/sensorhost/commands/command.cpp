// SPDX-License-Identifier: Apache-2.0
// The session every subcommand opens and the --sensor-mode switch several of them take.
#include "commands/command.h"

#include <fmt/format.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>

#include "host/plugin/calls.h"
#include "host/records/register_names.h"
#include "host/trace/provenance.h"

namespace sensorhost {

SessionOptions sessionOptions(const GlobalOptions& g) {
    SessionOptions options;
    options.libDirs = splitSearchPath(g.libDir.empty() ? defaultLibDir() : g.libDir);
    options.qemu = g.qemu;
    options.runnerVia = g.runnerVia;
    options.showRunnerStderr = g.verbose;
    return options;
}

std::vector<std::pair<std::string, std::string>> propertyOptions(const GlobalOptions& g) {
    std::vector<std::pair<std::string, std::string>> properties;
    for (const std::string& prop : g.props) {
        const size_t eq = prop.find('=');
        if (eq == std::string::npos || eq == 0) {
            throw HostError(fmt::format("--prop {}: expected KEY=VALUE", prop));
        }
        properties.emplace_back(prop.substr(0, eq), prop.substr(eq + 1));
    }
    return properties;
}

std::unique_ptr<Session> openSession(const GlobalOptions& g) {
    auto session = std::make_unique<Session>(sessionOptions(g));
    for (const auto& [key, value] : propertyOptions(g)) {
        session->setProperty(key, value);
    }
    if (!g.deviceRoot.empty()) {
        session->setDeviceRoot(g.deviceRoot);
    }
    if (!g.runner.empty()) {
        session->setRunnerPath(g.runner);
    }
    return session;
}

Json withLibrary(Json out, const Plugin& plugin) {
    out["library"] = libraryJson(plugin);
    return out;
}

void printLibraryHeader(const Plugin& plugin) {
    fmt::print("library {}\n", libraryText(plugin));
}

Json withLibraries(Json out, const Session& session) {
    out["libraries"] = Json::array();
    for (const Plugin* plugin : session.loadedPlugins()) {
        out["libraries"].push_back(libraryJson(*plugin));
    }
    return out;
}

void printLibrariesHeader(const Session& session) {
    for (const Plugin* plugin : session.loadedPlugins()) {
        printLibraryHeader(*plugin);
    }
}

void emitJson(const Json& j) {
    std::cout << j.dump(2) << "\n";
}

CLI::Validator integerIn(int64_t min, int64_t max) {
    return CLI::Validator(
            [min, max](std::string& text) -> std::string {
                const std::string range = fmt::format("{} to {}", min, max);
                if (text.empty()) {
                    return "expected an integer from " + range + ", got an empty value";
                }
                errno = 0;
                char* end = nullptr;
                const long long value = std::strtoll(text.c_str(), &end, 0);
                if (end != text.c_str() + text.size() ||
                    std::isspace(static_cast<unsigned char>(text[0])) != 0) {
                    return fmt::format("expected an integer from {}, got \"{}\"", range,
                                       clippedText(text));
                }
                if (errno == ERANGE || value < min || value > max) {
                    return fmt::format("{} is out of range ({})", clippedText(text), range);
                }
                return std::string();
            },
            fmt::format("{} to {}", min, max));
}

CLI::Validator unsigned64() {
    return CLI::Validator(
            [](std::string& text) -> std::string {
                const std::string range = fmt::format("0 to {}", UINT64_MAX);
                if (text.empty()) {
                    return "expected an integer from " + range + ", got an empty value";
                }
                if (text[0] == '-') {
                    return fmt::format("{} is out of range ({})", clippedText(text), range);
                }
                errno = 0;
                char* end = nullptr;
                std::strtoull(text.c_str(), &end, 0);
                if (end != text.c_str() + text.size() ||
                    std::isdigit(static_cast<unsigned char>(text[0])) == 0) {
                    return fmt::format("expected an integer from {}, got \"{}\"", range,
                                       clippedText(text));
                }
                if (errno == ERANGE) {
                    return fmt::format("{} is out of range ({})", clippedText(text), range);
                }
                return std::string();
            },
            fmt::format("0 to {}", UINT64_MAX));
}

CLI::Validator searchPath() {
    return CLI::Validator(
            [](std::string& text) -> std::string {
                if (text.empty()) {
                    return "empty; name one or more plug-in directories, separated by ':'";
                }
                size_t element = 1;
                for (size_t start = 0;; ++element) {
                    const size_t colon = text.find(':', start);
                    const size_t end = colon == std::string::npos ? text.size() : colon;
                    if (end == start) {
                        return fmt::format(
                                "element {} of \"{}\" is empty; name a directory "
                                "there",
                                element, clippedText(text));
                    }
                    if (colon == std::string::npos) {
                        return std::string();
                    }
                    start = colon + 1;
                }
            },
            "DIR[:DIR...]");
}

CLI::Validator floatNumber() {
    return CLI::Validator(
            [](std::string& text) -> std::string {
                if (text.empty()) {
                    return "expected a number, got an empty value";
                }
                char* end = nullptr;
                const double value = std::strtod(text.c_str(), &end);
                if (end != text.c_str() + text.size() ||
                    std::isspace(static_cast<unsigned char>(text[0])) != 0) {
                    return fmt::format("expected a number, got \"{}\"", clippedText(text));
                }
                if (std::isfinite(value) &&
                    std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max())) {
                    return fmt::format("{} is out of range for a float (magnitude at most {})",
                                       clippedText(text),
                                       floatText(std::numeric_limits<float>::max()));
                }
                return std::string();
            },
            "");
}

void addSensorMode(CLI::App* app, int& sensorMode) {
    app->add_option("--sensor-mode", sensorMode,
                    "switch varnik's sensor mode first (ModeSwitchingSettings); 2 is 3HDR")
            ->check(integerIn(0, 255));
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

Json withNamedRegisters(Json record) {
    const std::string sensor = record.value("sensor", std::string());
    if (record.contains("out") && record["out"].contains("list")) {
        record["out"]["list"] = namedRegisterList(sensor, record["out"]["list"], Json());
    }
    if (record.contains("out") && record["out"].contains("settings") &&
        record["out"]["settings"].contains("list")) {
        record["out"]["settings"]["list"] = namedRegisterList(
                sensor, record["out"]["settings"]["list"], record["in"].value("map", Json()));
    }
    return record;
}

Json withModeSwitch(Json record, const std::optional<Json>& modeSwitch) {
    // The same keys with or without --sensor-mode: the switch's record or null, then the call's.
    Json out = Json::object();
    out["modeSwitch"] = modeSwitch ? withNamedRegisters(*modeSwitch) : Json();
    for (auto it = record.begin(); it != record.end(); ++it) {
        out[it.key()] = it.value();
    }
    return out;
}

}  // namespace sensorhost
