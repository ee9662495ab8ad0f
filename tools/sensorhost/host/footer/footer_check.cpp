// SPDX-License-Identifier: Apache-2.0
// Footer inspection with the parser's own bounds-checked footer view: the bounds check, a
// description of every section, and the thumbnail planes as the footer holds them.
#include "host/footer/footer_check.h"

#include <fmt/format.h>

#include "runner/footer_layout.h"

namespace sensorhost {

namespace ff = footer_layout;

// Turns a footer's raw bytes into a verdict, a JSON description, a slot table and unpacked
// thumbnail planes. checkFooter words the first out-of-range area that firstAreaOutside reports,
// or leaves the result's defaults when there is none. The other functions share no state: each
// wraps the same data and size in its own FooterView and reads the header into a zeroed struct.
// describeFooter doesn't look at the result of that read, so checkFooter has to succeed first.
// primarySlotSources and footerThumbPlanes test it and fall back to an empty array or to zeroed
// planes.
FooterCheck checkFooter(const uint8_t* data, size_t size) {
    const ff::AreaCheck check = ff::firstAreaOutside(data, size);
    FooterCheck out;
    if (check.area == ff::FooterArea::kNone) {
        return out;
    }
    out.ok = false;
    if (check.area == ff::FooterArea::kHeader) {
        out.problem = fmt::format("truncated footer: the header needs {} bytes, there are {}",
                                  ff::kHeaderBytes, size);
    } else {
        out.problem = fmt::format(
                "{} (offset {:#x}, {} bytes, up to {:#x}) lies outside the footer's {} bytes",
                ff::footerAreaName(check.area), check.offset, check.length,
                check.offset + check.length, size);
    }
    return out;
}

Json describeFooter(const uint8_t* data, size_t size) {
    const ff::FooterView view(data, size);
    ff::FooterHeader h{};
    ff::readFooterHeader(view, &h);
    Json d = Json::object();
    d["tag"] = hexText(h.tag);
    d["frameNumber"] = h.frameNumber;
    d["footerLength"] = h.footerLength;
    Json p = Json::object();
    p["present"] = h.primaryPresent != 0;
    // The section's remaining keys exist only when it is present, so a consumer has to test
    // "present" before reaching for them. The secondary and thumb objects follow the same rule.
    if (h.primaryPresent != 0) {
        p["dataOffset"] = hexText(h.primaryDataOffset);
        p["blockCount"] = h.primaryBlockCount;
        p["areaBytes"] = ff::primaryAreaBytes(h);
        p["offset1"] = hexText(h.primaryOffset1);
        p["offset2"] = hexText(h.primaryOffset2);
        p["descriptors"] = Json::array();
        // Invalid descriptors are listed too, which keeps "index" equal to the header position
        // that primarySlotSources reports under "descriptor".
        for (uint32_t i = 0; i < ff::kPrimaryDescriptors; ++i) {
            Json desc = Json::object();
            desc["index"] = i;
            desc["word"] = hexText(h.primaryDescriptors[i], 8);
            desc["valid"] = ff::descriptorValid(h.primaryDescriptors[i]);
            desc["dataOffset"] = hexText(static_cast<uint32_t>(ff::primaryAreaOffset(h, i)));
            p["descriptors"].push_back(desc);
        }
    }
    d["primary"] = p;
    Json s = Json::object();
    s["present"] = h.secondaryPresent != 0;
    if (h.secondaryPresent != 0) {
        s["descriptor"] = hexText(h.secondaryDescriptor, 8);
        s["valid"] = ff::descriptorValid(h.secondaryDescriptor);
        s["dataOffset"] = hexText(h.secondaryDataOffset);
        s["blockCount"] = h.secondaryBlockCount;
        s["areaBytes"] = ff::secondaryAreaBytes(h);
    }
    d["secondary"] = s;
    Json t = Json::object();
    t["present"] = h.thumbPresent != 0;
    if (h.thumbPresent != 0) {
        t["sampleCount"] = h.thumbSampleCount;
        t["wordsUnpacked"] = ff::thumbWordsUnpacked(h);
        t["params"] = Json::array(
                {h.thumbParams[0], h.thumbParams[1], h.thumbParams[2], h.thumbParams[3]});
        t["planeOffsets"] = Json::array();
        for (uint32_t plane = 0; plane < ff::kThumbPlanes; ++plane) {
            t["planeOffsets"].push_back(
                    hexText(static_cast<uint32_t>(ff::thumbPlaneOffset(h, plane))));
        }
    }
    d["thumb"] = t;
    return d;
}

// Collects the indices of the valid descriptors, then pairs the n-th of them with slot n. With
// descriptors 0 and 2 valid in mode 2, slot 0 gets descriptor 0, slot 1 gets descriptor 2, and
// slot 2 gets null and zeros.
Json primarySlotSources(const uint8_t* data, size_t size, uint8_t sensorMode) {
    constexpr uint8_t kThreeExposureMode = 2;
    const ff::FooterView view(data, size);
    ff::FooterHeader h{};
    Json slots = Json::array();
    if (!ff::readFooterHeader(view, &h) || h.primaryPresent == 0) {
        return slots;
    }
    std::vector<uint32_t> valid;
    for (uint32_t i = 0; i < ff::kPrimaryDescriptors; ++i) {
        if (ff::descriptorValid(h.primaryDescriptors[i])) {
            valid.push_back(i);
        }
    }
    for (uint32_t slot = 0; slot < ff::kPrimaryDescriptors; ++slot) {
        Json s = Json::object();
        s["slot"] = slot;
        // Set whatever the mode is: in mode 0 with three valid descriptors, slot 1 still names
        // descriptor 1 although "delivers" says zeros.
        s["descriptor"] = slot < valid.size() ? Json(valid[slot]) : Json();
        // Slot 0 is exempt from the mode test, so it delivers its descriptor's data in each mode.
        if (slot > 0 && sensorMode != kThreeExposureMode) {
            s["delivers"] = fmt::format("zeros (mode {} is not 3HDR)", sensorMode);
        } else if (slot < valid.size()) {
            s["delivers"] = fmt::format("descriptor {}'s data", valid[slot]);
        } else {
            s["delivers"] = "zeros (no valid descriptor left)";
        }
        slots.push_back(s);
    }
    return slots;
}

std::array<std::vector<uint16_t>, 4> footerThumbPlanes(const uint8_t* data, size_t size) {
    const ff::FooterView view(data, size);
    ff::FooterHeader h{};
    std::array<std::vector<uint16_t>, 4> planes;
    // Sized and zeroed before anything can fail, so an unreadable header or an area outside the
    // footer still yields full grids.
    for (auto& plane : planes) {
        plane.assign(ff::kThumbTableSamples, 0);
    }
    if (!ff::readFooterHeader(view, &h)) {
        return planes;
    }
    const uint32_t words = ff::thumbWordsUnpacked(h);
    for (uint32_t p = 0; p < ff::kThumbPlanes; ++p) {
        // The count is widened to 64 bits before the multiplication so that the byte length can't
        // wrap. A null area leaves just this plane at zero and the loop goes on to the next one.
        const uint8_t* area = view.area(ff::thumbPlaneOffset(h, p), uint64_t{words} * 4);
        if (area != nullptr) {
            ff::unpackThumbPlane(area, words, planes[p].data());
        }
    }
    return planes;
}

}  // namespace sensorhost
