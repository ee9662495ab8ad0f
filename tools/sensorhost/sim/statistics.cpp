// SPDX-License-Identifier: Apache-2.0
// A frame's statistics, through the plug-in's parser or computed on the host.
#include "sim/statistics.h"

#include <algorithm>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "host/footer/footer_check.h"
#include "host/records/record_fields.h"
#include "quorlen/sensor/function_records.h"
#include "sim/record_writer.h"

namespace sensorhost::sim {

namespace {

// Turns one frame into a FrameStatistics by either of two routes. The footer route hands the bytes
// to the plug-in's parser, then reads levels, clipping and colour sums from blocks in host buffers
// that are refilled before every parse; the other divides sums the frame already carries. Both end
// in meter(), which takes the steered level from a luma grid. Whatever was not delivered stays an
// empty optional, so callers must test each value before use.
constexpr int32_t kStatsType = 2;
constexpr int32_t kStatsSubType = 15;
constexpr size_t kBlockBytes = 256;

std::array<double, 3> sums(const std::array<uint64_t, 3>& s) {
    return {static_cast<double>(s[0]), static_cast<double>(s[1]), static_cast<double>(s[2])};
}

// The metered level and the highlight constraint's percentile of a thumbnail.
void meter(const ModelDescription& md, const uint16_t* thumb, const Metering& m, double percentile,
           FrameStatistics& s) {
    s.measured = meteredLevel(md, thumb, m, percentile);
    if (m.highlight) {
        s.highlight = thumbLevel(md, thumb, kThumbSamples, m.highlight->percentile);
    }
}

}  // namespace

// Kept between calls so that the vectors' storage is reused; the result holds raw pointers into
// them.
struct FooterStatistics::Buffers {
    std::array<std::vector<uint8_t>, 3> primary;
    std::vector<uint8_t> secondary;
    std::vector<uint16_t> thumb;
    StatsParseResult result;
};

FooterStatistics::FooterStatistics() : b_(std::make_unique<Buffers>()) {}
// Defined here because unique_ptr can only delete Buffers where the struct is complete; the header
// merely declares it.
FooterStatistics::~FooterStatistics() = default;

double thumbLevel(const ModelDescription& md, const uint16_t* samples, size_t count,
                  double percentile) {
    if (percentile > 0.0) {
        std::vector<uint16_t> sorted(samples, samples + count);
        // The rank is truncated: the 95th percentile of 10 samples is 0.95 * 9 = 8.55, hence index
        // 8. For the index to stay inside, count must be at least 1 and percentile at most 100.
        const auto k = static_cast<size_t>(percentile / 100.0 * (sorted.size() - 1));
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(k),
                         sorted.end());
        return levelOf(md, sorted[k]);
    }
    uint64_t sum = 0;
    size_t i = 0;
#ifdef __SSE2__
    // Eight samples a step into four 32-bit lanes, which cannot overflow below 2^17 samples.
    __m128i lanes = _mm_setzero_si128();
    const __m128i zero = _mm_setzero_si128();
    // Each lane gets a quarter of the samples, fewer than 32768, and 32768 * 65535 = 2147450880
    // still fits 32 bits. A larger grid skips this loop and is summed whole by the scalar one.
    for (; i + 8 <= count && count < (1u << 17); i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i));
        lanes = _mm_add_epi32(
                lanes, _mm_add_epi32(_mm_unpacklo_epi16(v, zero), _mm_unpackhi_epi16(v, zero)));
    }
    alignas(16) uint32_t w[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(w), lanes);
    sum = uint64_t{w[0]} + w[1] + w[2] + w[3];
#endif
    // Picks up what the vector loop left: of 20 samples it adds the last 4. Without SSE2 it adds
    // all of them.
    for (; i < count; ++i) {
        sum += samples[i];
    }
    return levelOf(md, static_cast<double>(sum) / static_cast<double>(count));
}

FrameStatistics FooterStatistics::parse(const Plugin& plugin, const ModelDescription& md,
                                        const std::vector<uint8_t>& footer, bool dropped,
                                        const Metering& metering, double percentile) {
    FrameStatistics s;
    RecordWriter w(s.json);
    w.beginObject();
    w.key("footer");
    const FooterCheck check = checkFooter(footer.data(), footer.size());
    if (dropped) {
        w.string("dropped");
        w.endObject();
        return s;
    }
    if (!check.ok) {
        // The parser trusts every offset: a footer that points outside is not handed on.
        w.string("refused");
        w.key("problem");
        w.string(check.problem);
        w.endObject();
        return s;
    }
    Buffers& b = *b_;
    for (auto& p : b.primary) {
        p.assign(kBlockBytes, kHostMarker);
    }
    b.secondary.assign(kBlockBytes, kHostMarker);
    b.thumb.assign(kThumbSamples, 0x5C5C);
    fillHostMarker(b.result);
    // The pointers go in after the assigns, which may reallocate, and after the marker fill of the
    // result.
    for (size_t i = 0; i < 3; ++i) {
        b.result.primaryBuffers[i] = b.primary[i].data();
    }
    b.result.secondaryBuffer = b.secondary.data();
    b.result.thumbTable = b.thumb.data();
    const StatsBufferSizes sizes{
            {kBlockBytes, kBlockBytes, kBlockBytes, kBlockBytes, kThumbSamples * sizeof(uint16_t)}};
    plugin.statsParse(footer, b.result, kStatsType, kStatsSubType, sizes, kHostMarker);
    // What was delivered shows in the record itself, as for a camera host.
    const bool primary = b.result.primaryPresent == 1;
    const bool thumb = (b.result.thumbFlags & 1u) != 0;
    w.string("parsed");
    w.key("primaryPresent");
    w.number(uint32_t{b.result.primaryPresent});
    w.key("secondaryPresent");
    w.number(uint32_t{b.result.secondaryPresent});
    w.key("thumbDelivered");
    w.boolean(thumb);
    w.key("slots");
    w.beginArray();
    for (size_t x = 0; x < 3; ++x) {
        const StatsBlock block = primary ? readStatsBlock(b.primary[x].data()) : StatsBlock{};
        // A slot counts only with 1 to kThumbSamples samples, which also rules out dividing by
        // zero. A sumLuma of 600 over 6 samples hands levelOf a mean of 100, and 3 clipped ones
        // give a fraction of 0.5.
        const bool has = primary && block.samples > 0 && block.samples <= kThumbSamples;
        w.boolean(has);
        if (has) {
            s.exposureLevels[x] = levelOf(md, static_cast<double>(block.sumLuma) / block.samples);
            s.clippedFraction[x] = static_cast<double>(block.clipped) / block.samples;
            if (x == 0) {
                s.rgb = std::array<double, 3>{static_cast<double>(block.sumRgb[0]),
                                              static_cast<double>(block.sumRgb[1]),
                                              static_cast<double>(block.sumRgb[2])};
            }
        }
    }
    w.endArray();
    w.endObject();
    // Without a thumbnail, measured and highlight stay empty even when the slots gave exposure
    // levels.
    if (thumb) {
        meter(md, b.thumb.data(), metering, percentile, s);
    }
    return s;
}

FrameStatistics ispStatistics(const ModelDescription& md, const Frame& frame,
                              const Metering& metering, double percentile) {
    FrameStatistics s;
    for (size_t x = 0; x < 3; ++x) {
        const ExposureImage& e = frame.exposures[x];
        if (e.present) {
            s.exposureLevels[x] = levelOf(md, static_cast<double>(e.sumLuma) / e.samples);
            s.clippedFraction[x] = static_cast<double>(e.clipped) / e.samples;
        }
    }
    // Exposure 0 is metered whatever its present flag says, so its luma must be filled, with
    // kThumbSamples samples where a highlight constraint is set.
    meter(md, frame.exposures[0].luma.data(), metering, percentile, s);
    s.rgb = sums(frame.exposures[0].sumRgb);
    return s;
}

}  // namespace sensorhost::sim
