// SPDX-License-Identifier: Apache-2.0
#include "runner/list_end.h"

#include <cstring>

namespace sensorhost::wire {

static_assert(kListBytes % 4 == 0 && kRegisterSettingBytes % 4 == 0,
              "the list's entries are whole words");

bool wordsAreFill(const uint8_t* at, size_t size, uint8_t fill) {
    uint32_t fill4;
    std::memset(&fill4, fill, sizeof(fill4));
    uint32_t differ = 0;
    size_t k = 0;
    for (; k + 32 <= size; k += 32) {
        uint32_t w[8];
        std::memcpy(w, at + k, sizeof(w));
        differ |= (w[0] ^ fill4) | (w[1] ^ fill4) | (w[2] ^ fill4) | (w[3] ^ fill4) |
                  (w[4] ^ fill4) | (w[5] ^ fill4) | (w[6] ^ fill4) | (w[7] ^ fill4);
    }
    for (; k < size; k += 4) {
        uint32_t w;
        std::memcpy(&w, at + k, sizeof(w));
        differ |= w ^ fill4;
    }
    return differ == 0;
}

// On 32-bit ARM the word loop: the ARM C library's memcmp goes a few bytes per branch, and under
// qemu it was most of a white-balance sweep call. Elsewhere the C library's vector memcmp is the
// fastest there is.
bool ListEnd::isFill(const uint8_t* at, size_t size, uint8_t fill) {
#if defined(__arm__)
    return wordsAreFill(at, size, fill);
#else
    if (fillBlockValue_ != fill || !fillBlockSet_) {
        std::memset(fillBlock_, fill, sizeof(fillBlock_));
        fillBlockValue_ = fill;
        fillBlockSet_ = true;
    }
    return std::memcmp(at, fillBlock_, size) == 0;
#endif
}

uint32_t ListEnd::bytesToSend(const uint8_t* list, uint8_t fill) {
    size_t end = kListBytes;
    if (end_ < kListBytes && isFill(list + end_, kListBytes - end_, fill)) {
        end = end_;
    }
    // Back from `end` (an entry boundary) while all fill. Where the tail was not all fill, over
    // runs of fill 32 bytes at a time first; then a word at a time (an answer as long as the
    // last one stops within its last entry), then a byte at a time.
    uint32_t fill4;
    std::memset(&fill4, fill, sizeof(fill4));
    size_t last = end;  // one past the last byte that is not fill
    if (end == kListBytes) {
        while (last >= 4 + 32 && wordsAreFill(list + last - 32, 32, fill)) {
            last -= 32;
        }
    }
    while (last > 4) {
        uint32_t word;
        std::memcpy(&word, list + last - 4, sizeof(word));
        if (word != fill4) {
            break;
        }
        last -= 4;
    }
    while (last > 4 && list[last - 1] == fill) {
        --last;
    }
    const uint32_t entries =
            last <= 4 ? 0
                      : static_cast<uint32_t>((last - 4 + kRegisterSettingBytes - 1) /
                                              kRegisterSettingBytes);
    end_ = 4 + entries * kRegisterSettingBytes;
    return static_cast<uint32_t>(end_);
}

}  // namespace sensorhost::wire
