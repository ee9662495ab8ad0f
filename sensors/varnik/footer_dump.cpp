// SPDX-License-Identifier: Apache-2.0
// varnik's footer dumps: footer_full_NNNN_<mode>.bin and footer_thumb_NNNN_<mode>.txt.
#include "footer_dump.h"

#include <cstdio>
#include <cstring>

#include "cdk_utils.h"
#include "platform/device_file.h"
#include "sensor_mode.h"

namespace varnik {
namespace {

constexpr char kFullDumpFormat[] = "/data/vendor/camera/footer_full_%04d_%s.bin";
constexpr char kThumbDumpFormat[] = "/data/vendor/camera/footer_thumb_%04d_%s.txt";
constexpr char kFullDumpMode[] = "wb";
constexpr char kThumbDumpMode[] = "wt";
constexpr size_t kNameBytes = 256;

// The thumbnail text: 48 lines of 64 values per plane, three newlines after each plane.
constexpr uint32_t kValuesPerLine = 64;
constexpr uint32_t kWordsPerLine = kValuesPerLine / 2;
constexpr uint32_t kLinesPerPlane = footer::kThumbTableSamples / kValuesPerLine;
static_assert(kLinesPerPlane == 48, "the thumbnail table is 48 lines of 64 values");
constexpr char kPlaneEnd[] = "\n\n\n";
constexpr size_t kPlaneEndChars = sizeof(kPlaneEnd) - 1;
// A line: 64 values of up to five digits (16-bit samples), each with its tab, the newline and,
// on a plane's last line, the plane's end.
constexpr size_t kMaxDigits = 5;
constexpr size_t kLineBytes = kValuesPerLine * (kMaxDigits + 1) + 1 + kPlaneEndChars;

// "00" to "99", two characters each.
struct DigitPairs {
    char chars[200];
};
constexpr DigitPairs digitPairs() {
    DigitPairs pairs = {};
    for (int i = 0; i < 100; ++i) {
        pairs.chars[2 * i] = static_cast<char>('0' + i / 10);
        pairs.chars[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}
constexpr DigitPairs kDigitPairs = digitPairs();

char* appendTwoDigits(char* out, uint32_t value) {
    std::memcpy(out, &kDigitPairs.chars[2 * value], 2);
    return out + 2;
}

// value in decimal as "%u" writes it, from out on; returns the end (no terminating zero). Two
// digits at a time from a table: a sample costs a few instructions where vfprintf took hundreds.
char* appendDecimal(char* out, uint16_t value) {
    if (value < 100) {
        if (value < 10) {
            *out = static_cast<char>('0' + value);
            return out + 1;
        }
        return appendTwoDigits(out, value);
    }
    const uint32_t high = value / 100u;  // 1 .. 655
    const uint32_t low = value % 100u;
    if (high < 10) {
        *out++ = static_cast<char>('0' + high);
    } else if (high < 100) {
        out = appendTwoDigits(out, high);
    } else {
        *out++ = static_cast<char>('0' + high / 100u);
        out = appendTwoDigits(out, high % 100u);
    }
    return appendTwoDigits(out, low);
}

// Looked up each time a name is formed: the host may switch modes between the two dumps.
const char* modeLabel() {
    return currentSensorMode() == kSensorMode3Hdr ? "3HDR" : "2x2";
}

}  // namespace

void writeFullFooterDump(const footer::FooterView& view, uint16_t frameNumber,
                         uint32_t footerLength) {
    char name[kNameBytes] = {};
    CdkUtils::SNPrintF(name, sizeof(name), kFullDumpFormat, frameNumber, modeLabel());
    FILE* file = quorlen::platform::openDeviceFile(name, kFullDumpMode);
    if (file == nullptr) {
        return;  // no directory, no permission, full storage: the dump is skipped
    }
    // footerLength comes from the footer itself: never more than the extent known to hold it.
    const size_t length = static_cast<size_t>(footer::fullDumpBytes(view, footerLength));
    if (length != 0) {
        std::fwrite(view.data(), length, 1, file);
    }
    std::fclose(file);
}

// Each line is formed in a buffer of its own and handed to the file in one write: the same bytes
// as one formatted print per value ("%d\t", the samples are never negative), at a fraction of
// the instructions.
void writeThumbnailDump(uint16_t frameNumber, const ThumbDumpPlanes& planes) {
    char name[kNameBytes] = {};
    CdkUtils::SNPrintF(name, sizeof(name), kThumbDumpFormat, frameNumber, modeLabel());
    FILE* file = quorlen::platform::openDeviceFile(name, kThumbDumpMode);
    if (file == nullptr) {
        return;
    }
    const uint32_t words =
            planes.words < footer::kThumbTableWords ? planes.words : footer::kThumbTableWords;
    uint16_t samples[kValuesPerLine];
    char line[kLineBytes];
    for (const uint8_t* plane : planes.planes) {
        for (uint32_t l = 0; l < kLinesPerPlane; ++l) {
            // Words past the count, and every word of a missing plane, dump as zeros.
            const uint32_t first = l * kWordsPerLine;
            uint32_t present = 0;
            if (plane != nullptr && first < words) {
                present = words - first < kWordsPerLine ? words - first : kWordsPerLine;
                footer::unpackThumbPlane(plane + size_t{first} * footer::kThumbWordBytes, present,
                                         samples);
            }
            std::memset(samples + 2 * present, 0,
                        (kValuesPerLine - 2 * present) * sizeof(samples[0]));
            char* end = line;
            for (const uint16_t sample : samples) {
                end = appendDecimal(end, sample);
                *end++ = '\t';
            }
            *end++ = '\n';
            if (l + 1 == kLinesPerPlane) {
                std::memcpy(end, kPlaneEnd, kPlaneEndChars);
                end += kPlaneEndChars;
            }
            CdkUtils::FWrite(line, 1, static_cast<uint32_t>(end - line), file);
        }
    }
    std::fclose(file);
}

}  // namespace varnik
