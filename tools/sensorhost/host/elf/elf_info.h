// SPDX-License-Identifier: Apache-2.0
// A shared library file as libelf reads it: checked to be a whole ELF object, then its class,
// machine, float ABI, dynamic section, exported symbols and build id.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sensorhost {

struct ElfSymbol {
    std::string name;
    std::string binding;     // "GLOBAL", "WEAK"
    std::string visibility;  // "DEFAULT", "PROTECTED"
    std::string type;        // "FUNC", "OBJECT", ...
};

struct ElfFileInfo {
    int elfClass = 0;  // 32 or 64
    uint16_t machine = 0;
    std::string machineName;  // "ARM", "x86-64", ...
    // ARM only: "softfp", "hard" or "soft", from the build attributes, and the FPU they name.
    std::string floatAbi;
    std::string fpu;
    std::string soname;  // empty when the library has none
    std::vector<std::string> needed;
    std::string runpath;
    std::string rpath;
    bool bindNow = false;  // DT_BIND_NOW, DF_BIND_NOW or DF_1_NOW
    uint64_t flags = 0;
    uint64_t flags1 = 0;
    bool textrel = false;  // DT_TEXTREL or DF_TEXTREL
    std::vector<ElfSymbol> exported;
    std::string buildId;  // hex, empty when there is none
};

// Reads and checks the file: a regular, non-empty ELF shared object whose headers, sections and
// segments all lie inside it. Throws HostError "<path>: <why>" otherwise; so a file that passes
// can be handed to the dynamic loader.
ElfFileInfo readElfFile(const std::string& path);

// The machine of this build's own code (EM_X86_64 on x86-64, ...) and its ELF class.
uint16_t hostElfMachine();
int hostElfClass();

// The sensor a library serves, from its file name com.quorlen.sensor.<sensor>.so; a file of
// another name gives that name.
std::string sensorOfPath(const std::string& path);

}  // namespace sensorhost
