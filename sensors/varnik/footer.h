// SPDX-License-Identifier: Apache-2.0
// varnik's footer parser core, shared by StatsParse, the tests and the fuzz target.
#pragma once

#include <cstdint>

#include "footer_format.h"
#include "quorlen/sensor/function_records.h"

namespace varnik {

enum class FooterParse : uint8_t {
    kRejected,  // not a footer (wrong tag, or an extent shorter than the header): nothing written
    kParsed,    // every section's fields written, the thumbnail table delivered
};

// Parses a footer over a view of known extent: StatsParse passes the host's footer up to the
// footer bound, tools and tests the real size. A data area that is not wholly inside the extent, or
// a slot without a valid descriptor, is a missing source: its destination receives the area's
// length in zero bytes and nothing is read from it. dumpRequested: the dump property asks for dumps
// on dump frames.
FooterParse parseFooter(const footer::FooterView& view, StatsParseResult* result,
                        bool dumpRequested);

}  // namespace varnik
