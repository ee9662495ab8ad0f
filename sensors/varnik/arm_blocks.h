// SPDX-License-Identifier: Apache-2.0
// Block moves of eight words for 32-bit ARM (Thumb-2 with the SIMD32 pack instructions): one
// load-multiple and one store-multiple per 32 bytes. Neither compiler forms them from C: GCC
// moves eight loaded words through the stack, and both turn a loop of zero stores back into a
// call of the C library's memset, which stores 8 bytes per two instructions on armel.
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

namespace varnik::footer {

constexpr uint32_t kBlockWords = 8;  // words per load- or store-multiple
constexpr uint32_t kBlockMoveBytes = kBlockWords * 4;

inline bool wordAligned(const void* p) {
    return (reinterpret_cast<uintptr_t>(p) & 3u) == 0;
}

#if VARNIK_ARM_BLOCKS
// blocks (at least one) of eight plane words at words, both pointers word-aligned, unpacked into
// their samples' 16-bit lanes at lanes: a word's bits 0..15 stay and bits 12..27 go to the high
// half (pkhbt), then the four bits above each sample are cleared (0xF000F000 is a Thumb-2
// immediate). 19 instructions per eight words. Advances both pointers past the blocks.
inline void unpackLaneBlocks(const uint32_t*& words, uint32_t*& lanes, uint32_t blocks) {
    asm volatile(
            "1:\n\t"
            "ldmia %[in]!, {r4, r5, r6, r8, r9, r10, r11, r12}\n\t"
            "pkhbt r4, r4, r4, lsl #4\n\t"
            "pkhbt r5, r5, r5, lsl #4\n\t"
            "pkhbt r6, r6, r6, lsl #4\n\t"
            "pkhbt r8, r8, r8, lsl #4\n\t"
            "pkhbt r9, r9, r9, lsl #4\n\t"
            "pkhbt r10, r10, r10, lsl #4\n\t"
            "pkhbt r11, r11, r11, lsl #4\n\t"
            "pkhbt r12, r12, r12, lsl #4\n\t"
            "bic r4, r4, #0xF000F000\n\t"
            "bic r5, r5, #0xF000F000\n\t"
            "bic r6, r6, #0xF000F000\n\t"
            "bic r8, r8, #0xF000F000\n\t"
            "bic r9, r9, #0xF000F000\n\t"
            "bic r10, r10, #0xF000F000\n\t"
            "bic r11, r11, #0xF000F000\n\t"
            "bic r12, r12, #0xF000F000\n\t"
            "subs %[n], %[n], #1\n\t"
            "stmia %[out]!, {r4, r5, r6, r8, r9, r10, r11, r12}\n\t"
            "bne 1b\n\t"
            : [in] "+r"(words), [out] "+r"(lanes), [n] "+r"(blocks)
            :
            : "r4", "r5", "r6", "r8", "r9", "r10", "r11", "r12", "cc", "memory");
}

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

// n zero bytes at destination, anywhere. On 32-bit ARM a fill of at least two blocks stores its
// first bytes up to a word boundary, then whole blocks, then the rest; elsewhere, and for short
// fills, the C library's memset.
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
        const size_t blocks = n / kBlockMoveBytes;
        void* aligned = p;
        uint32_t* words = static_cast<uint32_t*>(aligned);
        zeroBlocks(words, static_cast<uint32_t>(blocks));
        p += blocks * kBlockMoveBytes;
        n -= blocks * kBlockMoveBytes;
        if (n == 0) {
            return;
        }
    }
    std::memset(p, 0, n);
#else
    std::memset(destination, 0, n);
#endif
}

}  // namespace varnik::footer
