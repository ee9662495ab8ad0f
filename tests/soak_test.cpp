// SPDX-License-Identifier: Apache-2.0
// A long run through the plug-ins' tables: exposure lists of all three and varnik's footer parse
// on every frame, dumps on every hundredth; memory and descriptors stay flat, no dump is cut.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "dump_host.h"
#include "footer_builder.h"
#include "platform/device_file.h"
#include "platform/properties.h"
#include "test_plugins.h"

namespace quorlen::test {
namespace {

namespace fs = std::filesystem;

// Frames in make test, scaled to the target so that the run stays well under a minute there;
// QUORLEN_SOAK_FRAMES sets any other number (make soak: a million).
#if defined(__arm__)
constexpr long kDefaultFrames = 50000;
#elif defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr long kDefaultFrames = 50000;
#else
constexpr long kDefaultFrames = 200000;
#endif
// QUORLEN_SOAK_FRAMES should be above this: the baseline for memory and descriptors is taken at
// frame 1000, and a shorter run leaves it at 0.
constexpr long kWarmUpFrames = 1000;  // stdio buffers and the first dumps settle first
constexpr long kModePeriod = 5000;    // frames between switches of varnik's mode (0 and 2)
// Over 200000 frames this allows about 5 bytes a frame, so a leak of even 8 bytes on each frame
// goes over it.
constexpr long kResidentGrowthKiB = 1024;

long soakFrames() {
    const char* frames = std::getenv("QUORLEN_SOAK_FRAMES");
    // atol gives 0 for text that is no number, so such a setting falls back to the default, as
    // zero and negative counts do.
    return frames != nullptr && std::atol(frames) > 0 ? std::atol(frames) : kDefaultFrames;
}

// A frame's footer: one block per primary slot and the secondary section, a full thumbnail
// (3072 samples in each of four planes).
std::vector<uint8_t> soakFooter() {
    constexpr uint32_t kThumbBase = 0x800;
    // 6144 bytes, two for each of the 3072 samples. The four planes from 0x800 on make the footer
    // 26624 bytes long.
    constexpr uint16_t kPlane = 1536 * 4;
    FooterBuilder builder;
    // The parts must not overlap: the primary bytes fill 0x300 to 0x5FF, the secondary ones 0x600
    // to 0x6FF, and the thumbnail starts at 0x800.
    builder.resize(kThumbBase + 4 * kPlane)
            .primary(0x300, {1, 1, 1}, 1, 0x100, 0x200)
            .place(0x300, patternBytes(0x300, 1))
            .secondary(0x600, 1, 1)
            .place(0x600, patternBytes(0x100, 2))
            .thumb(kThumbBase, 3072, {kPlane, 2 * kPlane, 3 * kPlane}, {1, 2, 3, 4})
            .place(kThumbBase, patternBytes(4 * kPlane, 3));
    builder.footerLength(static_cast<uint32_t>(builder.bytes().size()));
    return builder.bytes();
}

// Fill it in place and do not copy it: settings.registerMap points at the map in the same object,
// so a copy would still refer to the original's map.
struct ExposureFrame {
    ExposureCalcRequest calcRequest;
    ExposureCalcResult calcResult;
    SensorRegisterMap map;
    ExposureSettingsRequest settings;
    RegisterSettingList list;
    int answers = 0;
};

// One exposure frame of a plug-in: gain to codes, codes to the register list.
void exposureFrame(const SensorLibraryApiTable& table, float gain, uint32_t lines,
                   ExposureFrame& f) {
    // Each structure is filled with the marker before its fields are set, so bytes that a call
    // leaves alone are the same in every run. sameFrame compares whole structures and relies on
    // this.
    fillMarker(f.calcRequest);
    f.calcRequest.realGain = gain;
    f.calcRequest.lineCount = lines;
    f.calcRequest.realGainB = 0.0f;
    f.calcRequest.realGainC = 0.0f;
    f.calcRequest.sensorModeIndex = 0;
    fillMarker(f.calcResult);
    f.answers = table.calculateExposure(&f.calcResult, &f.calcRequest);
    fillMarker(f.map);
    f.map.preSettingCount = 2;
    f.map.postSettingCount = 2;
    f.map.frameLengthLinesAddr = 0x0340;
    f.map.coarseIntegrationTimeAddr = 0x0202;
    f.map.globalGainAddr = 0x0204;
    f.map.digitalGainAddr = 0x0210;
    fillMarker(f.settings);
    f.settings.registerMap = &f.map;
    // The codes come straight from the first call's result, so an error in calculateExposure also
    // shows in the register list.
    f.settings.analogGainCode = f.calcResult.analogGainCode;
    f.settings.digitalGainCode = f.calcResult.digitalGainCode;
    f.settings.gainCodeC = f.calcResult.gainCodeC;
    f.settings.lineCount = f.calcResult.lineCount;
    f.settings.frameLengthLines = lines + 20;
    f.settings.hdrEnabled = 0;
    f.settings.frameLengthMode = 0;
    f.settings.snapLineCount = 0;
    f.settings.snapLineCountC = 0;
    f.settings.requestedFrameLengthLines = 0;
    fillMarker(f.list);
    // Both calls' return values are added up, so one comparison covers them.
    f.answers += table.fillExposureSettings(&f.list, &f.settings);
}

// Compares raw bytes, marker included, so a stray write to a field that should stay untouched
// counts as a mismatch. The requests are left out, as they hold a pointer that differs between
// objects.
bool sameFrame(const ExposureFrame& a, const ExposureFrame& b) {
    return a.answers == b.answers &&
           std::memcmp(&a.calcResult, &b.calcResult, sizeof(a.calcResult)) == 0 &&
           std::memcmp(&a.list, &b.list, sizeof(a.list)) == 0;
}

// A file that cannot be opened reads as an empty string, so a missing dump later differs from its
// expected text and is counted.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Works in two passes. The first records reference answers: one exposure frame per plug-in and
// gain, one parsed footer per mode, and the thumbnail text. The second repeats the same inputs for
// the whole run, counts each difference instead of stopping, and checks the counts, memory and
// descriptors at the end.
TEST(Soak, MillionFramesStayFlat) {
    LoadedPlugin varnik("varnik");
    LoadedPlugin teloma("teloma");
    LoadedPlugin brisca("brisca");
    ASSERT_TRUE(varnik.ok() && teloma.ok() && brisca.ok());
    const SensorLibraryApiTable* tables[] = {&varnik.table(), &teloma.table(), &brisca.table()};

    char rootName[] = "/tmp/quorlen-soak-XXXXXX";
    ASSERT_NE(mkdtemp(rootName), nullptr);
    const fs::path root = rootName;
    const fs::path camera = root / "data/vendor/camera";
    fs::create_directories(camera);
    // Sends the plug-in's dumps to the temporary tree, so it must be set before the first footer
    // is parsed.
    setenv(QUORLEN_DEVICE_ROOT_ENV, root.c_str(), 1);
    unsetenv(QUORLEN_PROPERTY_FILE_ENV);
    quorlen_properties_reset();
    // Must follow the reset, which empties the store; with the property lost no dumps would be
    // written.
    ASSERT_EQ(property_set("persist.vendor.camera.3HDR.dump", "1"), 0);

    // What every frame must give, computed once per gain, mode and plug-in.
    const float gains[] = {1.0f, 1.02f, 3.3f, 20.0f, 300.0f};
    constexpr size_t kGainCount = sizeof(gains) / sizeof(gains[0]);
    // Indexed as p * 5 + g, with p in the order of tables: teloma at gain 20.0 is entry 1 * 5 + 3
    // = 8.
    auto expected = std::make_unique<ExposureFrame[]>(3 * kGainCount);
    for (size_t p = 0; p < 3; ++p) {
        for (size_t g = 0; g < kGainCount; ++g) {
            exposureFrame(*tables[p], gains[g], 1000 + g, expected[p * kGainCount + g]);
        }
    }
    std::vector<uint8_t> footer = soakFooter();
    // Copied before the frame number is written into the footer, so the two bytes at 0x102 and
    // 0x103 have to be patched in before each comparison.
    const std::string fullDump(footer.begin(), footer.end());
    auto expectedStats = std::make_unique<SmallStatsHost[]>(2);  // mode 0, mode 2
    auto host = std::make_unique<SmallStatsHost>();
    std::string thumbDump;
    for (uint8_t mode : {0, 2}) {
        switchSensorMode(varnik, mode);
        SmallStatsHost& e = expectedStats[mode == 2 ? 1 : 0];
        e.reset();
        footer[0x102] = 0;
        footer[0x103] = 100;  // a dump frame: its thumbnail text is every later one's
        varnik.table().statsParse(footer.data(), &e.result, 2, 15);
        const std::string label = mode == 2 ? "3HDR" : "2x2";
        // The second pass overwrites the first, so the text from mode 2 is what dumps of both
        // modes are compared with: it must depend on neither the mode nor the frame number.
        thumbDump = readFile(camera / ("footer_thumb_0100_" + label + ".txt"));
        // Both reference files go, so frame 100 of the long run has to write its own and the final
        // count starts from an empty directory.
        fs::remove(camera / ("footer_full_0100_" + label + ".bin"));
        fs::remove(camera / ("footer_thumb_0100_" + label + ".txt"));
    }
    // The four planes hold 12288 samples, so the text must be longer than two characters for each;
    // an empty or cut reference would make the later comparisons worthless.
    ASSERT_EQ(thumbDump.size() > 12288u * 2, true) << "the reference thumbnail dump";
    switchSensorMode(varnik, 0);

    const long frames = soakFrames();
    auto frame = std::make_unique<ExposureFrame>();
    long residentStart = 0;
    int descriptorsStart = 0;
    long dumps = 0;
    long mismatches = 0;
    long incompleteDumps = 0;
    uint8_t mode = 0;
    for (long n = 0; n < frames; ++n) {
        if (n == kWarmUpFrames) {
            residentStart = residentKiB();
            descriptorsStart = openDescriptors();
        }
        if (n % kModePeriod == 0) {
            // Frames 0 to 4999 run in mode 0, 5000 to 9999 in mode 2, and frame 10000 goes back to
            // 0.
            mode = (n / kModePeriod) % 2 == 0 ? 0 : 2;
            switchSensorMode(varnik, mode);
        }
        const size_t g = static_cast<size_t>(n) % kGainCount;
        for (size_t p = 0; p < 3; ++p) {
            // The line count must follow the same 1000 + g as the reference, or each frame would
            // be a mismatch.
            exposureFrame(*tables[p], gains[g], 1000 + g, *frame);
            mismatches += sameFrame(*frame, expected[p * kGainCount + g]) ? 0 : 1;
        }
        // Wraps at 65536, so in a long run frame 65636 carries number 100 again. The dump check
        // below goes by this wrapped number, not by n.
        const uint16_t frameNumber = static_cast<uint16_t>(n);
        // High byte first: frame 300 is 0x012C, stored as 0x01 and 0x2C.
        footer[0x102] = static_cast<uint8_t>(frameNumber >> 8);
        footer[0x103] = static_cast<uint8_t>(frameNumber);
        // The reference was reset before its parse too, so nothing left from the last frame can
        // enter the comparison.
        host->reset();
        varnik.table().statsParse(footer.data(), &host->result, 2, 15);
        mismatches += host->sameAs(expectedStats[mode == 2 ? 1 : 0]) ? 0 : 1;

        // Number 0 is a multiple of 100 but gives no dump, both at the start and after each wrap;
        // a file written for it would show up in leftOver.
        if (frameNumber != 0 && frameNumber % 100 == 0) {
            ++dumps;
            char number[8];
            // Pads to at least four digits: 100 becomes 0100, while 12300 keeps its five, which
            // still fit the buffer.
            std::snprintf(number, sizeof(number), "%04u", unsigned{frameNumber});
            const std::string label = mode == 2 ? "3HDR" : "2x2";
            const fs::path full =
                    camera / ("footer_full_" + std::string(number) + "_" + label + ".bin");
            const fs::path thumb =
                    camera / ("footer_thumb_" + std::string(number) + "_" + label + ".txt");
            std::string fullExpected = fullDump;
            fullExpected[0x102] = static_cast<char>(footer[0x102]);
            fullExpected[0x103] = static_cast<char>(footer[0x103]);
            if (readFile(full) != fullExpected || readFile(thumb) != thumbDump) {
                ++incompleteDumps;
            }
            // Removed at once, because numbers repeat after the wrap and an old file could
            // otherwise pass for a new dump. It also keeps the directory empty for the final
            // count.
            fs::remove(full);
            fs::remove(thumb);
        }
    }
    const long residentEnd = residentKiB();
    const int descriptorsEnd = openDescriptors();
    size_t leftOver = 0;
    for (const auto& entry : fs::directory_iterator(camera)) {
        (void)entry;
        ++leftOver;
    }

    // Printed ahead of the checks, so the figures are in the log whether or not they pass.
    std::printf("soak: %ld frames, %ld dumps; resident %ld KiB -> %ld KiB; descriptors %d -> %d\n",
                frames, dumps, residentStart, residentEnd, descriptorsStart, descriptorsEnd);
    RecordProperty("frames", static_cast<int>(frames));
    RecordProperty("dumps", static_cast<int>(dumps));
    RecordProperty("residentStartKiB", static_cast<int>(residentStart));
    RecordProperty("residentEndKiB", static_cast<int>(residentEnd));
    RecordProperty("descriptorsStart", descriptorsStart);
    RecordProperty("descriptorsEnd", descriptorsEnd);
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(incompleteDumps, 0);
    EXPECT_EQ(leftOver, 0u) << "a dump outside the hundredth frames";
    // No allowance here, unlike memory: a single descriptor left open fails the test.
    EXPECT_EQ(descriptorsEnd, descriptorsStart);
#if !defined(__SANITIZE_ADDRESS__)
    // (Under ASan freed blocks sit in quarantine; LeakSanitizer checks the heap there.)
    EXPECT_LE(residentEnd - residentStart, kResidentGrowthKiB);
#endif
    unsetenv(QUORLEN_DEVICE_ROOT_ENV);
    std::error_code ignored;
    // The overload with an error code does not throw on a file system error, so a failed clean-up
    // cannot fail the test.
    fs::remove_all(root, ignored);
}

}  // namespace
}  // namespace quorlen::test
