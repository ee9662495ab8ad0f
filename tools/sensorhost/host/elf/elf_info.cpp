// SPDX-License-Identifier: Apache-2.0
// libelf over the file's bytes in memory: the whole-object check first, then what `info` shows.
#include "host/elf/elf_info.h"

#include <fmt/format.h>
#include <gelf.h>
#include <libelf.h>

#include <memory>

#include "host/io/host_error.h"
#include "host/io/input_file.h"
#include "runner/library_check.h"

namespace sensorhost {

namespace {

// Reads a library into memory, checks it as a whole and gathers the facts about it in one
// ElfFileInfo. readElfFile drives this: the header checks, then checkWholeObject, then one walk
// over the sections that hands those of interest to the reader for their type. That order must
// stay, as the readers count on sections that lie inside the file. A file that is refused ends in
// a HostError that starts with its path, while a malformed ARM attribute list only cuts its own
// reading short.
constexpr uint32_t kShtArmAttributes = 0x70000003;  // SHT_ARM_ATTRIBUTES
constexpr uint32_t kTagFpArch = 10;                 // Tag_FP_arch
constexpr uint32_t kTagAbiVfpArgs = 28;             // Tag_ABI_VFP_args

struct ElfCloser {
    void operator()(Elf* elf) const { elf_end(elf); }
};

[[noreturn]] void fail(const std::string& path, const std::string& why) {
    throw HostError(fmt::format("{}: {}", path, why));
}

// A machine without a name here is still reported, by its number, as "machine 243".
std::string machineName(uint16_t machine) {
    switch (machine) {
        case EM_ARM:
            return "ARM";
        case EM_AARCH64:
            return "AArch64";
        case EM_X86_64:
            return "x86-64";
        case EM_386:
            return "i386";
        default:
            return fmt::format("machine {}", machine);
    }
}

// Decodes a ULEB128 number: seven bits per byte, the lowest first, the high bit set while more
// follow. The bytes 0x81 0x01 give 1 + (1 << 7) = 129. False means that the bytes ended, or that
// ten of them went by, without a last byte; p has then moved and value is partial.
bool readUleb(const uint8_t*& p, const uint8_t* end, uint64_t& value) {
    value = 0;
    for (unsigned shift = 0; p < end && shift < 64; shift += 7) {
        const uint8_t byte = *p++;
        value |= uint64_t{byte & 0x7Fu} << shift;
        if ((byte & 0x80) == 0) {
            return true;
        }
    }
    return false;
}

// Leaves p just past the terminating zero. False when there is none before end, so a true result
// also proves that the string ends inside the range.
bool skipString(const uint8_t*& p, const uint8_t* end) {
    while (p < end && *p != 0) {
        ++p;
    }
    if (p == end) {
        return false;
    }
    ++p;
    return true;
}

// The "aeabi" file attributes of .ARM.attributes: the argument-passing ABI and the FPU.
void readArmAttributes(const uint8_t* data, size_t size, ElfFileInfo& info) {
    // The first byte is the version of the attribute format, and 'A' is the one read here. The
    // size test comes first, so an empty section is never read from.
    if (size < 1 || data[0] != 'A') {
        return;
    }
    const uint8_t* p = data + 1;
    const uint8_t* end = data + size;
    // -1 stands for a tag not seen. For the FPU it ends as "none", as a stated 0 does.
    int64_t vfpArgs = -1;
    int64_t fpArch = -1;
    while (end - p >= 4) {
        const uint32_t length = uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
                                (uint32_t{p[3]} << 24);
        // The length counts its own four bytes. A smaller one has to stop the loop: a length of 0
        // would leave p where it is for ever.
        if (length < 4 || length > static_cast<size_t>(end - p)) {
            break;
        }
        const uint8_t* sectionEnd = p + length;
        const uint8_t* q = p + 4;
        const uint8_t* vendor = q;
        // Must come before the vendor name is made into a std::string, which reads up to a zero
        // byte.
        if (!skipString(q, sectionEnd)) {
            break;
        }
        const bool aeabi = std::string(reinterpret_cast<const char*>(vendor)) == "aeabi";
        // After the vendor name come subsections, each with a tag byte and a four-byte size that
        // counts these five bytes too; a size below 5 ends the loop, as it could not hold its own
        // header.
        while (aeabi && sectionEnd - q >= 5) {
            const uint8_t tag = *q;
            const uint32_t subLength = uint32_t{q[1]} | (uint32_t{q[2]} << 8) |
                                       (uint32_t{q[3]} << 16) | (uint32_t{q[4]} << 24);
            if (subLength < 5 || subLength > static_cast<size_t>(sectionEnd - q)) {
                break;
            }
            const uint8_t* attrEnd = q + subLength;
            const uint8_t* a = q + 5;
            if (tag == 1) {  // Tag_File: the attributes of the whole object
                while (a < attrEnd) {
                    uint64_t attr = 0;
                    if (!readUleb(a, attrEnd, attr)) {
                        break;
                    }
                    // Tags 4, 5 and 67 and odd tags above 32 carry strings; 32 a number and a
                    // string; the rest numbers.
                    if (attr == 4 || attr == 5 || attr == 67 || (attr > 32 && attr % 2 == 1)) {
                        if (!skipString(a, attrEnd)) {
                            break;
                        }
                        continue;
                    }
                    uint64_t value = 0;
                    if (!readUleb(a, attrEnd, value)) {
                        break;
                    }
                    // The string after the number has to be passed over as well, or its characters
                    // would be read as the next tags.
                    if (attr == 32 && !skipString(a, attrEnd)) {
                        break;
                    }
                    // When a tag occurs more than once, the last value read stands.
                    if (attr == kTagAbiVfpArgs) {
                        vfpArgs = static_cast<int64_t>(value);
                    } else if (attr == kTagFpArch) {
                        fpArch = static_cast<int64_t>(value);
                    }
                }
            }
            // Moves on by the stated size, not to where `a` stopped, so that an attribute list
            // broken off midway does not upset the next subsection.
            q = attrEnd;
        }
        p = sectionEnd;
    }
    static const char* const kFpArch[] = {"none",      "VFPv1",     "VFPv2",
                                          "VFPv3",     "VFPv3-D16", "VFPv4",
                                          "VFPv4-D16", "FP-ARMv8",  "FPv5/FP-D16 for ARMv8"};
    // The 9 is the length of kFpArch and must change with it. A value of 3 gives "VFPv3", and 9
    // gives "Tag_FP_arch 9".
    info.fpu = fpArch < 0   ? "none"
               : fpArch < 9 ? kFpArch[fpArch]
                            : fmt::format("Tag_FP_arch {}", fpArch);
    // The argument tag decides before the FPU tag: 1 is hard float whatever FPU is named. Without
    // it, an FPU value above 0 means softfp.
    if (vfpArgs == 1) {
        info.floatAbi = "hard (floats in VFP registers)";
    } else if (fpArch > 0) {
        info.floatAbi = "softfp (floats in core registers, VFP instructions)";
    } else {
        // lld keeps the attributes of the first input object, which may be the C runtime's.
        info.floatAbi = "soft-float calling convention (the attributes name no FPU)";
    }
}

// A library file is read as any input file is (regular files only, below the library cap), so
// that a FIFO or a device in its place never blocks or exhausts memory.
std::vector<uint8_t> readWholeFile(const std::string& path) {
    const std::string text = readInputFile(path, kLibraryFile);
    if (text.empty()) {
        fail(path, "empty file, not an ELF library");
    }
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Compares by subtraction because offset + length could wrap around for values taken from a file.
// With a size of 100 and an offset of 40, a length of 60 fits and 61 does not; an offset of 100
// fits only with length 0.
bool inside(uint64_t offset, uint64_t length, uint64_t size) {
    return offset <= size && length <= size - offset;
}

// Every header, section and segment must lie inside the file before the loader maps it, and the
// file must pass the rules the runner applies before its dlopen.
void checkWholeObject(Elf* elf, const GElf_Ehdr& ehdr, const std::vector<uint8_t>& bytes,
                      const std::string& path) {
    const uint64_t size = bytes.size();
    size_t shnum = 0;
    size_t phnum = 0;
    if (elf_getshdrnum(elf, &shnum) != 0 || elf_getphdrnum(elf, &phnum) != 0) {
        fail(path, "damaged ELF header tables");
    }
    // libelf drops a table that does not fit the file; the header still says how long it is.
    if (ehdr.e_shnum != 0) {
        shnum = ehdr.e_shnum;
    }
    // PN_XNUM in the header means that the real count did not fit its 16 bits and stands in
    // section header 0; libelf's count is kept then, as it is for a section count of 0 above.
    if (ehdr.e_phnum != PN_XNUM) {
        phnum = ehdr.e_phnum;
    }
    // Multiplied in 64 bits, so that a large count times a large entry size cannot wrap to a small
    // table.
    if (!inside(ehdr.e_phoff, uint64_t{phnum} * ehdr.e_phentsize, size) ||
        !inside(ehdr.e_shoff, uint64_t{shnum} * ehdr.e_shentsize, size)) {
        fail(path, fmt::format("truncated: the header tables lie past the file's {} bytes", size));
    }
    if (phnum == 0) {
        fail(path, "no program headers, nothing a loader could map");
    }
    bool dynamicSegment = false;
    for (size_t i = 0; i < phnum; ++i) {
        GElf_Phdr phdr;
        if (gelf_getphdr(elf, static_cast<int>(i), &phdr) == nullptr) {
            fail(path, fmt::format("damaged program header {}", i));
        }
        // Tests the size in the file, not the one in memory, which may be larger because
        // zero-filled data takes no file bytes.
        if (!inside(phdr.p_offset, phdr.p_filesz, size)) {
            fail(path, fmt::format("truncated: segment {} ends past the file's {} bytes", i, size));
        }
        dynamicSegment = dynamicSegment || phdr.p_type == PT_DYNAMIC;
    }
    if (!dynamicSegment) {
        fail(path, "no dynamic segment, not a shared library");
    }
    // The rules the runner applies before its dlopen, so that a file refused there is refused
    // here first, before a runner starts.
    if (const std::string why = wire::checkLibraryImage(bytes.data(), bytes.size()); !why.empty()) {
        fail(path, why);
    }
    // Starting from a null section, elf_nextscn gives section 1 first, so the reserved section 0
    // is not looked at.
    for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn != nullptr; scn = elf_nextscn(elf, scn)) {
        GElf_Shdr shdr;
        if (gelf_getshdr(scn, &shdr) == nullptr) {
            fail(path, "damaged section header");
        }
        // A SHT_NOBITS section such as .bss states a size but has no bytes in the file, so its
        // range proves nothing.
        if (shdr.sh_type != SHT_NOBITS && !inside(shdr.sh_offset, shdr.sh_size, size)) {
            fail(path, fmt::format("truncated: section {} ends past the file's {} bytes",
                                   elf_ndxscn(scn), size));
        }
    }
}

// A string of the string table `section`, "?" when it has none at `offset`.
std::string stringAt(Elf* elf, size_t section, size_t offset) {
    const char* s = elf_strptr(elf, section, offset);
    return s != nullptr ? std::string(s) : std::string("?");
}

// The dynamic section: SONAME, NEEDED, search paths and the flags a loader binds by.
void readDynamic(Elf* elf, const GElf_Shdr& shdr, Elf_Data* data, ElfFileInfo& info) {
    // sh_link of a dynamic section is the index of the string table that its name offsets point
    // into.
    const auto text = [&](size_t offset) { return stringAt(elf, shdr.sh_link, offset); };
    // Divides by the entry size, which the caller has to have found non-zero.
    const size_t count = shdr.sh_size / shdr.sh_entsize;
    for (size_t i = 0; i < count; ++i) {
        GElf_Dyn dyn;
        // DT_NULL ends the list, even when the section has room for more entries after it.
        if (gelf_getdyn(data, static_cast<int>(i), &dyn) == nullptr || dyn.d_tag == DT_NULL) {
            break;
        }
        switch (dyn.d_tag) {
            case DT_SONAME:
                info.soname = text(dyn.d_un.d_val);
                break;
            case DT_NEEDED:
                // One entry per library needed, kept in the order of the file.
                info.needed.push_back(text(dyn.d_un.d_val));
                break;
            case DT_RUNPATH:
                info.runpath = text(dyn.d_un.d_val);
                break;
            case DT_RPATH:
                info.rpath = text(dyn.d_un.d_val);
                break;
            case DT_BIND_NOW:
                info.bindNow = true;
                break;
            case DT_TEXTREL:
                info.textrel = true;
                break;
            case DT_FLAGS:
                info.flags = dyn.d_un.d_val;
                // Binding at load can be stated by DT_BIND_NOW, by DF_BIND_NOW or by DF_1_NOW, in
                // entries of any order. The || keeps what an earlier one set: DT_BIND_NOW followed
                // by a DT_FLAGS of 0 stays true.
                info.bindNow = info.bindNow || (dyn.d_un.d_val & DF_BIND_NOW) != 0;
                info.textrel = info.textrel || (dyn.d_un.d_val & DF_TEXTREL) != 0;
                break;
            case DT_FLAGS_1:
                info.flags1 = dyn.d_un.d_val;
                info.bindNow = info.bindNow || (dyn.d_un.d_val & DF_1_NOW) != 0;
                break;
            default:
                break;
        }
    }
}

// The exported symbols: defined, global or weak, default or protected visibility.
void readExports(Elf* elf, const GElf_Shdr& shdr, Elf_Data* data, ElfFileInfo& info) {
    const auto text = [&](size_t offset) { return stringAt(elf, shdr.sh_link, offset); };
    const size_t count = shdr.sh_size / shdr.sh_entsize;
    // Symbol 0 is the reserved undefined entry, so the count starts at 1.
    for (size_t i = 1; i < count; ++i) {
        GElf_Sym sym;
        if (gelf_getsym(data, static_cast<int>(i), &sym) == nullptr) {
            break;
        }
        const unsigned bind = GELF_ST_BIND(sym.st_info);
        const unsigned visibility = GELF_ST_VISIBILITY(sym.st_other);
        // An undefined symbol is one the library imports; local, hidden and internal ones cannot
        // be bound from outside.
        if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK) ||
            (visibility != STV_DEFAULT && visibility != STV_PROTECTED)) {
            continue;
        }
        const unsigned type = GELF_ST_TYPE(sym.st_info);
        // A type without a word here is given by number: a thread-local symbol, STT_TLS, reads
        // "type 6".
        info.exported.push_back({text(sym.st_name), bind == STB_WEAK ? "WEAK" : "GLOBAL",
                                 visibility == STV_DEFAULT ? "DEFAULT" : "PROTECTED",
                                 type == STT_FUNC     ? "FUNC"
                                 : type == STT_OBJECT ? "OBJECT"
                                 : type == STT_NOTYPE ? "NOTYPE"
                                                      : fmt::format("type {}", type)});
    }
}

// The GNU build id among the notes.
void readBuildId(Elf_Data* data, ElfFileInfo& info) {
    size_t offset = 0;
    GElf_Nhdr note;
    size_t nameOffset = 0;
    size_t descOffset = 0;
    // gelf_getnote returns the offset of the note after this one, and 0 when there are no more,
    // which ends the loop.
    while ((offset = gelf_getnote(data, offset, &note, &nameOffset, &descOffset)) > 0) {
        const auto* base = static_cast<const uint8_t*>(data->d_buf);
        // Note types are numbered per owner, so the type alone does not make a build id. The name
        // size of 4 counts the zero after "GNU", which is why only three characters are compared.
        if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 &&
            std::string(reinterpret_cast<const char*>(base + nameOffset), 3) == "GNU") {
            // Cleared first, so that a second build id note replaces the first and is not appended
            // to it.
            info.buildId.clear();
            for (size_t k = 0; k < note.n_descsz; ++k) {
                info.buildId += fmt::format("{:02x}", base[descOffset + k]);
            }
        }
    }
}

}  // namespace

// Settled when the host is compiled: a 32-bit build on a 64-bit machine gives the 32-bit value.
// EM_NONE stands for a platform not listed.
uint16_t hostElfMachine() {
#if defined(__x86_64__)
    return EM_X86_64;
#elif defined(__aarch64__)
    return EM_AARCH64;
#elif defined(__arm__)
    return EM_ARM;
#elif defined(__i386__)
    return EM_386;
#else
    return EM_NONE;
#endif
}

// The pointer size of this build, in the same 32 or 64 as ElfFileInfo's elfClass.
int hostElfClass() {
    return sizeof(void*) == 8 ? 64 : 32;
}

ElfFileInfo readElfFile(const std::string& path) {
    // Declared before the Elf handle, which works on these bytes in place, so that they are
    // destroyed after it.
    std::vector<uint8_t> bytes = readWholeFile(path);
    const uint64_t size = bytes.size();
    // libelf requires this call before any other, to agree on the ELF version.
    if (elf_version(EV_CURRENT) == EV_NONE) {
        fail(path, "libelf is unusable");
    }
    std::unique_ptr<Elf, ElfCloser> elf(
            elf_memory(reinterpret_cast<char*>(bytes.data()), bytes.size()));
    // elf_memory can also succeed for bytes that are no ELF object, such as an ar archive, so the
    // kind is tested too.
    if (!elf || elf_kind(elf.get()) != ELF_K_ELF) {
        fail(path, "not an ELF file");
    }
    GElf_Ehdr ehdr;
    if (gelf_getehdr(elf.get(), &ehdr) == nullptr) {
        fail(path, fmt::format("truncated ELF header ({} bytes)", size));
    }
    ElfFileInfo info;
    info.elfClass = gelf_getclass(elf.get()) == ELFCLASS32 ? 32 : 64;
    info.machine = ehdr.e_machine;
    info.machineName = machineName(ehdr.e_machine);
    // readArmAttributes puts its lengths together as little-endian, which holds for the files that
    // pass here.
    if (ehdr.e_ident[EI_DATA] != ELFDATA2LSB) {
        fail(path, "not a little-endian ELF file");
    }
    if (ehdr.e_type != ET_DYN) {
        fail(path, "not an ELF shared library");
    }
    checkWholeObject(elf.get(), ehdr, bytes, path);
    for (Elf_Scn* scn = elf_nextscn(elf.get(), nullptr); scn != nullptr;
         scn = elf_nextscn(elf.get(), scn)) {
        GElf_Shdr shdr;
        // The result needs no test, as checkWholeObject has already read each of these headers.
        gelf_getshdr(scn, &shdr);
        Elf_Data* data = elf_getdata(scn, nullptr);
        if (data == nullptr) {
            continue;
        }
        // An entry size of 0 would make the readers divide by zero; such a section is passed over.
        if (shdr.sh_type == SHT_DYNAMIC && shdr.sh_entsize != 0) {
            readDynamic(elf.get(), shdr, data, info);
        } else if (shdr.sh_type == SHT_DYNSYM && shdr.sh_entsize != 0) {
            readExports(elf.get(), shdr, data, info);
        } else if (shdr.sh_type == SHT_NOTE) {
            readBuildId(data, info);
        } else if (shdr.sh_type == kShtArmAttributes) {
            readArmAttributes(static_cast<const uint8_t*>(data->d_buf), data->d_size, info);
        }
    }
    // floatAbi is still empty when no attributes in the format 'A' were found; the float bit of
    // the ELF header's flags is then the only hint left.
    if (info.machine == EM_ARM && info.floatAbi.empty()) {
        info.floatAbi = (ehdr.e_flags & 0x400) != 0 ? "hard (EF_ARM_ABI_FLOAT_HARD)"
                                                    : "soft or softfp (no build attributes)";
    }
    return info;
}

}  // namespace sensorhost
