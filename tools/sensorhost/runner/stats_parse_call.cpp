// SPDX-License-Identifier: Apache-2.0
// StatsParse on the runner's side: nothing the footer's offsets point at lies outside it, and
// every buffer holds at least what the footer sends there, before the plug-in sees it.
#include "runner/stats_parse_call.h"

#include <cstring>
#include <string>

#include "footer_format.h"
#include "runner/request_error.h"
#include "runner/wire_records.h"

namespace sensorhost::wire {

// One StatsParse: the footer is checked with the parser's own view before the plug-in, which
// trusts its offsets, sees it; each buffer must hold what the footer sends there.
void statsParseCall(StatsParseFn fn, Reader& r, Writer& w,
                    std::vector<uint8_t> (&buffers)[kStatsBuffers]) {
    namespace ff = varnik::footer;
    const int32_t statsType = r.s32();
    const int32_t statsSubType = r.s32();
    const uint8_t fill = static_cast<uint8_t>(r.u32());
    const uint32_t flags = r.u32();
    uint32_t sizes[kStatsBuffers];
    for (uint32_t& size : sizes) {
        size = r.u32();
    }
    const uint8_t* resultIn = r.take(kStatsResultBytes);
    const uint32_t footerBytes = r.u32();
    if (r.failed() || footerBytes > kMaxFooterBytes || footerBytes > r.remaining()) {
        throw RequestError{"malformed call: footer size"};
    }
    const uint8_t* footerIn = r.take(footerBytes);
    // An exact-size copy, so that a read past the footer's end is the plug-in's own.
    std::vector<uint8_t> footer(footerIn, footerIn + footerBytes);
    const ff::AreaCheck check = ff::firstAreaOutside(footer.data(), footer.size());
    if (check.area != ff::FooterArea::kNone) {
        throw RequestError{std::string("footer refused: ") + ff::footerAreaName(check.area) +
                           " lies outside the footer"};
    }
    ff::FooterHeader h{};
    ff::readFooterHeader(ff::FooterView(footer.data(), footer.size()), &h);
    const uint32_t needed[kStatsBuffers] = {ff::primaryAreaBytes(h), ff::primaryAreaBytes(h),
                                            ff::primaryAreaBytes(h), ff::secondaryAreaBytes(h),
                                            kThumbTableBytes};
    for (uint32_t b = 0; b < kStatsBuffers; ++b) {
        if (sizes[b] == 0) {
            sizes[b] = needed[b];
        }
        if (sizes[b] < needed[b] || sizes[b] > kMaxStatsBufferBytes) {
            throw RequestError{"malformed call: a statistics buffer is smaller than its area"};
        }
    }
    // The whole answer stays within a frame: result, then per buffer its size and either its
    // bytes or a count and a digest.
    uint64_t answer = w.size() + kStatsResultBytes;
    for (uint32_t b = 0; b < kStatsBuffers; ++b) {
        answer += 4 + ((flags & kStatsDigest) != 0 ? 12 : uint64_t{sizes[b]});
    }
    if (answer > kMaxFrameBytes) {
        throw RequestError{"malformed call: the answer would exceed a frame"};
    }
    for (uint32_t b = 0; b < kStatsBuffers; ++b) {
        buffers[b].assign(sizes[b] == 0 ? 1 : sizes[b], fill);
    }
    StatsParseResult result;
    std::memset(static_cast<void*>(&result), 0, sizeof(result));
    StatsResultWire::fromWire(resultIn, result);
    uint8_t** pointers[kStatsBuffers];
    StatsResultWire::pointers(result, pointers);
    for (uint32_t b = 0; b < kStatsBuffers; ++b) {
        *pointers[b] = buffers[b].data();
    }
    fn(footer.data(), &result, statsType, statsSubType);
    uint8_t* o = w.grow(kStatsResultBytes);
    StatsResultWire::toWire(result, o);
    for (uint32_t b = 0; b < kStatsBuffers; ++b) {
        const uint32_t sent = Reader::load32(resultIn + kStatsPointerOffsets[b]);
        store32(o + kStatsPointerOffsets[b], *pointers[b] == buffers[b].data() ? sent : ~sent);
    }
    for (uint32_t b = 0; b < kStatsBuffers; ++b) {
        const uint8_t* data = buffers[b].data();
        w.u32(sizes[b]);
        if ((flags & kStatsDigest) != 0) {
            uint32_t changed = 0;
            for (uint32_t k = 0; k < sizes[b]; ++k) {
                changed += data[k] != fill;
            }
            w.u32(changed);
            w.u64(fnv1a64(data, sizes[b]));
        } else {
            w.bytes(data, sizes[b]);
        }
    }
}

}  // namespace sensorhost::wire
