// SPDX-License-Identifier: Apache-2.0
// The thumbnail unpacker's 16-bit fast path against the word-by-word unpacking, at every length
// remainder and every byte alignment of the plane and the table.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "footer_format.h"

namespace {

using varnik::footer::kThumbTableWords;
using varnik::footer::unpackThumbPlane;

// Plane words with every bit pattern in play, bits 24..31 included (they must be ignored).
std::vector<uint8_t> planeBytes(size_t words, size_t lead) {
    std::vector<uint8_t> bytes(lead + 4 * words + 8);
    uint32_t x = 0x9E3779B9u;
    for (size_t i = 0; i < bytes.size(); ++i) {
        x = x * 1664525u + 1013904223u;
        bytes[i] = static_cast<uint8_t>(x >> 24);
    }
    return bytes;
}

// The 16-bit table unpacked from `words` plane words, the plane `planeLead` bytes and the table
// `tableLead` samples into their buffers, against the word-by-word unpacking. Guard samples on
// both sides of the table show that nothing else is written.
void expectTableMatchesWords(uint32_t words, size_t planeLead, size_t tableLead) {
    SCOPED_TRACE(testing::Message() << words << " words, plane at +" << planeLead << ", table at +"
                                    << tableLead << " samples");
    const std::vector<uint8_t> plane = planeBytes(words, planeLead);
    std::vector<uint32_t> expected(2 * words);
    unpackThumbPlane(plane.data() + planeLead, words, expected.data());
    std::vector<uint16_t> table(tableLead + 2 * words + 4, 0xBEEF);
    unpackThumbPlane(plane.data() + planeLead, words, table.data() + tableLead);
    for (size_t i = 0; i < table.size(); ++i) {
        const bool inside = i >= tableLead && i < tableLead + 2 * words;
        const uint32_t want = inside ? expected[i - tableLead] : 0xBEEF;
        ASSERT_EQ(table[i], want) << "sample " << i;
    }
}

TEST(ThumbUnpack, SixteenBitTableMatchesWordByWordAtEveryLengthAndAlignment) {
    std::vector<uint32_t> lengths;
    for (uint32_t words = 0; words <= 19; ++words) {
        lengths.push_back(words);
    }
    for (uint32_t words = kThumbTableWords - 5; words <= kThumbTableWords; ++words) {
        lengths.push_back(words);
    }
    for (uint32_t words : lengths) {
        for (size_t planeLead = 0; planeLead < 8; ++planeLead) {
            for (size_t tableLead = 0; tableLead < 4; ++tableLead) {
                ASSERT_NO_FATAL_FAILURE(expectTableMatchesWords(words, planeLead, tableLead));
            }
        }
    }
}

// On 32-bit ARM whole blocks of eight words go one at a time up to a multiple of eight blocks and
// then eight per step: every remainder of blocks, with and without whole steps, and every word
// remainder after them, at every alignment.
TEST(ThumbUnpack, SixteenBitTableMatchesWordByWordAcrossBlockSteps) {
    std::vector<uint32_t> lengths;
    for (uint32_t words = 20; words <= 150; ++words) {
        lengths.push_back(words);
    }
    for (uint32_t words : {511u, 512u, 513u, 1023u, 1024u}) {
        lengths.push_back(words);
    }
    for (uint32_t words : lengths) {
        for (size_t planeLead = 0; planeLead < 8; planeLead += 4) {
            for (size_t tableLead = 0; tableLead < 4; ++tableLead) {
                ASSERT_NO_FATAL_FAILURE(expectTableMatchesWords(words, planeLead, tableLead));
            }
        }
    }
}

TEST(ThumbUnpack, WordBytesGiveTheTwelveBitSamples) {
    // The plane word stored as 23 C1 AB FF is 0xFFABC123: samples 0x123 and 0xABC.
    const uint8_t plane[] = {0x23, 0xC1, 0xAB, 0xFF, 0x23, 0xC1,
                             0xAB, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    uint16_t table[6] = {};
    unpackThumbPlane(plane, 3, table);
    const uint16_t expected[6] = {0x123, 0xABC, 0x123, 0xABC, 0xFFF, 0xFFF};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(table[i], expected[i]) << "sample " << i;
    }
}

}  // namespace
