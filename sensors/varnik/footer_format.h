// SPDX-License-Identifier: Apache-2.0
// The varnik footer: field offsets, a bounds-checked reader over a known extent, the data areas.
// Self-contained (no plug-in code), so host tools can check a footer file against its real size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "arm_blocks.h"

namespace varnik::footer {

// Header fields, counted from the footer's first byte. Header words are big-endian.
constexpr size_t kTagOffset = 0x100;  // u16, must be kFooterTag
constexpr size_t kFrameNumberOffset = 0x102;
constexpr size_t kFooterLengthOffset = 0x108;  // u32, bytes written by the full-footer dump
constexpr size_t kPrimaryPresentOffset = 0x180;
constexpr size_t kPrimaryDataOffsetOffset = 0x184;
constexpr size_t kPrimaryDescriptorsOffset = 0x188;  // 3 × u32
constexpr size_t kPrimaryBlockCountOffset = 0x194;   // u8
constexpr size_t kPrimaryOffset1Offset = 0x198;
constexpr size_t kPrimaryOffset2Offset = 0x19C;
constexpr size_t kSecondaryPresentOffset = 0x1C0;
constexpr size_t kSecondaryDataOffsetOffset = 0x1C4;
constexpr size_t kSecondaryDescriptorOffset = 0x1C8;
constexpr size_t kSecondaryBlockCountOffset = 0x1CC;  // u8
constexpr size_t kThumbPresentOffset = 0x240;
constexpr size_t kThumbDataOffsetOffset = 0x244;
constexpr size_t kThumbParam0Offset = 0x24E;  // u16 each, param0..param3 in a row
constexpr size_t kThumbSampleCountOffset = 0x256;
constexpr size_t kThumbPlaneOffset1Offset = 0x258;  // u16 each, plane offsets 1..3 in a row
// Every header field lies below this offset: a footer shorter than this is not a footer.
constexpr size_t kHeaderBytes = 0x25E;

constexpr uint16_t kFooterTag = 0xF00D;
constexpr uint32_t kDescriptorValid = 0x1;  // bit 0 of a descriptor: its data is there
constexpr uint32_t kBlockBytes = 256;       // statistics blocks are 256 bytes each
constexpr uint32_t kPrimaryDescriptors = 3;
constexpr uint32_t kThumbPlanes = 4;
constexpr uint32_t kThumbSampleBits = 12;
constexpr uint32_t kThumbSampleMask = 0xFFF;
constexpr uint32_t kThumbTableSamples = 3072;                  // the host's table: 48 lines of 64
constexpr uint32_t kThumbTableWords = kThumbTableSamples / 2;  // two samples per plane word
constexpr uint32_t kThumbWordBytes = 4;

// The largest footer the format can lay out: the header, the three primary slots and the
// secondary area at 255 blocks each, four thumbnail planes of the 32767 words a 16-bit sample
// count can state. The host passes no length, so nothing is read beyond this many bytes from a
// footer's first byte; rounded up to 1 MiB, which no real footer comes near.
constexpr uint32_t kMaxBlockCount = 255;
constexpr uint32_t kMaxAreaBytes = kMaxBlockCount * kBlockBytes;  // 65280
constexpr uint32_t kMaxPlaneWords = 0xFFFFu / 2;                  // 32767
constexpr uint64_t kLargestFooterLayout = kHeaderBytes + (kPrimaryDescriptors + 1) * kMaxAreaBytes +
                                          uint64_t{kThumbPlanes} * kMaxPlaneWords * kThumbWordBytes;
constexpr uint32_t kMaxFooterBytes = 1u << 20;
static_assert(kLargestFooterLayout == 785998, "header, four block areas, four full planes");
static_assert(kLargestFooterLayout <= kMaxFooterBytes, "the bound holds the largest layout");

// A footer's bytes and the extent known to hold them, never more than kMaxFooterBytes. Whole
// offsets are 64-bit and sums of them are formed in 64 bits, two-part offsets are checked part by
// part, so no offset arithmetic can wrap; an area lies inside only when all of it does.
class FooterView {
  public:
    FooterView(const uint8_t* data, size_t extent)
        : data_(data),
          extent_(static_cast<uint32_t>(extent < kMaxFooterBytes ? extent : kMaxFooterBytes)) {}
    // The host passes no length: its buffer is taken to hold the footer up to the bound (and
    // never past the end of the address space, so that no area address can wrap).
    static FooterView ofHostFooter(const uint8_t* data) {
        const uintptr_t room = UINTPTR_MAX - reinterpret_cast<uintptr_t>(data);
        return FooterView(data, room < kMaxFooterBytes ? room : kMaxFooterBytes);
    }

    const uint8_t* data() const { return data_; }
    uint64_t extent() const { return extent_; }
    bool contains(uint64_t offset, uint64_t length) const {
        return length <= extent_ && offset <= extent_ - length;
    }
    // The area's first byte, or null when any of it lies outside the extent.
    const uint8_t* area(uint64_t offset, uint64_t length) const {
        return contains(offset, length) ? data_ + static_cast<size_t>(offset) : nullptr;
    }
    // The same for an area at base + relative, the footer's two-part offsets, in 32-bit
    // arithmetic (the extent is below 2^32): each part is checked against what is left of the
    // extent before it is added, so that nothing wraps and no 64-bit sum is formed.
    const uint8_t* area(uint32_t base, uint32_t relative, uint32_t length) const {
        if (length > extent_ || base > extent_ - length || relative > extent_ - length - base) {
            return nullptr;
        }
        return data_ + base + relative;
    }

  private:
    const uint8_t* data_;
    uint32_t extent_;
};

// Reads big-endian fields of a footer through its view. A read outside the extent gives 0 and
// sets a sticky flag, checked once after all fields are read. The readers are forced inline: only
// inlined into the parse, where the header is known to lie inside the extent, does every field's
// own check fold away (Clang kept three of them out of line, some 430 instructions a frame on
// 32-bit ARM).
class FooterReader {
  public:
    explicit FooterReader(const FooterView& view) : view_(view) {}
    bool overflowed() const { return overflowed_; }

    VARNIK_ALWAYS_INLINE uint8_t u8(size_t offset) {
        const uint8_t* p = bytes(offset, 1);
        return p != nullptr ? p[0] : 0;
    }
    VARNIK_ALWAYS_INLINE uint16_t be16(size_t offset) {
        const uint8_t* p = bytes(offset, 2);
        return p != nullptr ? static_cast<uint16_t>((p[0] << 8) | p[1]) : 0;
    }
    VARNIK_ALWAYS_INLINE uint32_t be32(size_t offset) {
        const uint8_t* p = bytes(offset, 4);
        return p != nullptr ? (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
                                      (uint32_t{p[2]} << 8) | uint32_t{p[3]}
                            : 0;
    }

  private:
    VARNIK_ALWAYS_INLINE const uint8_t* bytes(size_t offset, size_t length) {
        const uint8_t* p = view_.area(offset, length);
        overflowed_ = overflowed_ || p == nullptr;
        return p;
    }
    FooterView view_;
    bool overflowed_ = false;
};

// Every header field the parser and the dumps use.
struct FooterHeader {
    uint16_t tag;
    uint16_t frameNumber;
    uint32_t footerLength;
    uint8_t primaryPresent;
    uint32_t primaryDataOffset;
    uint32_t primaryDescriptors[kPrimaryDescriptors];
    uint8_t primaryBlockCount;
    uint32_t primaryOffset1;
    uint32_t primaryOffset2;
    uint8_t secondaryPresent;
    uint32_t secondaryDataOffset;
    uint32_t secondaryDescriptor;
    uint8_t secondaryBlockCount;
    uint8_t thumbPresent;
    uint32_t thumbDataOffset;
    uint16_t thumbParams[4];  // thumbParam0 .. thumbParam3
    uint16_t thumbSampleCount;
    uint16_t thumbPlaneOffsets[kThumbPlanes];  // [0] is 0: plane 0 lies at thumbDataOffset
};

// The header's fields in four groups: the common ones, then each section's, each of these read
// when its section is present and 0 when it is absent. Each group writes its own fields once, so
// a frame pays for no clearing of fields it then reads.
VARNIK_ALWAYS_INLINE void readCommonFields(FooterReader& r, FooterHeader* header) {
    header->tag = r.be16(kTagOffset);
    header->frameNumber = r.be16(kFrameNumberOffset);
    header->footerLength = r.be32(kFooterLengthOffset);
    header->primaryPresent = r.u8(kPrimaryPresentOffset);
    header->secondaryPresent = r.u8(kSecondaryPresentOffset);
    header->thumbPresent = r.u8(kThumbPresentOffset);
}

VARNIK_ALWAYS_INLINE void readPrimaryFields(FooterReader& r, FooterHeader* header) {
    if (header->primaryPresent == 0) {
        header->primaryDataOffset = 0;
        header->primaryDescriptors[0] = header->primaryDescriptors[1] = 0;
        header->primaryDescriptors[2] = 0;
        header->primaryBlockCount = 0;
        header->primaryOffset1 = header->primaryOffset2 = 0;
        return;
    }
    header->primaryDataOffset = r.be32(kPrimaryDataOffsetOffset);
    header->primaryDescriptors[0] = r.be32(kPrimaryDescriptorsOffset);
    header->primaryDescriptors[1] = r.be32(kPrimaryDescriptorsOffset + 4);
    header->primaryDescriptors[2] = r.be32(kPrimaryDescriptorsOffset + 8);
    header->primaryBlockCount = r.u8(kPrimaryBlockCountOffset);
    header->primaryOffset1 = r.be32(kPrimaryOffset1Offset);
    header->primaryOffset2 = r.be32(kPrimaryOffset2Offset);
}

VARNIK_ALWAYS_INLINE void readSecondaryFields(FooterReader& r, FooterHeader* header) {
    if (header->secondaryPresent == 0) {
        header->secondaryDataOffset = 0;
        header->secondaryDescriptor = 0;
        header->secondaryBlockCount = 0;
        return;
    }
    header->secondaryDataOffset = r.be32(kSecondaryDataOffsetOffset);
    header->secondaryDescriptor = r.be32(kSecondaryDescriptorOffset);
    header->secondaryBlockCount = r.u8(kSecondaryBlockCountOffset);
}

VARNIK_ALWAYS_INLINE void readThumbFields(FooterReader& r, FooterHeader* header) {
    header->thumbPlaneOffsets[0] = 0;
    if (header->thumbPresent == 0) {
        header->thumbDataOffset = 0;
        header->thumbParams[0] = header->thumbParams[1] = 0;
        header->thumbParams[2] = header->thumbParams[3] = 0;
        header->thumbSampleCount = 0;
        header->thumbPlaneOffsets[1] = header->thumbPlaneOffsets[2] = 0;
        header->thumbPlaneOffsets[3] = 0;
        return;
    }
    header->thumbDataOffset = r.be32(kThumbDataOffsetOffset);
    header->thumbParams[0] = r.be16(kThumbParam0Offset);
    header->thumbParams[1] = r.be16(kThumbParam0Offset + 2);
    header->thumbParams[2] = r.be16(kThumbParam0Offset + 4);
    header->thumbParams[3] = r.be16(kThumbParam0Offset + 6);
    header->thumbSampleCount = r.be16(kThumbSampleCountOffset);
    header->thumbPlaneOffsets[1] = r.be16(kThumbPlaneOffset1Offset);
    header->thumbPlaneOffsets[2] = r.be16(kThumbPlaneOffset1Offset + 2);
    header->thumbPlaneOffsets[3] = r.be16(kThumbPlaneOffset1Offset + 4);
}

// The common fields and the fields of the sections present; an absent section's fields are 0.
// False when the extent does not hold the whole header: the header is then all 0, since a
// footer shorter than its header is not a footer.
VARNIK_ALWAYS_INLINE bool readFooterHeader(const FooterView& view, FooterHeader* header) {
    if (!view.contains(0, kHeaderBytes)) {
        *header = FooterHeader{};
        return false;
    }
    FooterReader r(view);
    readCommonFields(r, header);
    readPrimaryFields(r, header);
    readSecondaryFields(r, header);
    readThumbFields(r, header);
    return !r.overflowed();
}

inline bool descriptorValid(uint32_t descriptor) {
    return (descriptor & kDescriptorValid) != 0;
}

// Where descriptor d's primary data lies, and how long each primary or secondary area is.
inline uint32_t primaryAreaRelative(const FooterHeader& h, uint32_t d) {
    return d == 0 ? 0 : d == 1 ? h.primaryOffset1 : h.primaryOffset2;
}
inline uint64_t primaryAreaOffset(const FooterHeader& h, uint32_t d) {
    return uint64_t{h.primaryDataOffset} + primaryAreaRelative(h, d);
}
inline uint32_t primaryAreaBytes(const FooterHeader& h) {
    return h.primaryBlockCount * kBlockBytes;
}
inline uint32_t secondaryAreaBytes(const FooterHeader& h) {
    return h.secondaryBlockCount * kBlockBytes;
}

inline uint64_t thumbPlaneOffset(const FooterHeader& h, uint32_t plane) {
    return uint64_t{h.thumbDataOffset} + h.thumbPlaneOffsets[plane];
}
// Words unpacked per plane: two samples per word, at most what the 3072-sample table holds.
inline uint32_t thumbWordsUnpacked(const FooterHeader& h) {
    if (h.thumbPresent == 0) {
        return 0;
    }
    const uint32_t words = h.thumbSampleCount / 2u;
    return words < kThumbTableWords ? words : kThumbTableWords;
}

// Unpacks words little-endian 32-bit plane words into 2 × words samples: bits 0..11 and 12..23.
template <typename Sample>
void unpackThumbPlane(const uint8_t* plane, uint32_t words, Sample* samples) {
    for (uint32_t k = 0; k < words; ++k) {
        const uint8_t* p = plane + size_t{k} * kThumbWordBytes;
        const uint32_t w = uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
                           (uint32_t{p[3]} << 24);
        samples[2 * k] = static_cast<Sample>(w & kThumbSampleMask);
        samples[2 * k + 1] = static_cast<Sample>((w >> kThumbSampleBits) & kThumbSampleMask);
    }
}

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// The host's 16-bit table on a little-endian machine (every target: x86, ARM): the samples are
// masked and shifted into their 16-bit lanes a register at a time, several plane words per step,
// all loaded before any is stored, so that no store waits on the next load wherever the host's
// table lies against the footer. The same samples as word by word.
#if UINTPTR_MAX > 0xFFFFFFFFu
// 64-bit targets: two plane words in one register, eight words per step.
constexpr uint64_t kLowSamplePair = 0x00000FFF00000FFFull;   // bits 0..11 of each word
constexpr uint64_t kHighSamplePair = 0x0FFF00000FFF0000ull;  // bits 12..23, moved up by 4
inline uint64_t samplePairLanes(uint64_t wordPair) {
    return (wordPair & kLowSamplePair) | ((wordPair << 4) & kHighSamplePair);
}

template <>
inline void unpackThumbPlane<uint16_t>(const uint8_t* plane, uint32_t words, uint16_t* samples) {
    constexpr uint32_t kStepWords = 8;
    uint32_t k = 0;
    // The four pairs of a step in named values: an array of them goes through the stack once the
    // unpack is inlined into the parse.
    for (; k + kStepWords <= words; k += kStepWords) {
        const uint8_t* in = plane + size_t{k} * kThumbWordBytes;
        uint64_t p0, p1, p2, p3;
        std::memcpy(&p0, in, sizeof(p0));
        std::memcpy(&p1, in + 8, sizeof(p1));
        std::memcpy(&p2, in + 16, sizeof(p2));
        std::memcpy(&p3, in + 24, sizeof(p3));
        p0 = samplePairLanes(p0);
        p1 = samplePairLanes(p1);
        p2 = samplePairLanes(p2);
        p3 = samplePairLanes(p3);
        uint16_t* out = samples + 2 * size_t{k};
        std::memcpy(out, &p0, sizeof(p0));
        std::memcpy(out + 4, &p1, sizeof(p1));
        std::memcpy(out + 8, &p2, sizeof(p2));
        std::memcpy(out + 12, &p3, sizeof(p3));
    }
    for (; k + 2 <= words; k += 2) {
        uint64_t pair;
        std::memcpy(&pair, plane + size_t{k} * kThumbWordBytes, sizeof(pair));
        pair = samplePairLanes(pair);
        std::memcpy(samples + 2 * size_t{k}, &pair, sizeof(pair));
    }
    if (k < words) {
        uint32_t w;
        std::memcpy(&w, plane + size_t{k} * kThumbWordBytes, sizeof(w));
        samples[2 * k] = static_cast<uint16_t>(w & kThumbSampleMask);
        samples[2 * k + 1] = static_cast<uint16_t>((w >> kThumbSampleBits) & kThumbSampleMask);
    }
}
#else
// 32-bit targets: one plane word per register (64-bit lanes would be moved through the stack
// and shifted in pairs of registers). The low half keeps bits 0..15 and the high half takes
// bits 12..27, then the four bits above each sample are cleared: on ARM one pack-halfwords,
// which neither compiler finds by itself, and one bit-clear of an encodable mask per word.
inline uint32_t sampleLanes(uint32_t word) {
    constexpr uint32_t kAboveSamples = 0xF000F000u;
#if defined(__arm__) && defined(__ARM_FEATURE_SIMD32)
    uint32_t packed;
    asm("pkhbt %0, %1, %1, lsl #4" : "=r"(packed) : "r"(word));
#else
    const uint32_t packed = (word & 0xFFFFu) | ((word << 4) & 0xFFFF0000u);
#endif
    return packed & ~kAboveSamples;
}
inline uint32_t loadPlaneWord(const uint8_t* p) {
    uint32_t word;
    std::memcpy(&word, p, sizeof(word));
    return word;
}
inline void storeSampleLanes(uint16_t* samples, uint32_t lanes) {
    std::memcpy(samples, &lanes, sizeof(lanes));
}

// Eight words per step: on 32-bit ARM with the plane and the table word-aligned (a word-aligned
// footer with plane offsets in whole words), one load-multiple and one store-multiple each;
// otherwise in named values (an array of them would go through the stack), walked by pointer so
// that each step adds to two pointers only. The words after the last step one at a time.
template <>
VARNIK_ALWAYS_INLINE void unpackThumbPlane<uint16_t>(const uint8_t* plane, uint32_t words,
                                                     uint16_t* samples) {
    constexpr uint32_t kStepWords = kBlockWords;
    const uint8_t* p = plane;
    uint16_t* out = samples;
    uint32_t steps = words / kStepWords;
#if VARNIK_ARM_BLOCKS
    if (steps != 0 && wordAligned(p) && wordAligned(out)) {
        const void* in = p;
        void* lanes = out;
        const uint32_t* inWords = static_cast<const uint32_t*>(in);
        uint32_t* outWords = static_cast<uint32_t*>(lanes);
        unpackLaneBlocks(inWords, outWords, steps);
        p += size_t{steps} * kStepWords * kThumbWordBytes;
        out += size_t{steps} * 2 * kStepWords;
        steps = 0;
    }
#endif
    for (; steps != 0; --steps) {
        const uint32_t w0 = loadPlaneWord(p);
        const uint32_t w1 = loadPlaneWord(p + 4);
        const uint32_t w2 = loadPlaneWord(p + 8);
        const uint32_t w3 = loadPlaneWord(p + 12);
        const uint32_t w4 = loadPlaneWord(p + 16);
        const uint32_t w5 = loadPlaneWord(p + 20);
        const uint32_t w6 = loadPlaneWord(p + 24);
        const uint32_t w7 = loadPlaneWord(p + 28);
        storeSampleLanes(out, sampleLanes(w0));
        storeSampleLanes(out + 2, sampleLanes(w1));
        storeSampleLanes(out + 4, sampleLanes(w2));
        storeSampleLanes(out + 6, sampleLanes(w3));
        storeSampleLanes(out + 8, sampleLanes(w4));
        storeSampleLanes(out + 10, sampleLanes(w5));
        storeSampleLanes(out + 12, sampleLanes(w6));
        storeSampleLanes(out + 14, sampleLanes(w7));
        p += kStepWords * kThumbWordBytes;
        out += 2 * kStepWords;
    }
    for (uint32_t rest = words % kStepWords; rest != 0; --rest) {
        storeSampleLanes(out, sampleLanes(loadPlaneWord(p)));
        p += kThumbWordBytes;
        out += 2;
    }
}
#endif
#endif

// The areas a parse and its dumps may read, in the order a check reports them.
enum class FooterArea : uint8_t {
    kNone,
    kHeader,
    kPrimaryData0,  // descriptor 0's data, and so on
    kPrimaryData1,
    kPrimaryData2,
    kSecondaryData,
    kThumbPlane0,
    kThumbPlane1,
    kThumbPlane2,
    kThumbPlane3,
    kFullDump,  // footerLength bytes from offset 0
};

inline const char* footerAreaName(FooterArea area) {
    switch (area) {
        case FooterArea::kNone:
            return "none";
        case FooterArea::kHeader:
            return "header";
        case FooterArea::kPrimaryData0:
            return "primary data of descriptor 0";
        case FooterArea::kPrimaryData1:
            return "primary data of descriptor 1";
        case FooterArea::kPrimaryData2:
            return "primary data of descriptor 2";
        case FooterArea::kSecondaryData:
            return "secondary data";
        case FooterArea::kThumbPlane0:
            return "thumbnail plane 0";
        case FooterArea::kThumbPlane1:
            return "thumbnail plane 1";
        case FooterArea::kThumbPlane2:
            return "thumbnail plane 2";
        case FooterArea::kThumbPlane3:
            return "thumbnail plane 3";
        case FooterArea::kFullDump:
            return "full-footer dump (footerLength)";
    }
    return "unknown";
}

struct AreaCheck {
    FooterArea area;  // kNone: every area lies inside
    uint64_t offset;
    uint64_t length;
};

// Bytes the full-footer dump writes from a view: footerLength, cut to the extent. A footerLength
// above the bound is one no footer can have: the footer is corrupt and the dump file is written
// empty, so that no byte beyond a footer is ever written and no earlier file of the same name
// survives to pass for this frame's.
inline uint64_t fullDumpBytes(const FooterView& view, uint32_t footerLength) {
    if (footerLength > kMaxFooterBytes) {
        return 0;
    }
    return footerLength <= view.extent() ? footerLength : view.extent();
}

// Checks a footer of known size (at most the bound counts): the header, then every area that a
// parse in any mode or a dump would read (present sections, valid descriptors, the planes as far as
// they are unpacked, the full dump's length). Returns the first area not wholly inside, or kNone.
inline AreaCheck firstAreaOutside(const uint8_t* data, size_t size) {
    const FooterView view(data, size);
    FooterHeader h;
    if (!readFooterHeader(view, &h)) {
        return {FooterArea::kHeader, 0, kHeaderBytes};
    }
    // Nothing is read from an empty area, wherever it lies.
    const auto outside = [&view](FooterArea area, uint64_t offset, uint64_t length) {
        return length == 0 || view.contains(offset, length) ? AreaCheck{FooterArea::kNone, 0, 0}
                                                            : AreaCheck{area, offset, length};
    };
    const auto nth = [](FooterArea first, uint32_t n) {
        return static_cast<FooterArea>(static_cast<uint8_t>(first) + n);
    };
    AreaCheck check{FooterArea::kNone, 0, 0};
    if (h.primaryPresent != 0) {
        for (uint32_t d = 0; d < kPrimaryDescriptors && check.area == FooterArea::kNone; ++d) {
            if (descriptorValid(h.primaryDescriptors[d])) {
                check = outside(nth(FooterArea::kPrimaryData0, d), primaryAreaOffset(h, d),
                                primaryAreaBytes(h));
            }
        }
    }
    if (check.area == FooterArea::kNone && h.secondaryPresent != 0 &&
        descriptorValid(h.secondaryDescriptor)) {
        check = outside(FooterArea::kSecondaryData, h.secondaryDataOffset, secondaryAreaBytes(h));
    }
    const uint64_t planeBytes = uint64_t{thumbWordsUnpacked(h)} * kThumbWordBytes;
    for (uint32_t p = 0; p < kThumbPlanes && check.area == FooterArea::kNone; ++p) {
        check = outside(nth(FooterArea::kThumbPlane0, p), thumbPlaneOffset(h, p), planeBytes);
    }
    if (check.area == FooterArea::kNone) {
        check = outside(FooterArea::kFullDump, 0, h.footerLength);
    }
    return check;
}

}  // namespace varnik::footer
