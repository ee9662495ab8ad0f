// SPDX-License-Identifier: Apache-2.0
// Block moves for 32-bit ARM (Thumb-2 with the SIMD32 pack instructions and a VFP of sixteen
// double registers): the unpack in load- and store-multiples of eight words, the zero fill in
// VFP store-multiples of 128 bytes. Neither compiler forms them from C: GCC moves eight loaded
// words through the stack, and both turn a loop of zero stores back into a call of the C
// library's memset, which stores 8 bytes per two instructions on armel.
// Self-contained, so host tools and tests include it through footer_format.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__arm__) && defined(__thumb2__) && defined(__ARM_FEATURE_SIMD32)
#define VARNIK_ARM_BLOCKS 1
#else
#define VARNIK_ARM_BLOCKS 0
#endif

// d0..d15 as doubles (bit 3 of __ARM_FP): vfpv3-d16 and every larger VFP. Under softfp too: the
// registers carry no arguments there, and d8..d15 are callee-saved as in the hard-float ABI, so
// the fill names them as clobbers and the compiler saves them around it.
#if VARNIK_ARM_BLOCKS && defined(__ARM_FP) && (__ARM_FP & 8) != 0
#define VARNIK_ARM_VFP_BLOCKS 1
#else
#define VARNIK_ARM_VFP_BLOCKS 0
#endif

// Forced inline, for the few small functions of the frame path whose cost is mostly their call:
// a block loop called out of line passes its pointers through the stack, and the compilers' size
// estimate of the assembly keeps GCC from inlining it by itself.
#define VARNIK_ALWAYS_INLINE inline __attribute__((always_inline))

namespace varnik::footer {

constexpr uint32_t kBlockWords = 8;  // words per load- or store-multiple of core registers
constexpr uint32_t kBlockMoveBytes = kBlockWords * 4;
constexpr uint32_t kVfpBlockBytes = 128;  // one store-multiple of d0..d15

inline bool wordAligned(const void* p) {
    return (reinterpret_cast<uintptr_t>(p) & 3u) == 0;
}

#if VARNIK_ARM_BLOCKS
// One block: eight plane words loaded, a word's bits 0..15 kept and bits 12..27 moved to the
// high half (pkhbt), the four bits above each sample cleared (0xF000F000 is a Thumb-2
// immediate), the eight lane words stored.
#define VARNIK_UNPACK_BLOCK                                 \
    "ldmia %[in]!, {r4, r5, r6, r8, r9, r10, r11, r12}\n\t" \
    "pkhbt r4, r4, r4, lsl #4\n\t"                          \
    "pkhbt r5, r5, r5, lsl #4\n\t"                          \
    "pkhbt r6, r6, r6, lsl #4\n\t"                          \
    "pkhbt r8, r8, r8, lsl #4\n\t"                          \
    "pkhbt r9, r9, r9, lsl #4\n\t"                          \
    "pkhbt r10, r10, r10, lsl #4\n\t"                       \
    "pkhbt r11, r11, r11, lsl #4\n\t"                       \
    "pkhbt r12, r12, r12, lsl #4\n\t"                       \
    "bic r4, r4, #0xF000F000\n\t"                           \
    "bic r5, r5, #0xF000F000\n\t"                           \
    "bic r6, r6, #0xF000F000\n\t"                           \
    "bic r8, r8, #0xF000F000\n\t"                           \
    "bic r9, r9, #0xF000F000\n\t"                           \
    "bic r10, r10, #0xF000F000\n\t"                         \
    "bic r11, r11, #0xF000F000\n\t"                         \
    "bic r12, r12, #0xF000F000\n\t"                         \
    "stmia %[out]!, {r4, r5, r6, r8, r9, r10, r11, r12}\n\t"

// blocks (at least one) of eight plane words at words, both pointers word-aligned, unpacked into
// their samples' 16-bit lanes at lanes: the blocks beyond a multiple of eight one at a time (20
// instructions per eight words with the loop), then eight per step (146 instructions per 64
// words). Advances both pointers past the blocks.
VARNIK_ALWAYS_INLINE void unpackLaneBlocks(const uint32_t*& words, uint32_t*& lanes,
                                           uint32_t blocks) {
    uint32_t single;
    asm volatile(
            "ands %[single], %[n], #7\n\t"
            "beq 2f\n\t"
            "1:\n\t" VARNIK_UNPACK_BLOCK
            "subs %[single], %[single], #1\n\t"
            "bne 1b\n\t"
            "2:\n\t"
            "lsrs %[n], %[n], #3\n\t"
            "beq 4f\n\t"
            "3:\n\t" VARNIK_UNPACK_BLOCK VARNIK_UNPACK_BLOCK VARNIK_UNPACK_BLOCK VARNIK_UNPACK_BLOCK
                    VARNIK_UNPACK_BLOCK VARNIK_UNPACK_BLOCK VARNIK_UNPACK_BLOCK VARNIK_UNPACK_BLOCK
            "subs %[n], %[n], #1\n\t"
            "bne 3b\n\t"
            "4:\n\t"
            : [in] "+r"(words), [out] "+r"(lanes), [n] "+r"(blocks), [single] "=&r"(single)
            :
            : "r4", "r5", "r6", "r8", "r9", "r10", "r11", "r12", "cc", "memory");
}
#undef VARNIK_UNPACK_BLOCK

// blocks of 32 zero bytes at a word-aligned p: eight zero registers stored twice per step (four
// instructions per 64 bytes), an odd block first. Advances p past the blocks.
inline void zeroBlocks(uint32_t*& p, uint32_t blocks) {
    asm volatile(
            "movs r4, #0\n\t"
            "movs r5, #0\n\t"
            "movs r6, #0\n\t"
            "mov r8, r4\n\t"
            "mov r9, r4\n\t"
            "mov r10, r4\n\t"
            "mov r11, r4\n\t"
            "mov r12, r4\n\t"
            "lsrs %[n], %[n], #1\n\t"  // pairs of blocks; the odd one shifted into the carry
            "bcc 1f\n\t"
            "stmia %[p]!, {r4, r5, r6, r8, r9, r10, r11, r12}\n\t"
            "1:\n\t"
            "beq 3f\n\t"  // no pair (flags still those of the shift)
            "2:\n\t"
            "stmia %[p]!, {r4, r5, r6, r8, r9, r10, r11, r12}\n\t"
            "stmia %[p]!, {r4, r5, r6, r8, r9, r10, r11, r12}\n\t"
            "subs %[n], %[n], #1\n\t"
            "bne 2b\n\t"
            "3:\n\t"
            : [p] "+r"(p), [n] "+r"(blocks)
            :
            : "r4", "r5", "r6", "r8", "r9", "r10", "r11", "r12", "cc", "memory");
}
#endif

#if VARNIK_ARM_VFP_BLOCKS
// What d0..d15 are loaded with: one load-multiple, where sixteen moves from a core register would
// take sixteen instructions. Internal to each file (a constant), so reached PC-relative.
alignas(8) constexpr uint64_t kZeroVfpBlock[kVfpBlockBytes / 8] = {};

// n zero bytes at a word-aligned p (vstm needs no more than word alignment):
// d0..d15 loaded with zeros, then 128 bytes per vstm, the blocks beyond a multiple of eight one
// at a time and then eight per step (ten instructions per 1024 bytes), then the rest below 128
// bytes by its bits: 64, 32, 16 and 8 bytes in one vstm each, a word, a halfword and a byte.
inline void zeroVfp(uint8_t* p, size_t n) {
    uint32_t blocks = static_cast<uint32_t>(n / kVfpBlockBytes);
    uint32_t rest = static_cast<uint32_t>(n % kVfpBlockBytes);
    uint32_t single;
    asm volatile(
            "vldmia %[zeros], {d0-d15}\n\t"
            "ands %[single], %[blocks], #7\n\t"
            "beq 2f\n\t"
            "1:\n\t"
            "vstmia %[p]!, {d0-d15}\n\t"
            "subs %[single], %[single], #1\n\t"
            "bne 1b\n\t"
            "2:\n\t"
            "lsrs %[blocks], %[blocks], #3\n\t"
            "beq 4f\n\t"
            "3:\n\t"
            "vstmia %[p]!, {d0-d15}\n\t"
            "vstmia %[p]!, {d0-d15}\n\t"
            "vstmia %[p]!, {d0-d15}\n\t"
            "vstmia %[p]!, {d0-d15}\n\t"
            "vstmia %[p]!, {d0-d15}\n\t"
            "vstmia %[p]!, {d0-d15}\n\t"
            "vstmia %[p]!, {d0-d15}\n\t"
            "vstmia %[p]!, {d0-d15}\n\t"
            "subs %[blocks], %[blocks], #1\n\t"
            "bne 3b\n\t"
            "4:\n\t"
            "cmp %[rest], #0\n\t"
            "beq 9f\n\t"
            "tst %[rest], #64\n\t"
            "beq 5f\n\t"
            "vstmia %[p]!, {d0-d7}\n\t"
            "5:\n\t"
            "tst %[rest], #32\n\t"
            "beq 6f\n\t"
            "vstmia %[p]!, {d0-d3}\n\t"
            "6:\n\t"
            "tst %[rest], #16\n\t"
            "beq 7f\n\t"
            "vstmia %[p]!, {d0-d1}\n\t"
            "7:\n\t"
            "tst %[rest], #8\n\t"
            "beq 8f\n\t"
            "vstmia %[p]!, {d0}\n\t"
            "8:\n\t"
            "tst %[rest], #4\n\t"
            "it ne\n\t"
            "strne %[zero], [%[p]], #4\n\t"
            "tst %[rest], #2\n\t"
            "it ne\n\t"
            "strhne %[zero], [%[p]], #2\n\t"
            "tst %[rest], #1\n\t"
            "it ne\n\t"
            "strbne %[zero], [%[p]]\n\t"
            "9:\n\t"
            : [p] "+r"(p), [blocks] "+r"(blocks), [single] "=&r"(single)
            : [rest] "r"(rest), [zero] "r"(0), [zeros] "r"(kZeroVfpBlock)
            : "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8", "d9", "d10", "d11", "d12",
              "d13", "d14", "d15", "cc", "memory");
}
#endif

// n zero bytes at destination, anywhere. On 32-bit ARM a fill of at least two core blocks
// stores its first bytes up to a word boundary, then the rest in VFP blocks (with a VFP of
// sixteen double registers) or in core blocks and memset; elsewhere, and for short fills, the C
// library's memset.
inline void zeroFill(void* destination, size_t n) {
#if VARNIK_ARM_BLOCKS
    uint8_t* p = static_cast<uint8_t*>(destination);
    if (n >= 2 * kBlockMoveBytes) {
        const size_t head = (0u - reinterpret_cast<uintptr_t>(p)) & 3u;
        if ((head & 1u) != 0) {
            *p++ = 0;
        }
        if ((head & 2u) != 0) {
            constexpr uint16_t kZero = 0;
            std::memcpy(p, &kZero, sizeof(kZero));
            p += 2;
        }
        n -= head;
#if VARNIK_ARM_VFP_BLOCKS
        zeroVfp(p, n);
        return;
#else
        const size_t blocks = n / kBlockMoveBytes;
        void* aligned = p;
        uint32_t* words = static_cast<uint32_t*>(aligned);
        zeroBlocks(words, static_cast<uint32_t>(blocks));
        p += blocks * kBlockMoveBytes;
        n -= blocks * kBlockMoveBytes;
        if (n == 0) {
            return;
        }
#endif
    }
    std::memset(p, 0, n);
#else
    std::memset(destination, 0, n);
#endif
}

}  // namespace varnik::footer
