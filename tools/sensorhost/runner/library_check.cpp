// SPDX-License-Identifier: Apache-2.0
// Library files checked from their own bytes, with offset arithmetic that cannot wrap.
#include "runner/library_check.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

// Relative relocations are recent: older C libraries' headers lack their tags.
#ifndef DT_RELR
#define DT_RELRSZ 35
// Both tags hang on the one test for DT_RELR, so kExtents below can name them whichever header is
// installed.
#define DT_RELR 36
#endif

namespace sensorhost::wire {

namespace {

// The longest result is "0x", sixteen digits and the terminator, 19 characters, which fits the
// buffer.
std::string hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// Never adds offset and length, as that sum could wrap. The first test guarantees that the
// subtraction cannot go below zero. With size 100 and offset 90, a length of 10 passes and 11
// fails; a length of 0 passes even at offset 100.
bool inside(uint64_t offset, uint64_t length, uint64_t size) {
    return offset <= size && length <= size - offset;
}

struct Elf32Types {
    using Ehdr = Elf32_Ehdr;
    using Phdr = Elf32_Phdr;
    using Dyn = Elf32_Dyn;
    using Sym = Elf32_Sym;
    using Rel = Elf32_Rel;
    using Rela = Elf32_Rela;
    // One past the last 32-bit address, so a segment may end exactly at the top of the address
    // space.
    static constexpr uint64_t kAddressLimit = uint64_t{1} << 32;
    static constexpr uint64_t kWordBytes = 4;
};
struct Elf64Types {
    using Ehdr = Elf64_Ehdr;
    using Phdr = Elf64_Phdr;
    using Dyn = Elf64_Dyn;
    using Sym = Elf64_Sym;
    using Rel = Elf64_Rel;
    using Rela = Elf64_Rela;
    // 2^64 itself does not fit in the type, so the limit is one less and the very last address
    // counts as outside.
    static constexpr uint64_t kAddressLimit = ~uint64_t{0};
    static constexpr uint64_t kWordBytes = 8;
};

// A table the dynamic section points at: its address entry, its size entry (0 when its size is
// not stated), and the size of one element (0 when any size will do).
struct Extent {
    // A sizeTag of 0 equals DT_NULL, which ends the section and is never stored in entries_, so it
    // cannot be mistaken for a real entry.
    int64_t addressTag;
    int64_t sizeTag;
    const char* what;
};

constexpr Extent kExtents[] = {
        {DT_STRTAB, DT_STRSZ, "the string table"},
        {DT_SYMTAB, 0, "the symbol table"},
        {DT_HASH, 0, "the hash table"},
        {DT_GNU_HASH, 0, "the GNU hash table"},
        {DT_RELA, DT_RELASZ, "the relocation table"},
        {DT_REL, DT_RELSZ, "the relocation table"},
        {DT_JMPREL, DT_PLTRELSZ, "the PLT relocation table"},
        {DT_RELR, DT_RELRSZ, "the relative relocation table"},
        {DT_INIT, 0, "the init function"},
        {DT_FINI, 0, "the fini function"},
        {DT_INIT_ARRAY, DT_INIT_ARRAYSZ, "the init array"},
        {DT_FINI_ARRAY, DT_FINI_ARRAYSZ, "the fini array"},
        {DT_PREINIT_ARRAY, DT_PREINIT_ARRAYSZ, "the preinit array"},
        {DT_PLTGOT, 0, "the global offset table"},
        {DT_VERSYM, 0, "the symbol version table"},
        {DT_VERDEF, 0, "the version definitions"},
        {DT_VERNEED, 0, "the version needs"},
};

// Entries that name a string by its offset in the string table.
constexpr struct {
    // The value of such an entry is compared with DT_STRSZ, not treated as an address, which is
    // why these tags have a table of their own.
    int64_t tag;
    const char* name;
} kStringEntries[] = {
        {DT_NEEDED, "DT_NEEDED"},
        {DT_SONAME, "DT_SONAME"},
        {DT_RPATH, "DT_RPATH"},
        {DT_RUNPATH, "DT_RUNPATH"},
};

// Covers each address and size tag in kExtents. A row added there needs its tags here too, or
// messages will show "?".
const char* tagName(int64_t tag) {
    switch (tag) {
        case DT_STRTAB:
            return "DT_STRTAB";
        case DT_STRSZ:
            return "DT_STRSZ";
        case DT_SYMTAB:
            return "DT_SYMTAB";
        case DT_HASH:
            return "DT_HASH";
        case DT_GNU_HASH:
            return "DT_GNU_HASH";
        case DT_RELA:
            return "DT_RELA";
        case DT_RELASZ:
            return "DT_RELASZ";
        case DT_REL:
            return "DT_REL";
        case DT_RELSZ:
            return "DT_RELSZ";
        case DT_JMPREL:
            return "DT_JMPREL";
        case DT_PLTRELSZ:
            return "DT_PLTRELSZ";
        case DT_RELR:
            return "DT_RELR";
        case DT_RELRSZ:
            return "DT_RELRSZ";
        case DT_INIT:
            return "DT_INIT";
        case DT_FINI:
            return "DT_FINI";
        case DT_INIT_ARRAY:
            return "DT_INIT_ARRAY";
        case DT_INIT_ARRAYSZ:
            return "DT_INIT_ARRAYSZ";
        case DT_FINI_ARRAY:
            return "DT_FINI_ARRAY";
        case DT_FINI_ARRAYSZ:
            return "DT_FINI_ARRAYSZ";
        case DT_PREINIT_ARRAY:
            return "DT_PREINIT_ARRAY";
        case DT_PREINIT_ARRAYSZ:
            return "DT_PREINIT_ARRAYSZ";
        case DT_PLTGOT:
            return "DT_PLTGOT";
        case DT_VERSYM:
            return "DT_VERSYM";
        case DT_VERDEF:
            return "DT_VERDEF";
        case DT_VERNEED:
            return "DT_VERNEED";
        default:
            return "?";
    }
}

// Walks one image from the ELF header over the program headers to the dynamic section, each step
// relying on the bounds that the one before has established. T supplies the structures of the
// 32-bit or 64-bit format. The first problem ends the walk and is returned as text; an empty
// string means that none was found. The bytes are borrowed and must outlive the object, and run is
// meant to be called once, since entries_ is filled and never cleared.
template <typename T>
class ImageCheck {
  public:
    ImageCheck(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    std::string run() {
        typename T::Ehdr eh;
        if (size_ < sizeof(eh)) {
            return "truncated ELF header (" + std::to_string(size_) + " bytes)";
        }
        // Headers are copied out because the buffer need not be aligned for them.
        std::memcpy(&eh, data_, sizeof(eh));
        // Position-independent executables carry this type as well, so they get past this test.
        if (eh.e_type != ET_DYN) {
            return "not an ELF shared library";
        }
        // PN_XNUM says that the real count is stored elsewhere; such files are refused together
        // with those that have no headers.
        if (eh.e_phnum == 0 || eh.e_phnum == PN_XNUM) {
            return "no program headers, nothing a loader could map";
        }
        // The table is copied below as an array of Phdr, which is right only if the file uses the
        // same entry size.
        if (eh.e_phentsize != sizeof(typename T::Phdr)) {
            return "program header entries of " + std::to_string(eh.e_phentsize) + " bytes, not " +
                   std::to_string(sizeof(typename T::Phdr));
        }
        if (!inside(eh.e_phoff, uint64_t{eh.e_phnum} * eh.e_phentsize, size_)) {
            return "truncated: the program headers lie past the file's " + std::to_string(size_) +
                   " bytes";
        }
        segments_.resize(eh.e_phnum);
        std::memcpy(segments_.data(), data_ + eh.e_phoff,
                    size_t{eh.e_phnum} * sizeof(typename T::Phdr));
        const typename T::Phdr* dynamic = nullptr;
        size_t loads = 0;
        for (size_t i = 0; i < segments_.size(); ++i) {
            const typename T::Phdr& ph = segments_[i];
            if (ph.p_type != PT_LOAD && ph.p_type != PT_DYNAMIC) {
                continue;
            }
            // Applies to the dynamic segment too, and it is what lets checkDynamic read its
            // entries without further bounds tests.
            if (!inside(ph.p_offset, ph.p_filesz, size_)) {
                return "truncated: segment " + std::to_string(i) + " ends past the file's " +
                       std::to_string(size_) + " bytes";
            }
            if (ph.p_type == PT_DYNAMIC) {
                if (dynamic != nullptr) {
                    return "two dynamic segments";
                }
                // Points into segments_, which is not resized after this, so the pointer stays
                // valid for checkDynamic.
                dynamic = &ph;
                continue;
            }
            ++loads;
            // Memory beyond the file's bytes is zero-filled by the loader, so memory may be larger
            // than the file part but not smaller.
            if (ph.p_filesz > ph.p_memsz) {
                return "segment " + std::to_string(i) +
                       " holds more bytes in the file than in "
                       "memory";
            }
            if (!inside(ph.p_vaddr, ph.p_memsz, T::kAddressLimit)) {
                return "segment " + std::to_string(i) + " wraps the address space";
            }
            // A power of two shares no bit with itself minus one: 0x1000 passes, 0x1800 does not.
            // Address and file offset must also agree modulo the alignment, as pages are mapped
            // whole: 0x2e10 and 0x1e10 differ by 0x1000 and pass. The unsigned difference may
            // wrap, which does no harm to a remainder by a power of two. An alignment of 0 or 1
            // demands nothing.
            if (ph.p_align > 1 && ((ph.p_align & (ph.p_align - 1)) != 0 ||
                                   (ph.p_vaddr - ph.p_offset) % ph.p_align != 0)) {
                return "segment " + std::to_string(i) + " is not aligned as it states";
            }
        }
        if (loads == 0) {
            return "no loadable segment";
        }
        if (dynamic == nullptr) {
            return "no dynamic segment, not a shared library";
        }
        return checkDynamic(*dynamic);
    }

  private:
    // The loaded segment that holds [address, address + length) in memory, or null.
    const typename T::Phdr* segmentHolding(uint64_t address, uint64_t length) const {
        for (const typename T::Phdr& ph : segments_) {
            // The address is compared first, so the subtraction cannot wrap. The size in memory
            // counts, so a zero-filled tail belongs to the segment, while a range that stretches
            // across two segments is not accepted.
            if (ph.p_type == PT_LOAD && address >= ph.p_vaddr &&
                inside(address - ph.p_vaddr, length, ph.p_memsz)) {
                return &ph;
            }
        }
        return nullptr;
    }

    std::string checkDynamic(const typename T::Phdr& dynamic) {
        using Dyn = typename T::Dyn;
        // The loader reads this section from mapped memory, so being present in the file is not
        // enough.
        if (segmentHolding(dynamic.p_vaddr, dynamic.p_memsz) == nullptr) {
            return "the dynamic section (" + hex(dynamic.p_vaddr) +
                   ") lies outside every loaded segment";
        }
        // Rounds down, so a partial entry at the end is not read: 500 bytes of 16-byte entries
        // give 31.
        const size_t count = static_cast<size_t>(dynamic.p_filesz / sizeof(Dyn));
        bool ended = false;
        for (size_t i = 0; i < count; ++i) {
            Dyn d;
            std::memcpy(&d, data_ + dynamic.p_offset + i * sizeof(Dyn), sizeof(Dyn));
            // What follows the terminator is ignored; without one, a loader would read past the
            // end of the section.
            if (d.d_tag == DT_NULL) {
                ended = true;
                break;
            }
            entries_.push_back({static_cast<int64_t>(d.d_tag), uint64_t{d.d_un.d_val}});
        }
        if (!ended) {
            return "the dynamic section has no DT_NULL end";
        }
        for (const Extent& e : kExtents) {
            uint64_t address = 0;
            if (!find(e.addressTag, &address)) {
                continue;
            }
            // When no size is stated, at least the first byte has to lie in a loaded segment.
            uint64_t length = 1;
            std::string stated = std::string(tagName(e.addressTag)) + " " + hex(address);
            uint64_t size = 0;
            if (e.sizeTag != 0 && find(e.sizeTag, &size)) {
                length = size;
                stated += ", " + std::string(tagName(e.sizeTag)) + " " + hex(size);
            }
            if (segmentHolding(address, length) == nullptr) {
                return e.what + std::string(" (") + stated + ") lies outside every loaded segment";
            }
            // With 24-byte entries 48 bytes pass and 50 do not. A table whose entry size is known
            // but whose size entry is absent still has length 1 here, and so is refused as well.
            const uint64_t unit = elementBytes(e.addressTag);
            if (unit > 1 && length % unit != 0) {
                return e.what + std::string(" (") + stated + ") is not a whole number of " +
                       std::to_string(unit) + "-byte entries";
            }
        }
        uint64_t stringBytes = 0;
        // Both the size and the address are needed; passing null to find just asks whether the tag
        // is there.
        const bool strings = find(DT_STRSZ, &stringBytes) && find(DT_STRTAB, nullptr);
        for (const auto& s : kStringEntries) {
            // Goes through the entries directly because DT_NEEDED usually occurs several times and
            // find would stop at the first. An offset equal to the table's size is already
            // outside, and without a string table any such entry is refused.
            for (const auto& [tag, value] : entries_) {
                if (tag == s.tag && (!strings || value >= stringBytes)) {
                    return std::string(s.name) + " " + hex(value) +
                           " lies outside the string table";
                }
            }
        }
        uint64_t symbolEntry = 0;
        // The entry may be absent, but a stated size has to match the Sym structure of this ELF
        // class.
        if (find(DT_SYMENT, &symbolEntry) && symbolEntry != sizeof(typename T::Sym)) {
            return "DT_SYMENT " + std::to_string(symbolEntry) + ", not " +
                   std::to_string(sizeof(typename T::Sym));
        }
        return "";
    }

    // A result of 1 accepts any length. DT_JMPREL falls under it, since its entries may be of
    // either relocation kind.
    static uint64_t elementBytes(int64_t addressTag) {
        switch (addressTag) {
            case DT_RELA:
                return sizeof(typename T::Rela);
            case DT_REL:
                return sizeof(typename T::Rel);
            case DT_RELR:
            case DT_INIT_ARRAY:
            case DT_FINI_ARRAY:
            case DT_PREINIT_ARRAY:
                return T::kWordBytes;
            default:
                return 1;
        }
    }

    // Returns the first match in file order, so when a tag is repeated the later ones go unseen.
    bool find(int64_t tag, uint64_t* value) const {
        for (const auto& [t, v] : entries_) {
            if (t == tag) {
                if (value != nullptr) {
                    *value = v;
                }
                return true;
            }
        }
        return false;
    }

    const uint8_t* data_;
    size_t size_;
    std::vector<typename T::Phdr> segments_;
    std::vector<std::pair<int64_t, uint64_t>> entries_;
};

// The structures are copied from the file without swapping bytes, which gives right numbers only
// if the machine stores them in the file's order. The value 1 has its set byte first on a
// little-endian machine.
bool hostIsLittleEndian() {
    const uint16_t one = 1;
    uint8_t first;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

}  // namespace

std::string checkLibraryImage(const uint8_t* data, size_t size) {
    // The size test comes first, so the identification bytes read below are known to exist. From
    // them the function picks the structure widths and leaves the rest to ImageCheck.
    if (size < EI_NIDENT || std::memcmp(data, ELFMAG, SELFMAG) != 0) {
        return "not an ELF file";
    }
    if (data[EI_DATA] != ELFDATA2LSB || !hostIsLittleEndian()) {
        return "not a little-endian ELF file";
    }
    if (data[EI_VERSION] != EV_CURRENT) {
        return "unknown ELF version";
    }
    switch (data[EI_CLASS]) {
        case ELFCLASS32:
            return ImageCheck<Elf32Types>(data, size).run();
        case ELFCLASS64:
            return ImageCheck<Elf64Types>(data, size).run();
        default:
            return "unknown ELF class";
    }
}

std::string checkLibraryFile(const std::string& path, std::vector<uint8_t>* image) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, so the file's
    // kind can be looked at and reported. O_NOCTTY prevents a terminal from becoming the
    // controlling one.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return path + ": cannot open: " + std::strerror(errno);
    }
    std::vector<uint8_t> local;
    // The bytes go straight into the caller's vector if there is one. It stays untouched when the
    // file is refused before reading; after a read error it holds what had arrived.
    std::vector<uint8_t>& bytes = image != nullptr ? *image : local;
    std::string why;
    struct stat st {};
    // Asks the open descriptor, not the path, so the kind and size belong to the very file that is
    // read.
    if (fstat(fd, &st) != 0) {
        why = std::string("cannot stat: ") + std::strerror(errno);
    } else if (S_ISDIR(st.st_mode)) {
        why = "is a directory, not a library file";
    } else if (S_ISFIFO(st.st_mode)) {
        why = "is a FIFO, not a library file";
    } else if (!S_ISREG(st.st_mode)) {
        why = "is not a regular file, not a library file";
    } else if (st.st_size == 0) {
        why = "empty file, not an ELF library";
    } else if (static_cast<uint64_t>(st.st_size) > kLibraryCheckMaxBytes) {
        why = std::to_string(st.st_size) + " bytes; a library file holds at most " +
              std::to_string(kLibraryCheckMaxBytes >> 20) + " MiB";
    } else {
        bytes.assign(static_cast<size_t>(st.st_size), 0);
        size_t have = 0;
        // read may deliver less than asked for, so it is repeated from where it stopped, and an
        // interrupted call is simply retried.
        while (have < bytes.size()) {
            const ssize_t n = read(fd, bytes.data() + have, bytes.size() - have);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                why = std::string("read error: ") + std::strerror(errno);
                break;
            }
            // The file ended earlier than fstat said. That is not an error in itself: the buffer
            // is cut to the bytes received, and the image check judges those.
            if (n == 0) {
                break;
            }
            have += static_cast<size_t>(n);
        }
        bytes.resize(have);
        if (why.empty()) {
            why = checkLibraryImage(bytes.data(), bytes.size());
        }
    }
    // Every outcome after a successful open passes through here, because the branches above set
    // why instead of returning.
    close(fd);
    return why.empty() ? why : path + ": " + why;
}

}  // namespace sensorhost::wire
