// SPDX-License-Identifier: Apache-2.0
// varnik's StatsParse: the gate, the two properties, and the parse of the footer's three sections.
#include "footer.h"

#include <cstdlib>
#include <cstring>

#include "footer_dump.h"
#include "platform/properties.h"
#include "plugin_abi.h"
#include "sensor_mode.h"

namespace varnik {
namespace {

using footer::FooterHeader;
using footer::FooterView;

// The host's selector of footer statistics.
constexpr int32_t kStatsType = 2;
constexpr int32_t kStatsSubType = 15;

constexpr char kEnableProperty[] = "persist.vendor.camera.3HDR.enable";
constexpr char kEnableDefault[] = "1";
constexpr char kDumpProperty[] = "persist.vendor.camera.3HDR.dump";
constexpr char kDumpDefault[] = "0";
constexpr size_t kPropertyBytes = QUORLEN_PROPERTY_VALUE_MAX;

// Values the host defines for the record.
constexpr uint32_t kBufferKind = 5;
constexpr uint32_t kStatsCode = 5992704;  // 0x5B7100
constexpr uint32_t kPrimarySectionId = 2;
constexpr uint32_t kSecondarySectionId = 3;
constexpr uint32_t kPrimaryBufferCount = 3;
constexpr uint32_t kSecondaryBufferCount = 1;
constexpr uint32_t kThumbFlagDelivered = 0x1;

static_assert(footer::kThumbTableSamples == kThumbTableSamples, "host's thumbnail table size");

// A property's value, read into its own zero-filled buffer: on 32-bit ARM zeroed by the block
// fill (a memset call of 92 bytes costs more there than its VFP stores; aligned, so that the
// fill begins on a word), elsewhere by the compiler's own zero initialisation.
struct PropertyValue {
#if VARNIK_ARM_VFP_BLOCKS
    PropertyValue() {
        footer::zeroFill(text, sizeof(text));
    }
    alignas(8) char text[kPropertyBytes];
#else
    char text[kPropertyBytes] = {};
#endif
};

// n bytes from the source into the destination, or n zero bytes for a missing source (at block
// speed on 32-bit ARM, as is the table's tail below).
void deliver(uint8_t* destination, const uint8_t* source, uint32_t n) {
    if (n == 0) {
        return;
    }
    if (source != nullptr) {
        std::memcpy(destination, source, n);
    } else {
        footer::zeroFill(destination, n);
    }
}

// Plane p of the thumbnail section, words words long, or null when any of it lies outside.
const uint8_t* thumbPlane(const FooterView& view, const FooterHeader& h, uint32_t p,
                          uint32_t words) {
    return view.area(h.thumbDataOffset, h.thumbPlaneOffsets[p], words * footer::kThumbWordBytes);
}

VARNIK_ALWAYS_INLINE void parsePrimary(const FooterView& view, const FooterHeader& h,
                                       StatsParseResult* result) {
    for (uint32_t& kind : result->primaryBufferKinds) {
        kind = kBufferKind;
    }
    result->primarySectionId = kPrimarySectionId;
    result->primaryReserved = 0;
    if (h.primaryPresent == 0) {
        result->primaryBufferCount = 0;
        result->primaryPresent = 0;
        result->primaryBlockBytes = 0;
        result->primaryStatsCode = 0;
        return;
    }
    // Valid descriptors take slots 0, 1, 2 in order, without gaps; a slot left over has no source.
    // With no bytes to deliver there is nothing to read either.
    const uint32_t n = footer::primaryAreaBytes(h);
    const uint8_t* sources[footer::kPrimaryDescriptors] = {};
    uint32_t slot = 0;
    for (uint32_t d = 0; d < footer::kPrimaryDescriptors && n != 0; ++d) {
        if (footer::descriptorValid(h.primaryDescriptors[d])) {
            sources[slot++] = view.area(h.primaryDataOffset, footer::primaryAreaRelative(h, d), n);
        }
    }
    deliver(result->primaryBuffers[0], sources[0], n);
    // Only 3HDR carries exposures B and C; every other mode delivers no data in slots 1 and 2.
    const bool threeExposures = currentSensorMode() == kSensorMode3Hdr;
    deliver(result->primaryBuffers[1], threeExposures ? sources[1] : nullptr, n);
    deliver(result->primaryBuffers[2], threeExposures ? sources[2] : nullptr, n);
    result->primaryBufferCount = kPrimaryBufferCount;
    result->primaryStatsCode = kStatsCode;
    result->primaryPresent = 1;
    result->primaryBlockBytes = footer::kBlockBytes;
}

VARNIK_ALWAYS_INLINE void parseSecondary(const FooterView& view, const FooterHeader& h,
                                         StatsParseResult* result) {
    result->secondaryBufferKind = kBufferKind;
    result->secondarySectionId = kSecondarySectionId;
    result->secondaryReserved = 0;
    if (h.secondaryPresent == 0) {
        result->secondaryBufferCount = 0;
        result->secondaryPresent = 0;
        result->secondaryBlockBytes = 0;
        result->secondaryStatsCode = 0;
        return;
    }
    const uint32_t n = footer::secondaryAreaBytes(h);
    const uint8_t* source = n != 0 && footer::descriptorValid(h.secondaryDescriptor)
                                    ? view.area(h.secondaryDataOffset, 0, n)
                                    : nullptr;
    deliver(result->secondaryBuffer, source, n);
    result->secondaryStatsCode = kStatsCode;
    result->secondaryBufferCount = kSecondaryBufferCount;
    result->secondaryPresent = 1;
    result->secondaryBlockBytes = footer::kBlockBytes;
}

// The table goes straight into the host's thumbTable: the unpacked samples, then zeros up to its
// 3072 entries (the same bytes as a zeroed table of our own, unpacked and copied whole).
VARNIK_ALWAYS_INLINE void parseThumbnail(const FooterView& view, const FooterHeader& h,
                                         StatsParseResult* result) {
    uint16_t* table = result->thumbTable;
    uint32_t unpacked = 0;  // samples taken from plane 3
    result->thumbBufferKind = kBufferKind;
    if (h.thumbPresent == 0) {
        result->thumbParam0 = result->thumbParam1 = result->thumbParam2 = result->thumbParam3 = 0;
        result->thumbSampleCount = 0;
        result->thumbSampleBits = 0;
        result->thumbFlags &= ~kThumbFlagDelivered;
    } else {
        result->thumbSampleBits = footer::kThumbSampleBits;
        result->thumbParam0 = h.thumbParams[0];
        result->thumbParam1 = h.thumbParams[1];
        result->thumbParam2 = h.thumbParams[2];
        result->thumbParam3 = h.thumbParams[3];
        result->thumbSampleCount = h.thumbSampleCount;
        result->thumbFlags |= kThumbFlagDelivered;
        // A count beyond the table unpacks the words the table holds; the rest is not read. The
        // host's table comes from plane 3; a plane outside the footer leaves it zero.
        const uint32_t words = footer::thumbWordsUnpacked(h);
        const uint8_t* plane3 = words == 0 ? nullptr : thumbPlane(view, h, 3, words);
        if (plane3 != nullptr) {
            footer::unpackThumbPlane(plane3, words, table);
            unpacked = 2 * words;
        }
    }
    footer::zeroFill(table + unpacked, (footer::kThumbTableSamples - unpacked) * sizeof(table[0]));
}

// The planes as the thumbnail dump reads them (the same areas as the parse's plane 3); only a
// dump frame needs planes 0 to 2.
ThumbDumpPlanes thumbDumpPlanes(const FooterView& view, const FooterHeader& h) {
    ThumbDumpPlanes planes = {};
    planes.words = footer::thumbWordsUnpacked(h);
    for (uint32_t p = 0; p < footer::kThumbPlanes && planes.words != 0; ++p) {
        planes.planes[p] = thumbPlane(view, h, p, planes.words);
    }
    return planes;
}

}  // namespace

FooterParse parseFooter(const FooterView& view, StatsParseResult* result, bool dumpRequested) {
    FooterHeader h;
    const bool headerInside = footer::readFooterHeader(view, &h);
    if (h.tag != footer::kFooterTag || !headerInside) {
        return FooterParse::kRejected;
    }
    const bool dump = isDumpFrame(dumpRequested, h.frameNumber);
    if (dump) {
        writeFullFooterDump(view, h.frameNumber, h.footerLength);
    }
    parsePrimary(view, h, result);
    parseSecondary(view, h, result);
    parseThumbnail(view, h, result);
    if (dump) {
        writeThumbnailDump(h.frameNumber, thumbDumpPlanes(view, h));
    }
    return FooterParse::kParsed;
}

}  // namespace varnik

void StatsParse(const uint8_t* footer, StatsParseResult* result, int32_t statsType,
                int32_t statsSubType) {
    using namespace varnik;
    if (footer == nullptr || result == nullptr || statsType != kStatsType ||
        statsSubType != kStatsSubType) {
        return;
    }
    // Read on every call, so that a change takes effect from the next frame.
    PropertyValue enable;
    property_get(kEnableProperty, enable.text, kEnableDefault);
    PropertyValue dump;
    property_get(kDumpProperty, dump.text, kDumpDefault);
    if (std::atoi(enable.text) != 1) {
        return;
    }
    parseFooter(footer::FooterView::ofHostFooter(footer), result, std::atoi(dump.text) == 1);
}
