// SPDX-License-Identifier: Apache-2.0
// `footer decode`: a footer file checked against its real size, described, parsed by varnik's
// StatsParse, its thumbnail planes rendered; and thumbnail text dumps read back.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "json_values.h"
#include "session.h"

namespace sensorhost {

struct FooterCheck {
    bool ok = true;
    std::string problem;  // the first area outside the buffer, in words
};

// Checks the header and every data area a parse or a dump would read against `size` bytes, with
// the same bounds-checked footer view the parser is built on.
FooterCheck checkFooter(const uint8_t* data, size_t size);

// The footer's header fields and areas as JSON (the footer must have passed checkFooter).
Json describeFooter(const uint8_t* data, size_t size);

// The four thumbnail planes as 3072-sample grids (48 lines of 64), zeros past the samples.
std::array<std::vector<uint16_t>, 4> footerThumbPlanes(const uint8_t* data, size_t size);

struct FooterDecodeOptions {
    std::string path;
    std::string pngDir;  // empty: no pictures
    std::string sensor = "varnik";
    int sensorMode = -1;  // >= 0: switch varnik to this mode before parsing
    bool json = false;
};
int runFooterDecode(Session& session, const FooterDecodeOptions& options);

// Writes <dir>/<stem>_plane<N>.png (16-bit, the exact 12-bit samples) for the four planes and
// <dir>/<stem>_overview.png (the planes side by side with captions); returns the paths written.
std::vector<std::string> renderThumbnails(const std::array<std::vector<uint16_t>, 4>& planes,
                                          const std::string& dir, const std::string& stem,
                                          const std::string& caption);

}  // namespace sensorhost
