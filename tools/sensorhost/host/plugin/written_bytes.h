// SPDX-License-Identifier: Apache-2.0
// Which bytes of StatsParse's buffers the plug-in wrote, told apart from bytes it left: the call
// is made a second time into buffers of another fill byte, and a byte counts as written when
// either run shows something other than its fill. One fill alone would miss a byte the plug-in
// wrote with the fill's own value.
#pragma once

#include <array>
#include <cstddef>

#include "host/plugin/calls.h"

namespace sensorhost {

constexpr uint8_t kSecondFill = 0xA3;

struct WrittenBytes {
    std::array<size_t, 3> primary{};
    size_t secondary = 0;
    size_t thumbTable = 0;
};

// `first` holds the buffers of a call made with the host's fill (kHostMarker) on the same input.
WrittenBytes writtenBytes(Plugin& plugin, const FooterInput& input, const StatsParseBuffers& first);

}  // namespace sensorhost
