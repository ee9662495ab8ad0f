// SPDX-License-Identifier: Apache-2.0
// A footer's bytes as the parser sees them: checked against their real size, described field by
// field, and its thumbnail planes unpacked.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "host/io/json_values.h"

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

// Which descriptor fills which primary slot when varnik parses in `sensorMode`: the valid
// descriptors take slots 0, 1, 2 in order, and outside 3HDR slots 1 and 2 receive zeros. One
// {"slot", "descriptor" (index or null), "delivers"} per slot; empty when the section is absent.
Json primarySlotSources(const uint8_t* data, size_t size, uint8_t sensorMode);

// The four thumbnail planes as 3072-sample grids (48 lines of 64), zeros past the samples.
std::array<std::vector<uint16_t>, 4> footerThumbPlanes(const uint8_t* data, size_t size);

}  // namespace sensorhost
