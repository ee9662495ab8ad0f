// SPDX-License-Identifier: Apache-2.0
// The footer parse's zero fill (blocks of eight words on 32-bit ARM, memset elsewhere): exactly
// the bytes asked for become zero, at every start alignment, around each size where the fill
// changes how it stores (short fills, the head up to a word, odd and paired blocks, the tail).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "footer_format.h"

namespace {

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

}  // namespace
