// SPDX-License-Identifier: Apache-2.0
// Builds varnik footers: the big-endian header, statistics blocks and packed thumbnail planes.
#include "host/footer/footer_synth.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "host/io/host_error.h"
#include "runner/footer_layout.h"

namespace sensorhost {

namespace ff = footer_layout;

namespace {

// Builds a footer from a JSON description in two stages. planFooter validates the sections and
// fixes each size and start offset; synthesizeFooter then allocates the whole buffer and hands it
// to the section writers, which index it by those offsets without bounds checks of their own.
// writeThumb takes its samples from scenePlane, which can also be called alone. Header numbers go
// out big-endian, thumbnail words little-endian. Truncation has to come last, because the writers
// need the full buffer.
constexpr size_t kDataStart = 0x300;
constexpr uint32_t kThumbWidth = 64;
constexpr uint32_t kThumbHeight = 48;
constexpr uint16_t kSampleMax = 0xFFF;

// Doesn't check bounds: the caller keeps at + 1 inside the buffer. Bits above the low 16 of v are
// dropped.
void putBe16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}

// Most significant byte first, so 0x300 is stored as 00 00 03 00. The caller keeps at + 3 inside
// the buffer.
void putBe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    }
}

// Maps 0..1 to 0..4095 with rounding, so 0.5 becomes 2048. The clamp matters because channel
// weights above 1 and the sun added to the sky can push a value past full scale, which would no
// longer fit in 12 bits.
uint16_t toSample(double v) {
    const double clamped = std::min(1.0, std::max(0.0, v));
    return static_cast<uint16_t>(std::lround(clamped * kSampleMax));
}

// A sky brightening upward, a sun rising with the frame number, darker ground below a horizon.
// weights: how strongly this plane sees sky, sun and ground (a colour channel).
uint16_t sunriseSample(uint32_t x, uint32_t y, uint32_t frame, const double weights[3]) {
    constexpr double kHorizon = 32.0;
    // The path repeats every 300 frames. Rows count downward, so a smaller sunY is higher: frame 0
    // puts the sun at (8, 30), frame 150 at its peak of (32, 8).
    const double phase = static_cast<double>(frame % 300) / 300.0;
    const double sunX = 8.0 + 48.0 * phase;
    const double sunY = 30.0 - 22.0 * std::sin(phase * 3.14159265358979);
    const double dx = x - sunX;
    const double dy = y - sunY;
    const double distance = std::sqrt(dx * dx + dy * dy);
    // Returning here, before the sun is added, lets the ground hide whatever part of the disc
    // reaches below the horizon. The ground alternates between 0.12 and 0.17 in tiles 8 wide and 4
    // high.
    if (y >= kHorizon) {
        const double ground = 0.12 + 0.05 * ((x / 8 + y / 4) % 2);
        return toSample(ground * weights[2]);
    }
    // Runs from 0.70 in row 0 down to about 0.26 in row 31.
    const double sky = 0.25 + 0.45 * (kHorizon - y) / kHorizon;
    // A full-strength disc of radius 6, then a halo that starts at 0.6 and fades to nothing at
    // distance 16; at distance 11 it adds 0.3.
    const double sun = distance < 6.0 ? 1.0 : std::max(0.0, 1.0 - (distance - 6.0) / 10.0) * 0.6;
    return toSample(sky * weights[0] + sun * weights[1]);
}

}  // namespace

// Returns the grid row by row. The scene name isn't checked here: a name other than "sunrise" or
// "gradients" yields the flat value, which is why planFooter rejects unknown names beforehand.
std::vector<uint16_t> scenePlane(const std::string& scene, uint32_t plane, uint32_t frameNumber,
                                 uint16_t flatValue) {
    // Sky, sun and ground seen by R, Gr, Gb and B.
    static const double kWeights[4][3] = {
            {0.55, 1.0, 1.2}, {0.8, 0.85, 1.0}, {0.8, 0.85, 1.0}, {1.2, 0.45, 0.7}};
    std::vector<uint16_t> samples(kThumbWidth * kThumbHeight);
    for (uint32_t y = 0; y < kThumbHeight; ++y) {
        for (uint32_t x = 0; x < kThumbWidth; ++x) {
            uint16_t v = 0;
            if (scene == "sunrise") {
                v = sunriseSample(x, y, frameNumber, kWeights[plane % 4]);
            } else if (scene == "gradients") {
                switch (plane % 4) {
                    case 0:
                        // Dividing by the last index rather than the width makes the final column
                        // reach exactly 4095; each column adds 65.
                        v = static_cast<uint16_t>(x * kSampleMax / (kThumbWidth - 1));
                        break;
                    case 1:
                        v = static_cast<uint16_t>(y * kSampleMax / (kThumbHeight - 1));
                        break;
                    case 2:
                        // The largest x + y is 63 + 47 = 110, so the bottom right corner reaches
                        // 4095.
                        v = static_cast<uint16_t>((x + y) * kSampleMax /
                                                  (kThumbWidth + kThumbHeight - 2));
                        break;
                    default:
                        // Squares of 8 by 8 samples, with the top left one black.
                        v = ((x / 8 + y / 8) % 2) != 0 ? kSampleMax : 0;
                        break;
                }
            } else {
                v = flatValue;
            }
            samples[y * kThumbWidth + x] = v;
        }
    }
    return samples;
}

namespace {

// What a description asks for, and where each part lies in the footer.
struct FooterPlan {
    uint32_t frame = 0;
    // The section pointers refer into the caller's description or to footerSection's static empty
    // object, so the description must outlive the plan.
    const Json* primary = nullptr;  // null: the section is absent
    const Json* secondary = nullptr;
    const Json* thumb = nullptr;
    // Starts as all valid, which is what stays when the description has no "descriptors" list.
    bool descriptors[3] = {true, true, true};
    bool secondaryValid = false;
    uint32_t primaryBlocks = 0;
    uint32_t secondaryBlocks = 0;
    uint32_t samples = 0;
    std::string scene;
    uint32_t flat = 0;
    // The size of one primary slot, not of all three.
    size_t primaryBytes = 0;
    size_t secondaryBytes = 0;
    size_t planeWords = 0;
    size_t planeBytes = 0;
    size_t primaryStart = 0;
    size_t secondaryStart = 0;
    size_t thumbAt = 0;
    size_t total = 0;
};

// Refuses unknown top-level keys, so a misspelled field fails instead of silently taking its
// default. Keys inside the sections aren't examined here. "comment" is accepted and has no effect
// on the bytes.
void checkFooterKeys(const Json& d, const std::string& where) {
    if (!d.is_object()) {
        throw HostError(where + ": a footer description must be a JSON object");
    }
    for (const auto& item : d.items()) {
        static const char* kKeys[] = {"frameNumber", "tag",          "primary",  "secondary",
                                      "thumb",       "footerLength", "truncate", "comment"};
        if (std::none_of(std::begin(kKeys), std::end(kKeys),
                         [&](const char* k) { return item.key() == k; })) {
            throw HostError(fmt::format("{}: unknown footer field \"{}\"", where, item.key()));
        }
    }
}

// A section's description: an object, or true for the defaults; null when absent or false.
const Json* footerSection(const Json& d, const char* key, const std::string& where) {
    if (!hasField(d, key) || (d.at(key).is_boolean() && !d.at(key).get<bool>())) {
        return nullptr;
    }
    if (d.at(key).is_boolean()) {
        // Static, because its address is returned. Being empty, it makes the later field lookups
        // fall back to their defaults.
        static const Json empty = Json::object();
        return &empty;
    }
    if (!d.at(key).is_object()) {
        throw HostError(fmt::format("{}.{}: expected an object, true or false, got {}", where, key,
                                    jsonKindText(d.at(key))));
    }
    return &d.at(key);
}

// Leaves the array as it was when the list is missing. Entries may be booleans or the numbers 0
// and 1.
void readDescriptors(const Json& primary, const std::string& primaryAt, bool descriptors[3]) {
    if (!hasField(primary, "descriptors")) {
        return;
    }
    const Json& list = primary.at("descriptors");
    if (!list.is_array() || list.size() != 3) {
        throw HostError(primaryAt + ".descriptors: expected three booleans");
    }
    for (size_t i = 0; i < 3; ++i) {
        descriptors[i] =
                list[i].is_boolean()
                        ? list[i].get<bool>()
                        : integerValue(list[i], 0, 1,
                                       fmt::format("{}.descriptors[{}]", primaryAt, i)) != 0;
    }
}

// The description read and checked, and the footer laid out: the header, then the three
// primary blocks, the secondary blocks and the four thumbnail planes.
FooterPlan planFooter(const Json& d, const std::string& where) {
    // Comes first because it also establishes that the description is an object, which the field
    // lookups below rely on.
    checkFooterKeys(d, where);
    FooterPlan f;
    f.frame = uintFieldOr(d, "frameNumber", 1, 0xFFFF, where);
    f.primary = footerSection(d, "primary", where);
    f.secondary = footerSection(d, "secondary", where);
    f.thumb = footerSection(d, "thumb", where);
    const std::string primaryAt = where + ".primary";
    const std::string secondaryAt = where + ".secondary";
    const std::string at = where + ".thumb";
    // The limit of 255 matches the single header byte that holds the count. An absent section gets
    // 0 blocks, hence no bytes, and the areas after it move up.
    f.primaryBlocks = f.primary ? uintFieldOr(*f.primary, "blocks", 1, 255, primaryAt) : 0;
    f.secondaryBlocks = f.secondary ? uintFieldOr(*f.secondary, "blocks", 1, 255, secondaryAt) : 0;
    if (f.primary) {
        readDescriptors(*f.primary, primaryAt, f.descriptors);
    }
    f.secondaryValid = f.secondary ? boolFieldOr(*f.secondary, "valid", true, secondaryAt) : false;
    f.samples = f.thumb ? uintFieldOr(*f.thumb, "samples", ff::kThumbTableSamples, 0xFFFF, at) : 0;
    // Falls back to "sunrise" even without a thumbnail section, so the name check below also
    // passes for footers that have none.
    f.scene = f.thumb && hasField(*f.thumb, "scene") ? stringField(*f.thumb, "scene", at)
                                                     : std::string("sunrise");
    if (f.scene != "sunrise" && f.scene != "gradients" && f.scene != "flat") {
        throw HostError(where + ": thumb scene must be \"sunrise\", \"gradients\" or \"flat\"");
    }
    f.flat = f.thumb ? uintFieldOr(*f.thumb, "value", 0, ff::kThumbSampleMask, at) : 0;

    f.primaryBytes = size_t{f.primaryBlocks} * ff::kBlockBytes;
    f.secondaryBytes = size_t{f.secondaryBlocks} * ff::kBlockBytes;
    // Two samples share a word and an odd count rounds down: 5 samples give 2 words.
    f.planeWords = f.samples / 2;
    f.planeBytes = f.planeWords * ff::kThumbWordBytes;
    f.primaryStart = kDataStart;
    // Room is kept for all three primary slots, including those whose descriptor is marked
    // invalid.
    f.secondaryStart = f.primaryStart + 3 * f.primaryBytes;
    f.thumbAt = f.secondaryStart + f.secondaryBytes;
    f.total = f.thumbAt + 4 * f.planeBytes;
    // Plane 3 has the largest stored offset, 3 * planeBytes. With 4-byte words, 3072 samples put
    // it at 18432, and 10923 samples are the most that still fit.
    if (3 * f.planeBytes > 0xFFFF) {
        throw HostError(where + ": thumbnail planes too large for 16-bit plane offsets");
    }
    return f;
}

void writePrimary(std::vector<uint8_t>& b, const FooterPlan& f) {
    b[ff::kPrimaryPresentOffset] = 1;
    putBe32(b, ff::kPrimaryDataOffsetOffset, static_cast<uint32_t>(f.primaryStart));
    for (uint32_t s = 0; s < 3; ++s) {
        // Bits above the valid flag carry a sensor-side id; they do not influence a parse.
        putBe32(b, ff::kPrimaryDescriptorsOffset + 4 * s,
                (0x100u * (s + 1)) | (f.descriptors[s] ? ff::kDescriptorValid : 0));
        for (size_t i = 0; i < f.primaryBytes; ++i) {
            b[f.primaryStart + s * f.primaryBytes + i] = static_cast<uint8_t>(0x40 * (s + 1) + i);
        }
    }
    b[ff::kPrimaryBlockCountOffset] = static_cast<uint8_t>(f.primaryBlocks);
    // Both offsets count from the primary data start, not from the start of the footer. The first
    // slot lies at that start and needs no offset of its own.
    putBe32(b, ff::kPrimaryOffset1Offset, static_cast<uint32_t>(f.primaryBytes));
    putBe32(b, ff::kPrimaryOffset2Offset, static_cast<uint32_t>(2 * f.primaryBytes));
}

void writeSecondary(std::vector<uint8_t>& b, const FooterPlan& f) {
    b[ff::kSecondaryPresentOffset] = 1;
    putBe32(b, ff::kSecondaryDataOffsetOffset, static_cast<uint32_t>(f.secondaryStart));
    putBe32(b, ff::kSecondaryDescriptorOffset, 0x400u | (f.secondaryValid ? 1u : 0u));
    b[ff::kSecondaryBlockCountOffset] = static_cast<uint8_t>(f.secondaryBlocks);
    for (size_t i = 0; i < f.secondaryBytes; ++i) {
        b[f.secondaryStart + i] = static_cast<uint8_t>(0xC0 + i);
    }
}

// The thumbnail's header words and its four planes, two 12-bit samples a word.
void writeThumb(std::vector<uint8_t>& b, const FooterPlan& f, const std::string& where) {
    const std::string at = where + ".thumb";
    b[ff::kThumbPresentOffset] = 1;
    putBe32(b, ff::kThumbDataOffsetOffset, static_cast<uint32_t>(f.thumbAt));
    // The defaults repeat the grid's width and height; a "params" list has to replace all four
    // numbers at once.
    uint32_t params[4] = {64, 48, 0, 0};
    if (hasField(*f.thumb, "params")) {
        const Json& list = f.thumb->at("params");
        if (!list.is_array() || list.size() != 4) {
            throw HostError(at + ".params: expected four 16-bit numbers");
        }
        for (size_t i = 0; i < 4; ++i) {
            params[i] = uintValue(list[i], 0xFFFF, fmt::format("{}.params[{}]", at, i));
        }
    }
    for (uint32_t i = 0; i < 4; ++i) {
        putBe16(b, ff::kThumbParam0Offset + 2 * i, params[i]);
    }
    putBe16(b, ff::kThumbSampleCountOffset, f.samples);
    // Plane 0 starts at the thumbnail data offset itself, so only planes 1 to 3 have an offset
    // field, relative to that start.
    for (uint32_t p = 1; p < 4; ++p) {
        putBe16(b, ff::kThumbPlaneOffset1Offset + 2 * (p - 1),
                static_cast<uint32_t>(p * f.planeBytes));
    }
    for (uint32_t p = 0; p < 4; ++p) {
        // The mask keeps a flat value within 12 bits; a wider one would spill into the
        // neighbouring sample once packed.
        const std::vector<uint16_t> grid = scenePlane(f.scene, p, f.frame, f.flat & 0xFFF);
        for (size_t k = 0; k < f.planeWords; ++k) {
            // A sample count above 3072 runs past the grid, and the excess is stored as zeros.
            const uint32_t s0 = 2 * k < grid.size() ? grid[2 * k] : 0;
            const uint32_t s1 = 2 * k + 1 < grid.size() ? grid[2 * k + 1] : 0;
            // Bits 24..31 are not part of a sample; the sensor leaves a marker there.
            const uint32_t w = s0 | (s1 << 12) | (0xA5u << 24);
            const size_t word = f.thumbAt + p * f.planeBytes + k * 4;
            for (int i = 0; i < 4; ++i) {
                // Low byte first, unlike the header. Samples 0x123 and 0x456 form the word
                // 0xA5456123, stored as 23 61 45 A5.
                b[word + i] = static_cast<uint8_t>(w >> (8 * i));
            }
        }
    }
}

}  // namespace

std::vector<uint8_t> synthesizeFooter(const Json& d, const std::string& where) {
    const FooterPlan f = planFooter(d, where);
    std::vector<uint8_t> b(f.total, 0);
    // Gives the bytes below 0x100 their own index as value. The buffer is at least 0x300 long even
    // with no sections, so this and the header writes always fit.
    for (size_t i = 0; i < 0x100; ++i) {
        b[i] = static_cast<uint8_t>(i);
    }
    // Any 16-bit tag is accepted, so a description can ask for a footer whose tag the parser turns
    // away.
    putBe16(b, ff::kTagOffset, uintFieldOr(d, "tag", ff::kFooterTag, 0xFFFF, where));
    putBe16(b, ff::kFrameNumberOffset, f.frame);
    // The default is the length before truncation, so a cut footer still declares its full size.
    putBe32(b, ff::kFooterLengthOffset,
            u32FieldOr(d, "footerLength", static_cast<uint32_t>(f.total), where));
    if (f.primary) {
        writePrimary(b, f);
    }
    if (f.secondary) {
        writeSecondary(b, f);
    }
    if (f.thumb) {
        writeThumb(b, f, where);
    }
    if (hasField(d, "truncate")) {
        const uint32_t cut = u32Field(d, "truncate", where);
        // Only ever shortens: a value at or above the current size leaves the bytes alone, and 0
        // empties them.
        if (cut < b.size()) {
            b.resize(cut);
        }
    }
    return b;
}

}  // namespace sensorhost
