// SPDX-License-Identifier: Apache-2.0
// `info`: what a plug-in file is (ELF class, machine, float ABI, dynamic section, exports, build
// id), then one entry-point call in its runner: version words, filled slots, and whether it left
// the host's words of the table alone.
#include <fmt/format.h>

#include <cstddef>
#include <filesystem>

#include "commands/commands.h"
#include "host/elf_info.h"

namespace sensorhost {

namespace {

std::string hexWord(uint64_t value) {
    return fmt::format("{:#x}", value);
}

int runInfo(const GlobalOptions& g, const std::string& sensor) {
    auto session = openSession(g);
    // The file is read and checked before the runner's dynamic loader sees it.
    Plugin& plugin = session->plugin(sensor);
    const ElfFileInfo& elf = plugin.elf();
    Json out = Json::object();
    out["sensor"] = plugin.sensor();
    out["path"] = std::filesystem::absolute(plugin.path()).lexically_normal().string();
    out["elfClass"] = elf.elfClass;
    out["machine"] = elf.machineName;
    if (!elf.floatAbi.empty()) {
        out["floatAbi"] = elf.floatAbi;
        out["fpu"] = elf.fpu;
    }
    out["soname"] = elf.soname;
    out["needed"] = elf.needed;
    out["runpath"] = elf.runpath;
    out["rpath"] = elf.rpath;
    out["bindNow"] = elf.bindNow;
    out["flags"] = hexWord(elf.flags);
    out["flags1"] = hexWord(elf.flags1);
    out["textrel"] = elf.textrel;
    Json symbols = Json::array();
    for (const ElfSymbol& symbol : elf.exported) {
        symbols.push_back({{"name", symbol.name},
                           {"binding", symbol.binding},
                           {"visibility", symbol.visibility},
                           {"type", symbol.type}});
    }
    out["exported"] = symbols;
    out["buildId"] = elf.buildId;
    out["runner"] = {{"transport", plugin.runner().launch().label},
                     {"machine", plugin.runner().machine()},
                     {"pointerBits", plugin.runner().pointerBits()}};
    out["apiVersionMajor"] = plugin.tableWord(4);
    out["apiVersionMinor"] = plugin.tableWord(8);
    Json slots = Json::object();
    for (const SlotInfo& slot : tableSlots()) {
        slots[slot.name] = plugin.slotFilled(slot.function);
    }
    out["slots"] = slots;
    // Host-reserved words and every byte past the table must still hold the host's marker.
    size_t touched = plugin.changedPastTable();
    for (uint32_t offset : {0u, 16u, 24u, 32u, 36u, 48u, 56u}) {
        const uint32_t word = plugin.tableWord(offset);
        for (uint32_t i = 0; i < 4; ++i) {
            touched += ((word >> (8 * i)) & 0xFF) != 0xA5;
        }
    }
    out["hostBytesTouched"] = touched;
    if (g.json) {
        emitJson(withLibrary(out, plugin));
        return kExitOk;
    }
    printLibraryHeader(plugin);
    const auto joined = [](const std::vector<std::string>& items) {
        std::string text;
        for (const std::string& item : items) {
            text += (text.empty() ? "" : ", ") + item;
        }
        return text.empty() ? std::string("(none)") : text;
    };
    fmt::print("{}\n", out["path"].get<std::string>());
    fmt::print("  sensor    {}\n", plugin.sensor());
    fmt::print("  ELF       {}-bit {}\n", elf.elfClass, elf.machineName);
    if (!elf.floatAbi.empty()) {
        fmt::print("  float ABI {}, FPU {}\n", elf.floatAbi, elf.fpu);
    }
    fmt::print("  SONAME    {}\n", elf.soname.empty() ? "(none)" : elf.soname);
    fmt::print("  NEEDED    {}\n", joined(elf.needed));
    fmt::print("  RUNPATH   {}\n", elf.runpath.empty() ? "(none)" : elf.runpath);
    if (!elf.rpath.empty()) {
        fmt::print("  RPATH     {}\n", elf.rpath);
    }
    fmt::print("  BIND_NOW  {}   FLAGS {}   FLAGS_1 {}\n", elf.bindNow ? "yes" : "no",
               hexWord(elf.flags), hexWord(elf.flags1));
    fmt::print("  TEXTREL   {}\n", elf.textrel ? "YES" : "no");
    fmt::print("  build id  {}\n", elf.buildId.empty() ? "(none)" : elf.buildId);
    fmt::print("  exported:\n");
    for (const ElfSymbol& symbol : elf.exported) {
        fmt::print("    {:<6} {:<9} {:<6} {}\n", symbol.binding, symbol.visibility, symbol.type,
                   symbol.name);
    }
    fmt::print("  runner    {} ({}, {}-bit)\n", plugin.runner().launch().label,
               plugin.runner().machine(), plugin.runner().pointerBits());
    fmt::print("  version   {}.{}\n", plugin.tableWord(4), plugin.tableWord(8));
    fmt::print("  slots:\n");
    for (const SlotInfo& slot : tableSlots()) {
        fmt::print("    +{:<3} {:<30} {}\n", slot.armOffset, slot.name,
                   plugin.slotFilled(slot.function) ? "filled" : "empty");
    }
    fmt::print("  host words of the table: {}\n",
               touched == 0 ? "untouched" : fmt::format("{} bytes CHANGED", touched));
    return kExitOk;
}

}  // namespace

void addInfoCommand(CLI::App& app, const CommandContext& context) {
    auto sensor = std::make_shared<std::string>();
    auto* info = app.add_subcommand("info", "the library file (ELF, exports) and its table");
    info->add_option("SENSOR", *sensor, "varnik, teloma, brisca, or a library path")->required();
    context.onChosen(info, [&g = context.global, sensor] { return runInfo(g, *sensor); });
}

}  // namespace sensorhost
