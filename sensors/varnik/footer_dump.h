// SPDX-License-Identifier: Apache-2.0
// varnik's footer dump files: the full footer as binary, the four thumbnail planes as text.
#pragma once

#include <cstdint>

#include "footer_format.h"

namespace varnik {

// Every hundredth frame, frame 0 excepted, when the dump property asks for it.
constexpr uint16_t kDumpFrameInterval = 100;
inline bool isDumpFrame(bool dumpRequested, uint16_t frameNumber) {
    return dumpRequested && frameNumber != 0 && frameNumber % kDumpFrameInterval == 0;
}

// Writes footerLength bytes from the footer's first byte, no more than the view's extent; an
// over-bound footerLength leaves the file empty (footer::fullDumpBytes).
void writeFullFooterDump(const footer::FooterView& view, uint16_t frameNumber,
                         uint32_t footerLength);

// The four planes as the parse found them; a null plane is a missing source and dumps as zeros.
struct ThumbDumpPlanes {
    const uint8_t* planes[footer::kThumbPlanes];
    uint32_t words;  // words per plane, at most footer::kThumbTableWords
};
void writeThumbnailDump(uint16_t frameNumber, const ThumbDumpPlanes& planes);

}  // namespace varnik
