// SPDX-License-Identifier: Apache-2.0
// `info`: what a loaded plug-in is (path, SONAME, NEEDED, version words, filled slots) and
// whether it left the host's words of the table alone.
#include <fmt/format.h>

#include <cstddef>
#include <filesystem>

#include "commands/commands.h"
#include "host/elf_info.h"

namespace sensorhost {

namespace {

int runInfo(const GlobalOptions& g, const std::string& sensor) {
    auto session = openSession(g);
    Plugin& plugin = session->plugin(sensor);
    const ElfDynamicInfo elf = readElfDynamicInfo(plugin.path());
    Json out = Json::object();
    out["sensor"] = plugin.sensor();
    out["path"] = std::filesystem::absolute(plugin.path()).lexically_normal().string();
    out["soname"] = elf.soname;
    out["elfClass"] = elf.elfClass;
    out["needed"] = elf.needed;
    out["apiVersionMajor"] = plugin.table().apiVersionMajor;
    out["apiVersionMinor"] = plugin.table().apiVersionMinor;
    Json slots = Json::object();
    for (const SlotInfo& slot : tableSlots()) {
        slots[slot.name] = slot.filled(plugin.table());
    }
    out["slots"] = slots;
    // Host-reserved words and every byte past the table must still hold the host's marker.
    const uint8_t* bytes = plugin.library().tableBytes();
    size_t touched = 0;
    const size_t reserved[] = {offsetof(SensorLibraryApiTable, hostReserved0),
                               offsetof(SensorLibraryApiTable, hostReserved16),
                               offsetof(SensorLibraryApiTable, hostReserved24),
                               offsetof(SensorLibraryApiTable, hostReserved32),
                               offsetof(SensorLibraryApiTable, hostReserved36),
                               offsetof(SensorLibraryApiTable, hostReserved48),
                               offsetof(SensorLibraryApiTable, hostReserved56)};
    for (size_t offset : reserved) {
        for (size_t i = 0; i < 4; ++i) {
            touched += bytes[offset + i] != quorlen::PluginLibrary::kTableMarker;
        }
    }
    for (size_t i = sizeof(SensorLibraryApiTable); i < quorlen::PluginLibrary::kTableStorageBytes;
         ++i) {
        touched += bytes[i] != quorlen::PluginLibrary::kTableMarker;
    }
    out["hostBytesTouched"] = touched;
    if (g.json) {
        emitJson(out);
        return kExitOk;
    }
    fmt::print("{}\n", out["path"].get<std::string>());
    fmt::print("  sensor    {}\n", plugin.sensor());
    fmt::print("  SONAME    {}\n", elf.soname.empty() ? "(none)" : elf.soname);
    std::string needed;
    for (const std::string& n : elf.needed) {
        needed += (needed.empty() ? "" : ", ") + n;
    }
    fmt::print("  NEEDED    {}\n", needed);
    fmt::print("  version   {}.{}\n", plugin.table().apiVersionMajor,
               plugin.table().apiVersionMinor);
    fmt::print("  slots:\n");
    for (const SlotInfo& slot : tableSlots()) {
        fmt::print("    +{:<3} {:<30} {}\n", slot.armOffset, slot.name,
                   slot.filled(plugin.table()) ? "filled" : "empty");
    }
    fmt::print("  host words of the table: {}\n",
               touched == 0 ? "untouched" : fmt::format("{} bytes CHANGED", touched));
    return kExitOk;
}

}  // namespace

void addInfoCommand(CLI::App& app, const CommandContext& context) {
    auto sensor = std::make_shared<std::string>();
    auto* info = app.add_subcommand("info", "library path, SONAME, version words, filled slots");
    info->add_option("SENSOR", *sensor, "varnik, teloma, brisca, or a library path")->required();
    context.onChosen(info, [&g = context.global, sensor] { return runInfo(g, *sensor); });
}

}  // namespace sensorhost
