// SPDX-License-Identifier: Apache-2.0
// `info`: what a plug-in file is (ELF class, machine, float ABI, dynamic section, exports, build
// id), then one entry-point call in its runner: version words, filled slots, and whether it left
// the host's words of the table alone. The file part needs no runner.
#include <fmt/format.h>

#include <cstddef>
#include <filesystem>
#include <iostream>

#include "commands/commands.h"
#include "host/elf/elf_decode.h"
#include "host/elf/elf_info.h"
#include "host/records/warnings.h"

namespace sensorhost {

namespace {

// Reports on a library in two stages: ELF facts read straight from the file, then facts about its
// table taken from the loaded plug-in. runInfo merges both into one Json object, which is either
// emitted or passed to printFile and printTable for the text form. A plug-in that fails to load
// does not stop the file stage: the error text is kept, the file's facts are output with it, and
// only then is the error thrown.
std::string hexWord(uint64_t value) {
    return fmt::format("{:#x}", value);
}

// The separator goes in front of an item once the text is non-empty, so {"a", "b"} gives "a, b"
// with no trailing comma. An empty list gives the `none` text.
std::string joined(const std::vector<std::string>& items, const char* none = "(none)") {
    std::string text;
    for (const std::string& item : items) {
        text += (text.empty() ? "" : ", ") + item;
    }
    return text.empty() ? std::string(none) : text;
}

// What the file carries that a vendor library must not: a search path baked in at build time.
Json fileWarnings(const ElfFileInfo& elf) {
    Json warnings = Json::array();
    // The first pair spells out its type, from which the list's element type is deduced. Both tags
    // are tested on their own, so a file that carries both gets two warnings and one that carries
    // neither gets an empty array.
    for (const auto& [tag, value] :
         {std::pair<std::string, std::string>{"RUNPATH", elf.runpath}, {"RPATH", elf.rpath}}) {
        if (!value.empty()) {
            warnings.push_back(
                    {{"code", "search-path"},
                     {"message", fmt::format("{} {}: a vendor library carries none; the device's "
                                             "loader searches its own paths",
                                             tag, value)}});
        }
    }
    return warnings;
}

Json fileJson(const std::string& path, const ElfFileInfo& elf) {
    Json out = Json::object();
    // Relative paths are resolved against the current directory, then "." and ".." are folded as
    // text, without following symbolic links: lib/../a.so run from /w becomes /w/a.so.
    out["path"] = std::filesystem::absolute(path).lexically_normal().string();
    out["elfClass"] = elf.elfClass;
    out["machine"] = elf.machineName;
    // These two keys exist only when a float ABI was found, so a reader of the JSON must not count
    // on them. The other keys are set for every file, with empty values where the file has
    // nothing.
    if (!elf.floatAbi.empty()) {
        out["floatAbi"] = elf.floatAbi;
        out["fpu"] = elf.fpu;
    }
    out["soname"] = elf.soname;
    out["needed"] = elf.needed;
    out["runpath"] = elf.runpath;
    out["rpath"] = elf.rpath;
    out["bindNow"] = elf.bindNow;
    // The raw words are given as hex strings, 8 becoming "0x8"; the decoded names follow under
    // keys of their own.
    out["flags"] = hexWord(elf.flags);
    out["flags1"] = hexWord(elf.flags1);
    out["flagNames"] = dynamicFlagNames(elf.flags);
    out["flags1Names"] = dynamicFlags1Names(elf.flags1);
    out["textrel"] = elf.textrel;
    Json symbols = Json::array();
    for (const ElfSymbol& symbol : elf.exported) {
        symbols.push_back({{"name", symbol.name},
                           {"binding", symbol.binding},
                           {"visibility", symbol.visibility},
                           {"type", symbol.type},
                           {"demangled", demangledName(symbol.name)}});
    }
    out["exported"] = symbols;
    out["buildId"] = elf.buildId;
    return out;
}

// Takes only the path from `file`, which must therefore hold what fileJson built; the rest comes
// from `elf`. The sensor name is passed in because runInfo may have replaced the one derived from
// the path.
void printFile(const Json& file, const ElfFileInfo& elf, const std::string& sensor) {
    fmt::print("{}\n", file["path"].get<std::string>());
    fmt::print("  sensor    {}\n", sensor);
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
    fmt::print("  BIND_NOW  {}   FLAGS {} ({})   FLAGS_1 {} ({})\n", elf.bindNow ? "yes" : "no",
               hexWord(elf.flags), joined(dynamicFlagNames(elf.flags), "none"), hexWord(elf.flags1),
               joined(dynamicFlags1Names(elf.flags1), "none"));
    fmt::print("  TEXTREL   {}\n", elf.textrel ? "YES" : "no");
    fmt::print("  build id  {}\n", elf.buildId.empty() ? "(none)" : elf.buildId);
    fmt::print("  exported:\n");
    for (const ElfSymbol& symbol : elf.exported) {
        const std::string demangled = demangledName(symbol.name);
        // The demangled form is added only when it differs from the symbol's name, so plain C
        // names are not printed twice.
        fmt::print("    {:<6} {:<9} {:<6} {}{}\n", symbol.binding, symbol.visibility, symbol.type,
                   symbol.name, demangled == symbol.name ? "" : "  " + demangled);
    }
}

Json tableJson(Plugin& plugin) {
    Json out = Json::object();
    out["runner"] = {{"transport", plugin.runner().launch().label},
                     {"machine", plugin.runner().machine()},
                     {"pointerBits", plugin.runner().pointerBits()}};
    // tableWord takes a byte offset into the table: the major version is the word at 4, the minor
    // the word at 8.
    out["apiVersionMajor"] = plugin.tableWord(4);
    out["apiVersionMinor"] = plugin.tableWord(8);
    Json slots = Json::object();
    Json slotTable = Json::array();
    for (const SlotInfo& slot : tableSlots()) {
        // The same fill state goes out in two shapes: `slots` for lookup by name, `slotTable` as
        // an array in the order of tableSlots() with each slot's offset.
        slots[slot.name] = plugin.slotFilled(slot.function);
        slotTable.push_back({{"name", slot.name},
                             {"offset", slot.armOffset},
                             {"filled", plugin.slotFilled(slot.function)}});
    }
    out["slots"] = slots;
    out["slotTable"] = slotTable;
    // Host-reserved words and every byte past the table must still hold the host's marker.
    size_t touched = plugin.changedPastTable();
    for (uint32_t offset : {0u, 16u, 24u, 32u, 36u, 48u, 56u}) {
        const uint32_t word = plugin.tableWord(offset);
        for (uint32_t i = 0; i < 4; ++i) {
            // Compares byte i of the word with the marker and adds 1 for a mismatch. An untouched
            // word reads 0xA5A5A5A5; 0xA5A500A5 adds 1, for byte 1. The seven words can add at
            // most 28 to the count from past the table.
            touched += ((word >> (8 * i)) & 0xFF) != 0xA5;
        }
    }
    out["hostBytesTouched"] = touched;
    return out;
}

// `table` must contain the keys of tableJson, since the count of changed bytes is read from it and
// not worked out again. Versions and slots are asked of the plug-in a second time.
void printTable(Plugin& plugin, const Json& table) {
    fmt::print("  runner    {} ({}, {}-bit)\n", plugin.runner().launch().label,
               plugin.runner().machine(), plugin.runner().pointerBits());
    fmt::print("  version   {}.{}\n", plugin.tableWord(4), plugin.tableWord(8));
    fmt::print("  slots:\n");
    for (const SlotInfo& slot : tableSlots()) {
        fmt::print("    +{:<3} {:<30} {}\n", slot.armOffset, slot.name,
                   plugin.slotFilled(slot.function) ? "filled" : "empty");
    }
    const size_t touched = table["hostBytesTouched"].get<size_t>();
    fmt::print("  host words of the table: {}\n",
               touched == 0 ? "untouched" : fmt::format("{} bytes CHANGED", touched));
}

int runInfo(const GlobalOptions& g, const std::string& sensor) {
    auto session = openSession(g);
    // The file is read and checked before the runner's dynamic loader sees it, and shown even
    // when no runner can load it.
    const std::string path = session->libraryPath(sensor);
    const ElfFileInfo elf = readElfFile(path);
    // A first value derived from the path, so that there is a name even if loading fails; the
    // plug-in's own name replaces it below.
    Json out = {{"sensor", sensorOfPath(path)}};
    out.update(fileJson(path, elf));
    const Json warnings = fileWarnings(elf);
    Plugin* plugin = nullptr;
    std::string tableError;
    try {
        // Only HostError is held back here; any other exception leaves runInfo before anything is
        // output. From here on a null `plugin` means that loading failed, and `tableError` says
        // why.
        plugin = &session->plugin(sensor);
    } catch (const HostError& e) {
        tableError = e.what();
    }
    if (plugin != nullptr) {
        out["sensor"] = plugin->sensor();
        out.update(tableJson(*plugin));
    } else {
        // tableJson adds no "table" key, so a null one, together with "tableError", marks a table
        // that was not read.
        out["table"] = nullptr;
        out["tableError"] = tableError;
    }
    out["warnings"] = warnings;
    if (g.json) {
        if (plugin != nullptr) {
            emitJson(withLibrary(out, *plugin));
        } else {
            out["library"] = nullptr;
            emitJson(out);
        }
    } else {
        if (plugin != nullptr) {
            printLibraryHeader(*plugin);
        }
        printFile(out, elf, out["sensor"].get<std::string>());
        if (plugin != nullptr) {
            printTable(*plugin, out);
        } else {
            fmt::print("  table     not read: {}\n", tableError);
        }
        std::cout << warningLines(warnings);
    }
    if (plugin == nullptr) {
        // Thrown after the output, so the file's facts are already out when the command fails. The
        // new exception carries over only the message of the one caught.
        throw HostError(tableError);
    }
    return kExitOk;
}

}  // namespace

void addInfoCommand(CLI::App& app, const CommandContext& context) {
    // Shared with the callback, because the parser writes the string after this function has
    // returned.
    auto sensor = std::make_shared<std::string>();
    auto* info = app.add_subcommand("info", "the library file (ELF, exports) and its table");
    info->add_option("SENSOR", *sensor, "varnik, teloma, brisca, or a library path")->required();
    context.onChosen(info, [&g = context.global, sensor] { return runInfo(g, *sensor); });
}

}  // namespace sensorhost
