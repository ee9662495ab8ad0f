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
constexpr uint32_t kLinesPerPlane = footer::kThumbTableSamples / kValuesPerLine;
static_assert(kLinesPerPlane == 48, "the thumbnail table is 48 lines of 64 values");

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
    const size_t length = footerLength <= view.extent() ? footerLength : view.extent();
    std::fwrite(view.data(), length, 1, file);
    std::fclose(file);
}

void writeThumbnailDump(uint16_t frameNumber, const ThumbDumpPlanes& planes) {
    int32_t table[footer::kThumbTableSamples] = {};
    char name[kNameBytes] = {};
    CdkUtils::SNPrintF(name, sizeof(name), kThumbDumpFormat, frameNumber, modeLabel());
    FILE* file = quorlen::platform::openDeviceFile(name, kThumbDumpMode);
    if (file == nullptr) {
        return;
    }
    const uint32_t words =
            planes.words < footer::kThumbTableWords ? planes.words : footer::kThumbTableWords;
    for (const uint8_t* plane : planes.planes) {
        // The table is cleared once per dump: every plane writes the same 2 × words values.
        if (plane != nullptr) {
            footer::unpackThumbPlane(plane, words, table);
        } else {
            std::memset(table, 0, size_t{words} * 2 * sizeof(table[0]));
        }
        for (uint32_t line = 0; line < kLinesPerPlane; ++line) {
            for (uint32_t i = 0; i < kValuesPerLine; ++i) {
                CdkUtils::FPrintF(file, "%d\t", table[line * kValuesPerLine + i]);
            }
            CdkUtils::FPrintF(file, "\n");
        }
        CdkUtils::FPrintF(file, "\n\n\n");
    }
    std::fclose(file);
}

}  // namespace varnik
