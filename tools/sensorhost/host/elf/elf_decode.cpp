// SPDX-License-Identifier: Apache-2.0
// Demangling through the C++ runtime's own demangler, and the flag bits as elf.h names them.
#include "host/elf/elf_decode.h"

#include <cxxabi.h>
#include <elf.h>
#include <fmt/format.h>

#include <cstdlib>
#include <memory>

namespace sensorhost {

namespace {

// Puts ELF flag words and linkage names into readable text. Each flag word has a table that pairs
// bits with names, and one template walks whichever table it is given, then writes the bits left
// over in hex. Linkage names take a separate way through the C++ runtime's demangler and come back
// unchanged when it cannot read them. Nothing is kept between calls.
struct FlagName {
    uint64_t bit;
    const char* name;
};

// The order here is the order of the names in the result.
constexpr FlagName kFlags[] = {{DF_ORIGIN, "ORIGIN"},
                               {DF_SYMBOLIC, "SYMBOLIC"},
                               {DF_TEXTREL, "TEXTREL"},
                               {DF_BIND_NOW, "BIND_NOW"},
                               {DF_STATIC_TLS, "STATIC_TLS"}};

// Kept apart from kFlags because the same bit means different things in the two words: bit 0 is
// ORIGIN in DT_FLAGS but NOW in DT_FLAGS_1.
constexpr FlagName kFlags1[] = {{DF_1_NOW, "NOW"},
                                {DF_1_GLOBAL, "GLOBAL"},
                                {DF_1_GROUP, "GROUP"},
                                {DF_1_NODELETE, "NODELETE"},
                                {DF_1_LOADFLTR, "LOADFLTR"},
                                {DF_1_INITFIRST, "INITFIRST"},
                                {DF_1_NOOPEN, "NOOPEN"},
                                {DF_1_ORIGIN, "ORIGIN"},
                                {DF_1_DIRECT, "DIRECT"},
                                {DF_1_TRANS, "TRANS"},
                                {DF_1_INTERPOSE, "INTERPOSE"},
                                {DF_1_NODEFLIB, "NODEFLIB"},
                                {DF_1_NODUMP, "NODUMP"},
                                {DF_1_CONFALT, "CONFALT"},
                                {DF_1_ENDFILTEE, "ENDFILTEE"},
                                {DF_1_DISPRELDNE, "DISPRELDNE"},
                                {DF_1_DISPRELPND, "DISPRELPND"},
                                {DF_1_NODIRECT, "NODIRECT"},
                                {DF_1_IGNMULDEF, "IGNMULDEF"},
                                {DF_1_NOKSYMS, "NOKSYMS"},
                                {DF_1_NOHDR, "NOHDR"},
                                {DF_1_EDITED, "EDITED"},
                                {DF_1_NORELOC, "NORELOC"},
                                {DF_1_SYMINTPOSE, "SYMINTPOSE"},
                                {DF_1_GLOBAUDIT, "GLOBAUDIT"},
                                {DF_1_SINGLETON, "SINGLETON"},
                                {DF_1_STUB, "STUB"},
                                {DF_1_PIE, "PIE"}};

// Takes the table as a reference to an array, so that N comes from the table itself and a new
// entry needs no count changed.
template <size_t N>
std::vector<std::string> names(uint64_t value, const FlagName (&table)[N]) {
    std::vector<std::string> out;
    for (const FlagName& f : table) {
        if ((value & f.bit) != 0) {
            out.emplace_back(f.name);
            // A named bit is cleared, so that the loop below meets only the bits without a name.
            value &= ~f.bit;
        }
    }
    // For DT_FLAGS 0x28 the table takes 0x8 as "BIND_NOW", and 0x20 is left for this loop, which
    // adds "0x20".
    for (int bit = 0; bit < 64; ++bit) {
        if ((value >> bit & 1) != 0) {
            // The one is widened before the shift, as shifting an int by 32 or more is undefined.
            out.push_back(fmt::format("{:#x}", uint64_t{1} << bit));
        }
    }
    return out;
}

}  // namespace

std::string demangledName(const std::string& name) {
    // __cxa_demangle also reads bare type encodings: without this test a C symbol named "i" would
    // come back as "int".
    if (name.rfind("_Z", 0) != 0) {
        return name;
    }
    int status = 0;
    // Given no buffer, the demangler allocates the text with malloc, so it must be released with
    // free and not with delete.
    std::unique_ptr<char, void (*)(void*)> text(
            abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), std::free);
    return status == 0 && text ? std::string(text.get()) : name;
}

std::vector<std::string> dynamicFlagNames(uint64_t flags) {
    return names(flags, kFlags);
}

std::vector<std::string> dynamicFlags1Names(uint64_t flags1) {
    return names(flags1, kFlags1);
}

}  // namespace sensorhost
