// SPDX-License-Identifier: Apache-2.0
// No heap on the frame path: every table function of every plug-in, on each of its paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "footer_builder.h"
#include "frame_records.h"
#include "platform/properties.h"
#include "test_plugins.h"

namespace quorlen::test {
namespace {

// The table's function slots, so that a case says which one it drives.
enum class Slot {
    // A new slot also needs a name in slotName, a branch in slotFilled and an entry in kAllSlots.
    // The numeric values are not used as indexes.
    kCalculateExposure,
    kFillExposureSettings,
    kFillAutoWhiteBalanceSettings,
    kGetSensitivity,
    kStatsParse,
    kFillTcRatioSettings,
    kModeSwitchingSettings,
};

// There is no default branch, so a compiler's switch warning can point out an enumerator that has
// no name yet.
const char* slotName(Slot slot) {
    switch (slot) {
        case Slot::kCalculateExposure:
            return "CalculateExposure";
        case Slot::kFillExposureSettings:
            return "FillExposureSettings";
        case Slot::kFillAutoWhiteBalanceSettings:
            return "FillAutoWhiteBalanceSettings";
        case Slot::kGetSensitivity:
            return "GetSensitivity";
        case Slot::kStatsParse:
            return "StatsParse";
        case Slot::kFillTcRatioSettings:
            return "FillTcRatioSettings";
        case Slot::kModeSwitchingSettings:
            return "ModeSwitchingSettings";
    }
    // Reached only by a value that is none of the enumerators.
    return "?";
}

// The slots have different function types, so each is handed on by its own branch instead of being
// looked up in an array.
bool slotFilled(const SensorLibraryApiTable& t, Slot slot) {
    switch (slot) {
        case Slot::kCalculateExposure:
            return PluginLibrary::slotFilled(t.calculateExposure);
        case Slot::kFillExposureSettings:
            return PluginLibrary::slotFilled(t.fillExposureSettings);
        case Slot::kFillAutoWhiteBalanceSettings:
            return PluginLibrary::slotFilled(t.fillAutoWhiteBalanceSettings);
        case Slot::kGetSensitivity:
            return PluginLibrary::slotFilled(t.getSensitivity);
        case Slot::kStatsParse:
            return PluginLibrary::slotFilled(t.statsParse);
        case Slot::kFillTcRatioSettings:
            return PluginLibrary::slotFilled(t.fillTcRatioSettings);
        case Slot::kModeSwitchingSettings:
            return PluginLibrary::slotFilled(t.modeSwitchingSettings);
    }
    return false;
}

// The coverage test walks this list, so a slot left out here would go unchecked there without any
// failure.
constexpr Slot kAllSlots[] = {
        Slot::kCalculateExposure,
        Slot::kFillExposureSettings,
        Slot::kFillAutoWhiteBalanceSettings,
        Slot::kGetSensitivity,
        Slot::kStatsParse,
        Slot::kFillTcRatioSettings,
        Slot::kModeSwitchingSettings,
};

// The host's records for one call, marker-filled, with the representative frame: ten pre- and
// ten post-settings make the longest lists the builders make.
struct HostRecords : FrameRecords {
    // The order matters: markers first, then the representative frame, then the fixed values
    // below. A marker fill placed later would wipe out the fields set before it.
    HostRecords() {
        fillMarker(list);
        fillMarker(map);
        fillMarker(calcRequest);
        fillMarker(calcResult);
        fillMarker(settings);
        fillMarker(sensitivity);
        fillMarker(tone);
        fillMarker(mode);
        setRepresentativeFrame(*this);
        // The baseline is one exposure at gain 3.3, with B and C at zero. Cases change only the
        // fields they are about and rely on this for the rest.
        calcRequest.realGain = 3.3f;
        calcRequest.realGainB = 0.0f;
        calcRequest.lineCountB = 0;
        calcRequest.realGainC = 0.0f;
        calcRequest.sensorModeIndex = 0;
        // Snapping, a requested frame length and HDR are all at zero here, so a list case has to
        // turn on the path it wants.
        settings.snapLineCount = 0;
        settings.snapLineCountC = 0;
        settings.requestedFrameLengthLines = 0;
        settings.frameLengthMode = 0;
        settings.hdrEnabled = 0;
        settings.hdrExposureMode = 0;
        tone.tcRatio = 30000;
        tone.tcLevel = 0;
    }
};

using Table = SensorLibraryApiTable;

// Switches varnik's mode through its own table, as a host does (itself a frame-path call).
void switchMode(const Table& t, HostRecords& r, uint8_t mode) {
    // The switch writes its settings to r.list, the same list that the call under test may fill
    // afterwards. Only the requested mode is set; the other mode fields keep their constructor
    // values.
    r.mode.requestedSensorMode = mode;
    t.modeSwitchingSettings(&r.list, &r.mode);
}

struct Case {
    const char* name;
    // This is the key into the fixture's plug-in map, so it has to be one of the names in
    // kSensors.
    const char* sensor;
    // It decides whether the case is run and which slot counts as covered. Nothing compares it
    // with what the call really does, so the two must be kept in step by hand.
    Slot slot;
    // Sets the records up (no heap: fields only) and makes the calls under test.
    std::function<void(const Table&, HostRecords&)> call;
};

// NaN makes every ordered comparison false, so it takes the fall-through side of range checks.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// All three plug-ins get the same rows. The sensor pointer is stored in each case without a copy,
// so it has to point to something lasting, such as a string literal.
std::vector<Case> sensitivityCases(const char* sensor) {
    struct Row {
        const char* name;
        float value;
        int32_t isoOverride;
    };
    // The first five rows use an override of -1 and two use -2. In the last row the override of
    // 800 differs from the value of 400.
    static const Row kRows[] = {
            {"ladder bottom", 9.0f, -1},
            {"ladder top", 17000.0f, -1},
            {"below the ladder", 1.0f, -1},
            {"above the ladder", 20000.0f, -1},
            {"NaN", kNaN, -1},
            {"truncated", 123.7f, -2},
            {"truncated, too large", 3e9f, -2},
            {"host's number", 400.0f, 800},
    };
    std::vector<Case> cases;
    for (const Row& row : kRows) {
        // The row is captured by value, so the case does not depend on the loop variable. If
        // std::function needs heap for the capture, it takes it here, before any counting window
        // opens.
        cases.push_back(
                {row.name, sensor, Slot::kGetSensitivity, [row](const Table& t, HostRecords& r) {
                     r.sensitivity.isoOverride = row.isoOverride;
                     t.getSensitivity(row.value, &r.sensitivity);
                 }});
    }
    // This case stands apart from the rows because they all write to the context and pass it on.
    cases.push_back({"null context", sensor, Slot::kGetSensitivity,
                     [](const Table& t, HostRecords&) { t.getSensitivity(100.0f, nullptr); }});
    return cases;
}

// Several of these cases change varnik's mode, which stays in the loaded plug-in that all cases
// share. Each of them therefore ends in mode 0, the mode the other cases expect.
std::vector<Case> varnikCases() {
    std::vector<Case> cases = {
            // CalculateExposure
            {"one exposure", "varnik", Slot::kCalculateExposure,
             [](const Table& t, HostRecords& r) {
                 // Nothing is set, so this is the constructor's baseline of gain 3.3 with B and C
                 // off.
                 t.calculateExposure(&r.calcResult, &r.calcRequest);
             }},
            {"one exposure, gain beyond both stages", "varnik", Slot::kCalculateExposure,
             [](const Table& t, HostRecords& r) {
                 r.calcRequest.realGain = 300.0f;
                 t.calculateExposure(&r.calcResult, &r.calcRequest);
             }},
            {"three exposures", "varnik", Slot::kCalculateExposure,
             [](const Table& t, HostRecords& r) {
                 // All three exposures are given a gain, and B also gets the line count that the
                 // baseline leaves at 0.
                 r.calcRequest.realGain = 4.0f;
                 r.calcRequest.realGainB = 2.0f;
                 r.calcRequest.lineCountB = 75;
                 r.calcRequest.realGainC = 8.0f;
                 t.calculateExposure(&r.calcResult, &r.calcRequest);
             }},
            {"NaN gain", "varnik", Slot::kCalculateExposure,
             [](const Table& t, HostRecords& r) {
                 r.calcRequest.realGain = kNaN;
                 t.calculateExposure(&r.calcResult, &r.calcRequest);
             }},
            {"null records", "varnik", Slot::kCalculateExposure,
             [](const Table& t, HostRecords& r) {
                 // Both calls share one window, so a failure names this case but not which of the
                 // two calls allocated.
                 t.calculateExposure(nullptr, &r.calcRequest);
                 t.calculateExposure(&r.calcResult, nullptr);
             }},
            // FillExposureSettings
            {"normal list", "varnik", Slot::kFillExposureSettings,
             [](const Table& t, HostRecords& r) { t.fillExposureSettings(&r.list, &r.settings); }},
            {"3HDR list", "varnik", Slot::kFillExposureSettings,
             [](const Table& t, HostRecords& r) {
                 // Both HDR fields are set, since the baseline has them at zero.
                 r.settings.hdrEnabled = 1;
                 r.settings.hdrExposureMode = 1;
                 t.fillExposureSettings(&r.list, &r.settings);
             }},
            {"line count raised, counts beyond the map", "varnik", Slot::kFillExposureSettings,
             [](const Table& t, HostRecords& r) {
                 // A line count of 1 and counts of 1000, against the ten settings of the
                 // representative frame, put both limits to work in one call.
                 r.settings.lineCount = 1;
                 r.map.preSettingCount = 1000;
                 r.map.postSettingCount = 1000;
                 t.fillExposureSettings(&r.list, &r.settings);
             }},
            {"refused requests", "varnik", Slot::kFillExposureSettings,
             [](const Table& t, HostRecords& r) {
                 t.fillExposureSettings(nullptr, &r.settings);
                 t.fillExposureSettings(&r.list, nullptr);
                 // The map is cleared last, so that in the first call the null list is the only
                 // thing missing.
                 r.settings.registerMap = nullptr;
                 t.fillExposureSettings(&r.list, &r.settings);
             }},
            // FillAutoWhiteBalanceSettings
            {"white balance, mode 0", "varnik", Slot::kFillAutoWhiteBalanceSettings,
             [](const Table& t, HostRecords& r) {
                 t.fillAutoWhiteBalanceSettings(&r.list, 1.8f, 1.0f, 2.2f);
             }},
            {"white balance, 3HDR", "varnik", Slot::kFillAutoWhiteBalanceSettings,
             [](const Table& t, HostRecords& r) {
                 // The switch itself runs inside the window too, so an allocation during a mode
                 // change would also fail this case.
                 switchMode(t, r, 2);
                 t.fillAutoWhiteBalanceSettings(&r.list, 1.8f, 1.0f, 2.2f);
                 switchMode(t, r, 0);
             }},
            {"white balance, odd gains and no list", "varnik", Slot::kFillAutoWhiteBalanceSettings,
             [](const Table& t, HostRecords& r) {
                 // NaN, a negative gain and 1e30, which is far beyond any 32-bit integer, are
                 // passed together in one call.
                 t.fillAutoWhiteBalanceSettings(&r.list, kNaN, -1.0f, 1e30f);
                 t.fillAutoWhiteBalanceSettings(nullptr, 1.0f, 1.0f, 1.0f);
             }},
            // ModeSwitchingSettings
            {"mode switches and a repeat", "varnik", Slot::kModeSwitchingSettings,
             [](const Table& t, HostRecords& r) {
                 // The sequence 2, 2, 1, 0 covers a real change, a request for the mode already
                 // set and the way back to mode 0.
                 switchMode(t, r, 2);
                 switchMode(t, r, 2);
                 switchMode(t, r, 1);
                 switchMode(t, r, 0);
             }},
            {"mode switch without records", "varnik", Slot::kModeSwitchingSettings,
             [](const Table& t, HostRecords& r) {
                 // Each call lacks a different record, so both null checks are reached.
                 t.modeSwitchingSettings(nullptr, &r.mode);
                 t.modeSwitchingSettings(&r.list, nullptr);
             }},
    };
    // FillTcRatioSettings: the level's three pieces and the ratio's five, and mode 1's refusal.
    struct ToneRow {
        const char* name;
        int32_t ratio;
        int32_t level;
    };
    // The rows pair a ratio with a level, so the pieces of both are covered without a case for
    // every combination. The last row uses the smallest ratio and the largest level that 32 bits
    // can hold.
    static const ToneRow kToneRows[] = {
            {"tone curve, flat level, ratio at the first anchor", 11000, 10},
            {"tone curve, near level, ratio between anchors", 15000, -5},
            {"tone curve, far level, ratio between 2 and 4", 30000, -20},
            {"tone curve, far level below zero, ratio between 4 and 8", 60000, -40},
            {"tone curve, ratio beyond the last anchor", 100000, 0},
            {"tone curve, extreme words", std::numeric_limits<int32_t>::min(),
             std::numeric_limits<int32_t>::max()},
    };
    for (const ToneRow& row : kToneRows) {
        cases.push_back({row.name, "varnik", Slot::kFillTcRatioSettings,
                         [row](const Table& t, HostRecords& r) {
                             // Only ratio and level change; the other tone fields stay as the
                             // constructor left them.
                             r.tone.tcRatio = row.ratio;
                             r.tone.tcLevel = row.level;
                             t.fillTcRatioSettings(&r.list, &r.tone);
                         }});
    }
    cases.push_back({"tone curve refused: mode 1, no records", "varnik", Slot::kFillTcRatioSettings,
                     [](const Table& t, HostRecords& r) {
                         // Mode 1 is in force for the first call only. Mode 0 is restored before
                         // the null calls, so those are turned away for the missing record and not
                         // for the mode.
                         switchMode(t, r, 1);
                         t.fillTcRatioSettings(&r.list, &r.tone);
                         switchMode(t, r, 0);
                         t.fillTcRatioSettings(nullptr, &r.tone);
                         t.fillTcRatioSettings(&r.list, nullptr);
                     }});
    // The temporary vector lives until the loop ends, so its cases can be moved out instead of
    // copied.
    for (Case& c : sensitivityCases("varnik")) {
        cases.push_back(std::move(c));
    }
    return cases;
}

// None of these cases switches a mode, so they need no clean-up and can run in any order.
std::vector<Case> telomaCases() {
    // CalculateExposure: C as A, the split above each ceiling, and the shared analog gain taken
    // from either exposure.
    struct CalcRow {
        const char* name;
        float gain;
        float gainC;
        uint32_t mode;
    };
    // Two rows share gain 40 and differ only in mode index, 0 against 3, to reach both ceilings.
    // The rows with 2 and 8 swap A and C in the same mode.
    static const CalcRow kCalcRows[] = {
            {"C as A", 4.0f, 0.0f, 0},
            {"split above the low ceiling", 40.0f, 0.0f, 0},
            {"split above the high ceiling", 40.0f, 0.0f, 3},
            {"C's analog gain larger", 2.0f, 8.0f, 1},
            {"C's analog gain smaller", 8.0f, 2.0f, 1},
            {"gains below unity and NaN", 0.25f, kNaN, 99},
    };
    std::vector<Case> cases;
    for (const CalcRow& row : kCalcRows) {
        cases.push_back({row.name, "teloma", Slot::kCalculateExposure,
                         [row](const Table& t, HostRecords& r) {
                             // These three fields are written in every row, so a zero gain for C
                             // is a deliberate input and not a leftover.
                             r.calcRequest.realGain = row.gain;
                             r.calcRequest.realGainC = row.gainC;
                             r.calcRequest.sensorModeIndex = row.mode;
                             t.calculateExposure(&r.calcResult, &r.calcRequest);
                         }});
    }
    // One null argument per call, with the other record valid, reaches each check separately.
    cases.push_back({"refused calculation", "teloma", Slot::kCalculateExposure,
                     [](const Table& t, HostRecords& r) {
                         t.calculateExposure(nullptr, &r.calcRequest);
                         t.calculateExposure(&r.calcResult, nullptr);
                     }});
    // FillExposureSettings: no shift, snap, the automatic shift, the host's frame length.
    struct ListRow {
        const char* name;
        uint32_t lineCount;
        int32_t snap;
        uint32_t frameLengthMode;
        int32_t requestedFrameLength;
        uint32_t hdrEnabled;
    };
    // Each row changes the few inputs that select its path. The line count of 200000 has no snap
    // and no requested length, while 100000 comes with a requested length of 140000.
    static const ListRow kListRows[] = {
            {"list without shift, single exposure", 1200, 0, 0, 0, 0},
            {"list with snapped line counts", 1210, 1200, 0, 0, 1},
            {"list with the automatic shift", 200000, 0, 0, 0, 1},
            {"list with the host's frame length", 100000, 0, 10, 140000, 1},
            {"list with the host's short frame length", 3, 0, 10, 1, 0},
    };
    for (const ListRow& row : kListRows) {
        cases.push_back({row.name, "teloma", Slot::kFillExposureSettings,
                         [row](const Table& t, HostRecords& r) {
                             r.settings.lineCount = row.lineCount;
                             r.settings.snapLineCount = row.snap;
                             // C's snapped count is a quarter of A's: 1200 gives 300, and 0 stays
                             // 0, so rows without snapping leave both off.
                             r.settings.snapLineCountC = row.snap / 4;
                             r.settings.frameLengthMode = row.frameLengthMode;
                             r.settings.requestedFrameLengthLines = row.requestedFrameLength;
                             r.settings.hdrEnabled = row.hdrEnabled;
                             t.fillExposureSettings(&r.list, &r.settings);
                         }});
    }
    cases.push_back({"refused lists", "teloma", Slot::kFillExposureSettings,
                     [](const Table& t, HostRecords& r) {
                         t.fillExposureSettings(nullptr, &r.settings);
                         t.fillExposureSettings(&r.list, nullptr);
                         // Clearing the map comes last because the first call needs otherwise
                         // complete settings.
                         r.settings.registerMap = nullptr;
                         t.fillExposureSettings(&r.list, &r.settings);
                     }});
    cases.push_back({"white balance", "teloma", Slot::kFillAutoWhiteBalanceSettings,
                     [](const Table& t, HostRecords& r) {
                         // Ordinary gains, odd gains and a null list share one case, and so one
                         // counting window.
                         t.fillAutoWhiteBalanceSettings(&r.list, 1.8f, 1.0f, 2.2f);
                         t.fillAutoWhiteBalanceSettings(&r.list, kNaN, -1.0f, 1e30f);
                         t.fillAutoWhiteBalanceSettings(nullptr, 1.0f, 1.0f, 1.0f);
                     }});
    for (Case& c : sensitivityCases("teloma")) {
        cases.push_back(std::move(c));
    }
    return cases;
}

// As with teloma, no case here changes a mode, so each depends only on its own fresh records.
std::vector<Case> briscaCases() {
    struct CalcRow {
        const char* name;
        float gain;
    };
    // The gains rise from 3.3 through 40 to 300, and then come the inputs that are not usable
    // gains: zero, a negative number and NaN.
    static const CalcRow kCalcRows[] = {
            {"analog and digital", 3.3f},    {"digital beyond the analog ceiling", 40.0f},
            {"residual to the ISP", 300.0f}, {"zero gain", 0.0f},
            {"negative gain", -1.0f},        {"NaN gain", kNaN},
    };
    std::vector<Case> cases;
    for (const CalcRow& row : kCalcRows) {
        cases.push_back({row.name, "brisca", Slot::kCalculateExposure,
                         [row](const Table& t, HostRecords& r) {
                             // Only A's gain varies; the line count comes from the representative
                             // frame.
                             r.calcRequest.realGain = row.gain;
                             t.calculateExposure(&r.calcResult, &r.calcRequest);
                         }});
    }
    cases.push_back({"refused calculation", "brisca", Slot::kCalculateExposure,
                     [](const Table& t, HostRecords& r) {
                         t.calculateExposure(nullptr, &r.calcRequest);
                         t.calculateExposure(&r.calcResult, nullptr);
                     }});
    cases.push_back({"list, line count raised", "brisca", Slot::kFillExposureSettings,
                     [](const Table& t, HostRecords& r) {
                         // The first list uses the representative line count and the second a
                         // count of 1. Both go into the same list record, so the second call meets
                         // a list that is already filled.
                         t.fillExposureSettings(&r.list, &r.settings);
                         r.settings.lineCount = 1;
                         t.fillExposureSettings(&r.list, &r.settings);
                     }});
    cases.push_back({"refused lists", "brisca", Slot::kFillExposureSettings,
                     [](const Table& t, HostRecords& r) {
                         t.fillExposureSettings(nullptr, &r.settings);
                         t.fillExposureSettings(&r.list, nullptr);
                         // The two null arguments are tried first, while the settings still hold
                         // their map.
                         r.settings.registerMap = nullptr;
                         t.fillExposureSettings(&r.list, &r.settings);
                     }});
    // The shared sensitivity rows are appended under this plug-in's name, so they run against its
    // own table.
    for (Case& c : sensitivityCases("brisca")) {
        cases.push_back(std::move(c));
    }
    return cases;
}

// StatsParse on every path but a dump frame's: turned away at each gate, sections absent and
// present, both modes, the largest footer, and the dump property on for frames that do not dump.
// Footers and host buffers are built here, outside any counting window.
std::vector<Case> statsParseCases() {
    constexpr char kEnable[] = "persist.vendor.camera.3HDR.enable";
    constexpr char kDump[] = "persist.vendor.camera.3HDR.dump";
    // The same word marks the primary, secondary and no-block descriptors as valid; the rows for
    // invalid descriptors use 0 instead.
    constexpr uint32_t kValid = 1;
    // Builds a footer whose sections lie back to back. For 16 blocks and 1024 samples, n is 4096
    // and a thumbnail plane is 2048 bytes, so the thumbnail starts at 17408 and the footer is
    // 25600 bytes long.
    const auto statistics = [](uint8_t blocks, uint16_t samples, uint16_t frame) {
        // Each block takes 256 bytes in a plane, so 255 blocks give planes of 65280 bytes.
        const uint32_t n = blocks * 256u;
        // Planes as long as the words unpacked, at most the table's 1536.
        const uint32_t planeBytes = std::min(samples / 2u, 1536u) * 4u;
        // Three primary planes and one secondary plane of n bytes each come first, which puts the
        // thumbnail at 0x400 + 4n.
        const uint32_t thumb = 0x400 + 4 * n;
        FooterBuilder builder;
        // The primary planes start at 0, n and 2n from 0x400, and the secondary follows at 3n. The
        // cap on planeBytes keeps the largest thumbnail offset at 18432, so the casts to 16 bits
        // lose nothing.
        builder.frameNumber(frame)
                .primary(0x400, {kValid, kValid, kValid}, blocks, n, 2 * n)
                .secondary(0x400 + 3 * n, kValid, blocks)
                .thumb(thumb, samples,
                       {static_cast<uint16_t>(planeBytes), static_cast<uint16_t>(2 * planeBytes),
                        static_cast<uint16_t>(3 * planeBytes)})
                .resize(thumb + 4 * planeBytes);
        // The length is set last because it is read from the finished size; a later resize would
        // make it wrong.
        builder.footerLength(static_cast<uint32_t>(builder.bytes().size()));
        // The case's function is copied along with the case, and the shared pointer lets all
        // copies use one buffer instead of duplicating the footer.
        return std::make_shared<std::vector<uint8_t>>(builder.bytes());
    };
    // Takes the builder's bytes as they are, without setting a footer length first.
    const auto header = [](const FooterBuilder& builder) {
        return std::make_shared<std::vector<uint8_t>>(builder.bytes());
    };
    struct Row {
        const char* name;
        std::shared_ptr<std::vector<uint8_t>> footer;
        // The mode is switched just before the parse and set back to 0 after it.
        uint8_t mode;
        const char* enable;  // null: unset
        const char* dump;
        int32_t type;
        int32_t subType;
    };
    // The layout is complete for 4 blocks: planes of 0x400 bytes from 0x400 to 0x1000, then the
    // secondary up to 0x1400. Only the validity words are 0, so nothing but them can turn the
    // sections away.
    FooterBuilder invalidSlots;
    invalidSlots.primary(0x400, {0, 0, 0}, 4, 0x400, 0x800).secondary(0x1000, 0, 4).resize(0x1400);
    // Here the descriptors are valid but announce no blocks, the opposite of the footer above.
    FooterBuilder noBlocks;
    noBlocks.primary(0x400, {kValid, kValid, kValid}, 0, 0, 0).secondary(0x400, kValid, 0);
    // The gate rows each break one condition and keep the others. Dumps are asked for only with
    // frames 150 and 0; frame 100, which the storage tests use to get a dump, appears with the
    // property at 0.
    const Row rows[] = {
            {"turned away: statsType 3", header(FooterBuilder()), 0, nullptr, nullptr, 3, 15},
            {"turned away: statsSubType 14", header(FooterBuilder()), 0, nullptr, nullptr, 2, 14},
            {"turned away: enable 0", statistics(16, 1024, 7), 0, "0", nullptr, 2, 15},
            {"turned away: wrong tag", header(FooterBuilder().tagBytes(0x0D, 0xF0)), 0, nullptr,
             nullptr, 2, 15},
            {"no sections", header(FooterBuilder()), 0, nullptr, nullptr, 2, 15},
            {"typical 3HDR footer", statistics(16, 1024, 7), 2, nullptr, nullptr, 2, 15},
            {"typical footer, mode 0", statistics(16, 1024, 7), 0, "1", "0", 2, 15},
            {"largest footer, 3HDR", statistics(255, 3072, 7), 2, nullptr, nullptr, 2, 15},
            {"thumbnail count beyond the table", statistics(1, 65534, 7), 0, nullptr, nullptr, 2,
             15},
            {"no valid descriptors", header(invalidSlots), 2, nullptr, nullptr, 2, 15},
            {"zero block counts", header(noBlocks), 2, nullptr, nullptr, 2, 15},
            {"dump on, frame 150", statistics(16, 1024, 150), 2, nullptr, "1", 2, 15},
            {"dump on, frame 0", statistics(16, 1024, 0), 2, nullptr, "1", 2, 15},
            {"dump off, frame 100", statistics(16, 1024, 100), 2, nullptr, "0", 2, 15},
    };
    std::vector<Case> cases;
    for (const Row& row : rows) {
        // The host is allocated while the cases are built and held by the capture, so the parse
        // writes into memory that exists before the window opens.
        auto host = std::make_shared<StatsHost>();
        cases.push_back({row.name, "varnik", Slot::kStatsParse,
                         [row, host, kEnable, kDump](const Table& t, HostRecords& r) {
                             // The reset clears what an earlier row set, such as enable 0. It runs
                             // inside the window like the property and mode calls below, so these
                             // must stay off the heap as well.
                             quorlen_properties_reset();
                             // A null leaves the property unset after the reset, which is a
                             // different input from setting it to 0.
                             if (row.enable != nullptr) {
                                 property_set(kEnable, row.enable);
                             }
                             if (row.dump != nullptr) {
                                 property_set(kDump, row.dump);
                             }
                             switchMode(t, r, row.mode);
                             // The plug-in gets plain pointers; the captured shared pointers keep
                             // both buffers alive during the call.
                             t.statsParse(row.footer->data(), &host->result, row.type, row.subType);
                             switchMode(t, r, 0);
                         }});
    }
    cases.push_back({"turned away: null footer or record", "varnik", Slot::kStatsParse,
                     [](const Table& t, HostRecords&) {
                         // Record and footer are locals on the stack, so they add nothing to the
                         // heap count. Each call below has exactly one null pointer.
                         StatsParseResult result;
                         const uint8_t footer[0x260] = {};
                         t.statsParse(nullptr, &result, 2, 15);
                         t.statsParse(footer, nullptr, 2, 15);
                     }});
    return cases;
}

class NoHeap : public ::testing::Test {
  protected:
    // The plug-ins are loaded once for the whole suite, outside any window. State inside them,
    // such as varnik's mode, therefore carries over from one case to the next.
    static void SetUpTestSuite() {
        for (const char* sensor : kSensors) {
            plugins_[sensor] = std::make_unique<LoadedPlugin>(sensor);
        }
    }
    // Clearing the map here releases the plug-ins at the end of the suite instead of during static
    // destruction.
    static void TearDownTestSuite() { plugins_.clear(); }

    // at() throws for a name that was not loaded, so a misspelled sensor in a case cannot pass
    // unnoticed.
    static LoadedPlugin& plugin(const std::string& sensor) { return *plugins_.at(sensor); }

    // The list is built anew on each call, with its own footers and hosts, so the tests share no
    // case data.
    static std::vector<Case> allCases() {
        std::vector<Case> cases = varnikCases();
        // The three functions have the same signature, so their addresses can stand in one list.
        // Another plug-in's cases have to be added here to be run and to count as coverage.
        for (auto* more : {&statsParseCases, &telomaCases, &briscaCases}) {
            for (Case& c : more()) {
                cases.push_back(std::move(c));
            }
        }
        return cases;
    }

    static constexpr const char* kSensors[] = {"varnik", "teloma", "brisca"};
    static std::map<std::string, std::unique_ptr<LoadedPlugin>> plugins_;
};

// A static member that is neither inline nor constexpr needs this definition outside the class.
std::map<std::string, std::unique_ptr<LoadedPlugin>> NoHeap::plugins_;

// Everything a case needs is made before its window opens, and every check comes after it closes,
// so the counts belong to the case's call alone.
TEST_F(NoHeap, NoTableFunctionAllocatesOnAnyFramePath) {
    int driven = 0;
    for (const Case& c : allCases()) {
        // Building the label can allocate, so it is done before the window.
        const std::string label = std::string(c.sensor) + " " + slotName(c.slot) + ": " + c.name;
        SCOPED_TRACE(label);
        LoadedPlugin& p = plugin(c.sensor);
        ASSERT_TRUE(p.ok());
        if (!slotFilled(p.table(), c.slot)) {
            continue;  // the coverage test below names what the table provides
        }
        // Each case gets new records, so fields changed by one case do not reach the next.
        auto records = std::make_unique<HostRecords>();
        HeapCallWindow window;
        // Calling a std::function does not allocate by itself, so whatever is counted comes from
        // the case's body.
        c.call(p.table(), *records);
        // The window is closed before the assertions, because googletest may allocate while it
        // checks and reports.
        window.stop();
        // If the counter were not in place, both counts would be zero and the checks below would
        // pass without proving anything.
        ASSERT_TRUE(window.installed());
        EXPECT_EQ(window.allocations(), 0);
        // Releases are checked separately, since a call could free a block that was allocated
        // earlier and still show no allocation.
        EXPECT_EQ(window.releases(), 0);
        ++driven;
    }
    // Guards against a pass in which every case was skipped for an empty slot.
    EXPECT_GT(driven, 0);
}

// Every slot a plug-in fills has cases above: a new table function needs its rows here.
TEST_F(NoHeap, EveryFilledSlotHasCases) {
    const std::vector<Case> cases = allCases();
    for (const char* sensor : kSensors) {
        LoadedPlugin& p = plugin(sensor);
        ASSERT_TRUE(p.ok());
        for (Slot slot : kAllSlots) {
            if (!slotFilled(p.table(), slot)) {
                continue;
            }
            bool covered = false;
            for (const Case& c : cases) {
                // The name is turned into a std::string so that the text is compared; two const
                // char pointers would be compared by address.
                covered = covered || (std::string(c.sensor) == sensor && c.slot == slot);
            }
            // An expectation rather than an assertion lets one run list every slot that lacks a
            // case.
            EXPECT_TRUE(covered) << sensor << " " << slotName(slot) << " has no case";
        }
    }
}

// The counter itself sees what it must: malloc, operator new and their releases. The blocks
// pass through a volatile, so the compiler cannot drop the pairs.
void* volatile gEscaped = nullptr;

// This supports the zero counts above: the same kind of window must report allocations when there
// are some.
TEST_F(NoHeap, CounterSeesAllocations) {
    HeapCallWindow window;
    gEscaped = std::malloc(24);
    std::free(gEscaped);
    // The second block comes from operator new, so both ways of allocating go through the window.
    gEscaped = new int(7);
    delete static_cast<int*>(gEscaped);
    window.stop();
    ASSERT_TRUE(window.installed());
    // One malloc and one new make exactly 2. An operator new that calls malloc underneath must
    // therefore be counted once, not twice.
    EXPECT_EQ(window.allocations(), 2);
    EXPECT_EQ(window.releases(), 2);
}

}  // namespace
}  // namespace quorlen::test
