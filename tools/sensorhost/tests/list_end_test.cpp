// SPDX-License-Identifier: Apache-2.0
// How much of a register list an answer sends, run in each target's own build (32-bit ARM under
// qemu too, where the fill check is the runner's own word loop): against a byte-by-byte
// reference over lists that grow, shrink, change their fill and carry stray bytes far past their
// entries.
#include "runner/list_end.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace sensorhost::wire {
namespace {

// One past the last entry holding a byte other than `fill`, the count word always sent.
uint32_t referenceBytes(const uint8_t* list, uint8_t fill) {
    uint32_t last = 4;
    for (uint32_t k = 4; k < kListBytes; ++k) {
        if (list[k] != fill) {
            last = k + 1;
        }
    }
    const uint32_t entries = (last - 4 + kRegisterSettingBytes - 1) / kRegisterSettingBytes;
    return 4 + entries * kRegisterSettingBytes;
}

TEST(WordsAreFill, EveryWordOfEverySizeCounts) {
    alignas(4) uint8_t block[kListBytes];
    for (const size_t size : {size_t{0}, size_t{4}, size_t{28}, size_t{32}, size_t{36}, size_t{60},
                              size_t{64}, size_t{kListBytes - 4}}) {
        for (const uint8_t fill : {uint8_t{0x00}, uint8_t{0xA5}, uint8_t{0xFF}}) {
            std::memset(block, fill, sizeof(block));
            EXPECT_TRUE(wordsAreFill(block, size, fill)) << size;
            for (size_t at = 0; at < size; ++at) {
                block[at] = static_cast<uint8_t>(fill ^ 0x01);
                EXPECT_FALSE(wordsAreFill(block, size, fill)) << "size " << size << " at " << at;
                block[at] = fill;
            }
            // A byte just past the range is not the range's.
            if (size < sizeof(block)) {
                block[size] = static_cast<uint8_t>(~fill);
                EXPECT_TRUE(wordsAreFill(block, size, fill)) << size;
            }
        }
    }
}

struct ListCase {
    const char* what;
    uint8_t fill;
    bool keepList;      // measure the last case's list as it stands, against this fill
    uint32_t entries;   // whole entries written, from the front
    int strayAt;        // one more byte changed there (-1: none)
    uint32_t expected;  // bytes to send
};

// In order, through one ListEnd: each list is measured from where the last one ended.
constexpr ListCase kSequence[] = {
        {"first list: the whole list is scanned", 0xA5, false, 3, -1, 88},
        {"the same list again", 0xA5, false, 3, -1, 88},
        {"grown past the last end", 0xA5, false, 5, -1, 144},
        {"shrunk", 0xA5, false, 1, -1, 32},
        {"a stray byte in the list's last byte", 0xA5, false, 1, int{kListBytes} - 1, kListBytes},
        {"back to one entry", 0xA5, false, 1, -1, 32},
        {"a stray byte in the first byte past the last end", 0xA5, false, 1, 32, 60},
        {"no entries", 0xA5, false, 0, -1, 4},
        {"a stray byte in the count word only", 0xA5, false, 0, 0, 4},
        {"another fill: the last list's fill bytes are data", 0x00, true, 0, -1, kListBytes},
        {"that fill throughout", 0x00, false, 2, -1, 60},
};

TEST(ListEnd, FollowsListsThatGrowShrinkAndCarryStrayBytes) {
    ListEnd end;
    alignas(4) uint8_t list[kListBytes];
    for (const ListCase& c : kSequence) {
        if (!c.keepList) {
            std::memset(list, c.fill, sizeof(list));
        }
        // An entry's bytes: none is the fill.
        std::memset(list + 4, c.fill ^ 0x5A, c.entries * kRegisterSettingBytes);
        if (c.strayAt >= 0) {
            list[c.strayAt] = static_cast<uint8_t>(~c.fill);
        }
        EXPECT_EQ(referenceBytes(list, c.fill), c.expected) << c.what;
        EXPECT_EQ(end.bytesToSend(list, c.fill), c.expected) << c.what;
    }
}

// Random lists in a row, as a batch of calls makes them: the answer is the reference's each time.
TEST(ListEnd, AgreesWithTheByteByByteReferenceOverRandomLists) {
    std::mt19937 random(7);
    ListEnd end;
    alignas(4) uint8_t list[kListBytes];
    for (int round = 0; round < 20000; ++round) {
        const uint8_t fill = random() % 4 == 0 ? 0x00 : 0xA5;
        std::memset(list, fill, sizeof(list));
        const uint32_t entries = random() % (kListEntries + 1);
        for (uint32_t k = 4; k < 4 + entries * kRegisterSettingBytes; ++k) {
            // Entries may end in bytes that equal the fill; the entry still counts whole.
            list[k] = random() % 3 == 0 ? fill : static_cast<uint8_t>(random());
        }
        if (random() % 8 == 0) {
            list[random() % kListBytes] = static_cast<uint8_t>(random());
        }
        ASSERT_EQ(end.bytesToSend(list, fill), referenceBytes(list, fill))
                << "round " << round << ", " << entries << " entries";
    }
}

}  // namespace
}  // namespace sensorhost::wire
