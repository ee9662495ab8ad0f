// SPDX-License-Identifier: Apache-2.0
// How much of a register list an answer sends: the list up to its last entry that is not all
// fill, the rest being known to the host. A plug-in writes its few entries at the front, so the
// bytes past the last answer's entries are checked for fill in one pass first, and only those
// before them are scanned, from the back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runner/protocol.h"

namespace sensorhost::wire {

// Whether the `size` bytes at `at` are all `fill`, `at` and `size` whole words: every word ORed
// together eight at a time, no early exit, no library call.
bool wordsAreFill(const uint8_t* at, size_t size, uint8_t fill);

class ListEnd {
  public:
    // The bytes of `list` (kListBytes of them) to send: 4 + 28 x the entries up to the last one
    // with a byte other than `fill`. Remembers that end for the next list.
    uint32_t bytesToSend(const uint8_t* list, uint8_t fill);
    // The end the last list was measured to (kListBytes before the first): every byte from it
    // on was `fill` then.
    size_t end() const { return end_; }

  private:
    bool isFill(const uint8_t* at, size_t size, uint8_t fill);

    size_t end_ = kListBytes;
#if !defined(__arm__)
    // Where isFill compares with memcmp: a list's worth of the fill it compared.
    uint8_t fillBlock_[kListBytes];
    uint8_t fillBlockValue_ = 0;
    bool fillBlockSet_ = false;
#endif
};

}  // namespace sensorhost::wire
