// SPDX-License-Identifier: Apache-2.0
// The second StatsParse into buffers of another fill, compared byte by byte with the first.
#include "host/plugin/written_bytes.h"

#include <cstring>
#include <memory>
#include <vector>

#include "host/records/record_fields.h"
#include "quorlen/sensor/function_records.h"

namespace sensorhost {

namespace {

// Counts the positions below `size`, the second run's length, that either run changed. `a` may be
// shorter: past `firstSize` only `b` decides, which also keeps the read of `a` in bounds. A
// plug-in that writes 0xA3 leaves `b` looking untouched, but `a` then differs from kHostMarker and
// the byte still counts once.
size_t count(const uint8_t* a, const uint8_t* b, size_t size, size_t firstSize) {
    size_t n = 0;
    for (size_t i = 0; i < size; ++i) {
        const bool firstWrote = i < firstSize && a[i] != kHostMarker;
        n += firstWrote || b[i] != kSecondFill ? 1 : 0;
    }
    return n;
}

}  // namespace

WrittenBytes writtenBytes(Plugin& plugin, const FooterInput& input,
                          const StatsParseBuffers& first) {
    auto result = std::make_unique<StatsParseResult>();
    // The marker goes in before statsParseTargets receives the record; filling it afterwards would
    // overwrite the buffer pointers the call needs.
    fillHostMarker(*result);
    StatsBufferSizes sizes;
    StatsParseBuffers second = statsParseTargets(kSecondFill, *result, &sizes);
    const auto& primary = second.primary;
    const std::vector<uint8_t>& secondary = second.secondary;
    const std::vector<uint16_t>& thumb = second.thumbTable;
    plugin.statsParse(input.bytes, *result, input.statsType, input.statsSubType, sizes,
                      kSecondFill);
    WrittenBytes written;
    for (size_t i = 0; i < 3; ++i) {
        written.primary[i] = count(first.primary[i].data(), primary[i].data(), primary[i].size(),
                                   first.primary[i].size());
    }
    written.secondary = count(first.secondary.data(), secondary.data(), secondary.size(),
                              first.secondary.size());
    // The table holds 16-bit elements, so both lengths are scaled to bytes. An element with one
    // changed byte adds 1, not 2.
    written.thumbTable =
            count(reinterpret_cast<const uint8_t*>(first.thumbTable.data()),
                  reinterpret_cast<const uint8_t*>(thumb.data()), thumb.size() * sizeof(uint16_t),
                  first.thumbTable.size() * sizeof(uint16_t));
    return written;
}

}  // namespace sensorhost
