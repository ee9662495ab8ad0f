// SPDX-License-Identifier: Apache-2.0
// One StatsParse call in the runner: the footer checked with the parser's own view first, the
// statistics buffers sized and filled, the answer with the buffers or their digests.
#pragma once

#include <cstdint>
#include <vector>

#include "quorlen/sensor/api_table.h"
#include "runner/protocol.h"

namespace sensorhost::wire {

// Reads one call's input from `r`, answers on `w`; `buffers` are the runner's statistics
// buffers, kept between calls. Throws RequestError for a malformed or refused input.
void statsParseCall(StatsParseFn fn, Reader& r, Writer& w,
                    std::vector<uint8_t> (&buffers)[kStatsBuffers]);

}  // namespace sensorhost::wire
