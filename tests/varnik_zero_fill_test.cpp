// SPDX-License-Identifier: Apache-2.0
// The footer parse's zero fill (VFP or core-register blocks on 32-bit ARM, memset elsewhere):
// exactly the bytes asked for become zero, at every start alignment, around each size where the
// fill changes how it stores (short fills, the head up to a word, single blocks and steps of
// eight, each bit of the tail), and the fill hands the caller's VFP registers back unchanged.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "footer_format.h"

namespace {

using varnik::footer::kVfpBlockBytes;
using varnik::footer::zeroFill;

constexpr uint8_t kGuard = 0xA5;
constexpr size_t kGuardBytes = 40;  // more than a block on each side

struct FillCase {
    const char* name;
    size_t bytes;
};

const FillCase kFillCases[] = {
        {"nothing", 0},
        {"one byte", 1},
        {"a word less one", 3},
        {"a block less one", 31},
        {"just short of two blocks", 63},
        {"two blocks", 64},
        {"two blocks and a byte", 65},
        {"three blocks, an odd one", 96},
        {"three blocks and a tail of 31", 127},
        {"four blocks", 128},
        {"a statistics block", 256},
        {"a statistics block and a word", 260},
        {"the typical table tail", 4096},
        {"the table tail after an odd word count", 4092},
        {"the whole thumbnail table", 6144},
        {"255 statistics blocks", 65280},
};

TEST(ZeroFill, ZeroesExactlyTheBytesAskedForAtEveryAlignment) {
    for (const FillCase& c : kFillCases) {
        for (size_t lead = 0; lead < 8; ++lead) {
            SCOPED_TRACE(testing::Message() << c.name << " (" << c.bytes << " bytes) at +" << lead);
            // A word-aligned buffer, so that lead is the fill's alignment.
            std::vector<uint32_t> words((kGuardBytes + lead + c.bytes + kGuardBytes) / 4 + 1);
            auto* bytes = reinterpret_cast<uint8_t*>(words.data());
            const size_t size = words.size() * 4;
            for (size_t i = 0; i < size; ++i) {
                bytes[i] = kGuard;
            }
            const size_t first = kGuardBytes + lead;
            zeroFill(bytes + first, c.bytes);
            size_t wrong = 0;
            for (size_t i = 0; i < size; ++i) {
                const bool inside = i >= first && i < first + c.bytes;
                const uint8_t want = inside ? 0 : kGuard;
                if (bytes[i] != want && wrong++ < 4) {
                    ADD_FAILURE() << "byte " << i << " is " << int{bytes[i]} << ", want "
                                  << int{want};
                }
            }
            EXPECT_EQ(wrong, 0u);
        }
    }
}

// Every count of 128-byte blocks that the fill treats differently (none, single blocks, one and
// two steps of eight, a step and singles) with every bit of the rest below a block, each at every
// start alignment, between guards wider than a block.
TEST(ZeroFill, ZeroesExactlyTheBytesAskedForAcrossBlockCountsAndTails) {
    constexpr size_t kWideGuard = kVfpBlockBytes + 32;
    const size_t blockCounts[] = {0, 1, 2, 7, 8, 9, 15, 16, 17};
    const size_t tails[] = {0, 1, 2, 3, 4, 6, 8, 12, 16, 28, 32, 60, 64, 100, 124, 127};
    for (size_t blocks : blockCounts) {
        for (size_t tail : tails) {
            const size_t n = blocks * kVfpBlockBytes + tail;
            for (size_t lead = 0; lead < 4; ++lead) {
                SCOPED_TRACE(testing::Message() << blocks << " blocks and " << tail << " (" << n
                                                << " bytes) at +" << lead);
                std::vector<uint32_t> words((2 * kWideGuard + lead + n) / 4 + 1);
                auto* bytes = reinterpret_cast<uint8_t*>(words.data());
                const size_t size = words.size() * 4;
                for (size_t i = 0; i < size; ++i) {
                    bytes[i] = kGuard;
                }
                const size_t first = kWideGuard + lead;
                zeroFill(bytes + first, n);
                size_t wrong = 0;
                for (size_t i = 0; i < size; ++i) {
                    const uint8_t want = i >= first && i < first + n ? 0 : kGuard;
                    if (bytes[i] != want && wrong++ < 4) {
                        ADD_FAILURE() << "byte " << i << " is " << int{bytes[i]} << ", want "
                                      << int{want};
                    }
                }
                ASSERT_EQ(wrong, 0u);
            }
        }
    }
}

// d8..d15 are callee-saved (under softfp too): a fill that stores from them must hand them back
// as it found them. The registers are loaded, the out-of-line fill called and the registers read
// back in one assembly block, so that nothing of the compiler's own lies between.
TEST(ZeroFill, HandsTheCalleeSavedVfpRegistersBackUnchanged) {
#if VARNIK_ARM_VFP_BLOCKS
    uint64_t before[8];
    uint64_t after[8] = {};
    for (size_t i = 0; i < 8; ++i) {
        before[i] = 0x0123456789ABCDEFull * (i + 1);
    }
    std::vector<uint32_t> buffer(4096 / 4 + 8, 0xA5A5A5A5u);
    void (*volatile fill)(void*, size_t) = &zeroFill;
    register void* destination asm("r0") = buffer.data();
    register size_t n asm("r1") = 4096 + 20;
    register void (*function)(void*, size_t) asm("r2") = fill;
    register const uint64_t* loadFrom asm("r3") = before;
    register uint64_t* storeTo asm("r4") = after;
    asm volatile(
            "vldmia %[from], {d8-d15}\n\t"
            "blx %[function]\n\t"
            "vstmia %[to], {d8-d15}\n\t"
            : "+r"(destination), "+r"(n), [function] "+r"(function), [from] "+r"(loadFrom)
            : [to] "r"(storeTo)
            : "r12", "lr", "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8", "d9", "d10", "d11",
              "d12", "d13", "d14", "d15", "cc", "memory");
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(after[i], before[i]) << "d" << 8 + i;
    }
    for (size_t i = 0; i < (4096 + 20) / 4; ++i) {
        ASSERT_EQ(buffer[i], 0u) << "word " << i;
    }
    EXPECT_EQ(buffer[(4096 + 20) / 4], 0xA5A5A5A5u);
#else
    GTEST_SKIP() << "no VFP block fill on this target";
#endif
}

}  // namespace
