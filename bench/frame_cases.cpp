// SPDX-License-Identifier: Apache-2.0
// Frame-path cases: every table function but StatsParse, on the inputs a host sends each frame.
#include <algorithm>
#include <cstring>
#include <memory>

#include "bench_cases.h"
#include "frame_records.h"
#include "plugin_loader.h"

namespace quorlen::bench {
namespace {

using Table = SensorLibraryApiTable;

// The host's records for one case: zero but for the representative frame, whose ten pre- and
// ten post-settings are whole rows.
struct Records : test::FrameRecords {
    // The order matters: zeroing covers the whole object, base and padding included, so it has to
    // come before the representative frame and the map rows are written, or it would wipe them.
    Records() {
        std::memset(static_cast<void*>(this), 0, sizeof(*this));
        test::setRepresentativeFrame(*this);
        for (uint32_t i = 0; i < kRegisterMapSlots; ++i) {
            // The first value steps by two, so the rows stay distinct: slot 3 gets 0x3006 here and
            // 0x3106 in the post row, with values 0x13 and 0x23.
            map.preSettings[i] = {0x3000 + 2 * i, 2, 2, 0, i, 0x10 + i, 0};
            map.postSettings[i] = {0x3100 + 2 * i, 2, 1, 0, i, 0x20 + i, 0};
        }
    }
};

// Sets varnik's mode through its own table, as a host does.
void setVarnikMode(const Table* t, uint8_t mode) {
    // The list only gives the call somewhere to write and is dropped on return; what lasts is the
    // mode held by the plug-in. The slot must be filled, which the prepare step checks before
    // calling this.
    RegisterSettingList list;
    ModeSwitchRequest request;
    request.requestedSensorMode = mode;
    t->modeSwitchingSettings(&list, &request);
}

// Ties one sensor's table to the suite and turns each call of add into one case or one note. It
// owns neither the suite nor the name, so both must outlive it. The table is null when the plug-in
// did not load, and callers must test table() before naming a slot, because the slot argument is
// read through that pointer before add can check it.
class CaseAdder {
  public:
    CaseAdder(BenchSuite& suite, const char* sensor)
        : suite_(suite), sensor_(sensor), table_(pluginTable(sensor)) {}

    const Table* table() const { return table_; }

    // Adds the case when the plug-in provides the slot, a note otherwise.
    template <typename Slot, typename Setup>
    void add(const Slot& slot, const char* function, const char* label, Setup setup,
             uint8_t varnikMode = 0) {
        // Several cases may use one slot, so the note is added only if absent: five tone rows on a
        // missing slot leave a single note.
        if (table_ == nullptr || !PluginLibrary::slotFilled(slot)) {
            const std::string note = std::string(sensor_) + " provides no " + function;
            if (std::find(suite_.notes.begin(), suite_.notes.end(), note) == suite_.notes.end()) {
                suite_.notes.push_back(note);
            }
            return;
        }
        // Each case gets records of its own, so what one case writes into them cannot change
        // another's input. The closure returned by setup shares ownership, which keeps them alive
        // after add returns.
        auto records = std::make_shared<Records>();
        BenchCase c;
        c.name = std::string(sensor_) + "/" + function + "/" + label;
        const Table* t = table_;
        // Compared as a string, since two character pointers would compare addresses.
        const bool varnik = std::string(sensor_) == "varnik";
        // The mode is state inside a plug-in that is loaded once and shared by its cases, so it
        // must be set before a case's first call or the previous case's mode would carry over. The
        // captures are copies because the adder is gone by the time the suite runs. For other
        // sensors this does nothing.
        c.prepare = [t, varnik, varnikMode] {
            if (varnik && PluginLibrary::slotFilled(t->modeSwitchingSettings)) {
                setVarnikMode(t, varnikMode);
            }
        };
        // Setup runs here, once, at registration; only the closure it returns is repeated.
        c.call = setup(t, records);
        suite_.cases.push_back(std::move(c));
    }

  private:
    BenchSuite& suite_;
    const char* sensor_;
    const Table* table_;
};

using RecordsPtr = std::shared_ptr<Records>;

void addCalculateExposure(CaseAdder& adder, const char* label, float gain, float gainB,
                          uint32_t lineCountB, float gainC, uint32_t sensorMode = 0,
                          bool restoreGainC = false) {
    adder.add(
            adder.table()->calculateExposure, "CalculateExposure", label,
            [=](const Table* t, RecordsPtr r) {
                // Fields not set here, such as the line count, keep the representative frame's
                // values.
                r->calcRequest.realGain = gain;
                r->calcRequest.realGainB = gainB;
                r->calcRequest.lineCountB = lineCountB;
                r->calcRequest.realGainC = gainC;
                r->calcRequest.sensorModeIndex = sensorMode;
                return [t, r, gainC, restoreGainC] {
                    // teloma writes A's gain back into a zero realGainC.
                    if (restoreGainC) {
                        // With gain 4.0 and gain C 0.0, the first call would leave 4.0 in the
                        // field, and the second would then see a gain C that was given. The reset
                        // stays outside the measured lambda.
                        r->calcRequest.realGainC = gainC;
                    }
                    measure([&] { return t->calculateExposure(&r->calcResult, &r->calcRequest); });
                };
            });
}

void addSensitivity(CaseAdder& adder) {
    // The ladder's bottom rung is answered after the range check and one comparison; its top,
    // like every rung above the first, after five halvings of the 32 rungs above the first.
    for (auto [label, value] : {std::pair{"ladder bottom", 9.0f}, {"ladder top", 17000.0f}}) {
        // The capture is written value = value because a structured binding cannot be captured by
        // plain name before C++20.
        adder.add(adder.table()->getSensitivity, "GetSensitivity", label,
                  [value = value](const Table* t, RecordsPtr r) {
                      return [t, r, value] {
                          measure([&] { return t->getSensitivity(value, &r->sensitivity); });
                      };
                  });
    }
}

void addWhiteBalance(CaseAdder& adder, const char* label, uint8_t varnikMode) {
    adder.add(
            adder.table()->fillAutoWhiteBalanceSettings, "FillAutoWhiteBalanceSettings", label,
            [](const Table* t, RecordsPtr r) {
                return [t, r] {
                    measure([&] {
                        return t->fillAutoWhiteBalanceSettings(&r->list, 1.8f, 1.0f, 2.2f);
                    });
                    clobberMemory();
                };
            },
            varnikMode);
}

void addVarnik(BenchSuite& suite) {
    CaseAdder adder(suite, "varnik");
    // An unloaded plug-in ends here with no cases and no notes; the loader has already printed the
    // error.
    if (adder.table() == nullptr) {
        return;
    }
    addCalculateExposure(adder, "one exposure", 3.3f, 0.0f, 0, 0.0f);
    addCalculateExposure(adder, "three exposures", 4.0f, 2.0f, 75, 8.0f);
    for (auto [label, hdr] :
         {std::pair{"normal list, 10 pre, 10 post", 0u}, {"3HDR list, 10 pre, 10 post", 1u}}) {
        adder.add(
                adder.table()->fillExposureSettings, "FillExposureSettings", label,
                [hdr = hdr](const Table* t, RecordsPtr r) {
                    // One flag drives the request and the plug-in's mode together: 1 sets both HDR
                    // fields and has prepare select mode 2, while 0 clears them and selects mode
                    // 0.
                    r->settings.hdrEnabled = hdr;
                    r->settings.hdrExposureMode = hdr;
                    return [t, r] {
                        measure([&] { return t->fillExposureSettings(&r->list, &r->settings); });
                        clobberMemory();
                    };
                },
                hdr != 0 ? 2 : 0);
    }
    addWhiteBalance(adder, "mode 0", 0);
    addWhiteBalance(adder, "3HDR", 2);
    // The level's three pieces (flat, near, far) and the ratio's segments.
    struct ToneRow {
        const char* label;
        // In ten-thousandths: 15000 is a ratio of 1.5.
        int32_t ratio;
        // In tenths, signed: -5 is a level of -0.5.
        int32_t level;
    };
    static const ToneRow kToneRows[] = {
            {"level +1.0, ratio 1.1", 11000, 10},  {"level -0.5, ratio 1.5", 15000, -5},
            {"level -2.0, ratio 3.0", 30000, -20}, {"level -4.0, ratio 6.0", 60000, -40},
            {"level 0, ratio 10", 100000, 0},
    };
    for (const ToneRow& row : kToneRows) {
        adder.add(adder.table()->fillTcRatioSettings, "FillTcRatioSettings", row.label,
                  [row](const Table* t, RecordsPtr r) {
                      r->tone.tcRatio = row.ratio;
                      r->tone.tcLevel = row.level;
                      return [t, r] {
                          measure([&] { return t->fillTcRatioSettings(&r->list, &r->tone); });
                          clobberMemory();
                      };
                  });
    }
    // A switch that changes the mode each call (0 and 3HDR in turn), and a repeated request.
    adder.add(adder.table()->modeSwitchingSettings, "ModeSwitchingSettings", "switch 0 <-> 3HDR",
              [](const Table* t, RecordsPtr r) {
                  return [t, r] {
                      // 2 becomes 0 and any other value becomes 2, so consecutive requests differ.
                      // The two directions may cost different amounts, so an even number of calls
                      // weighs them equally in the average.
                      r->mode.requestedSensorMode = r->mode.requestedSensorMode == 2 ? 0 : 2;
                      measure([&] { return t->modeSwitchingSettings(&r->list, &r->mode); });
                      clobberMemory();
                  };
              });
    adder.add(adder.table()->modeSwitchingSettings, "ModeSwitchingSettings", "same mode",
              [](const Table* t, RecordsPtr r) {
                  // Prepare has already put the plug-in in mode 0, so even the first call repeats
                  // the current mode.
                  r->mode.requestedSensorMode = 0;
                  return [t, r] {
                      measure([&] { return t->modeSwitchingSettings(&r->list, &r->mode); });
                  };
              });
    addSensitivity(adder);
}

void addTeloma(BenchSuite& suite) {
    CaseAdder adder(suite, "teloma");
    if (adder.table() == nullptr) {
        return;
    }
    addCalculateExposure(adder, "C as A", 4.0f, 0.0f, 0, 0.0f, 0, true);
    // This and the next case share gain 40 and differ only in sensor mode index, 0 against 3,
    // which decides the ceiling that the gain exceeds.
    addCalculateExposure(adder, "split above the low ceiling", 40.0f, 0.0f, 0, 0.0f, 0, true);
    addCalculateExposure(adder, "split above the high ceiling", 40.0f, 0.0f, 0, 0.0f, 3, true);
    // Gain C is nonzero in these two, so there is no zero to restore between calls.
    addCalculateExposure(adder, "C's analog gain larger", 2.0f, 0.0f, 0, 8.0f, 1);
    addCalculateExposure(adder, "C's analog gain smaller", 8.0f, 0.0f, 0, 2.0f, 1);
    // The list's four line-count paths; each call restores the words teloma rewrites.
    struct ListRow {
        const char* label;
        uint32_t lineCount;
        int32_t snap;
        uint32_t frameLengthMode;
        int32_t requestedFrameLength;
        uint32_t hdrEnabled;
    };
    static const ListRow kListRows[] = {
            {"no shift, single exposure", 1200, 0, 0, 0, 0},
            {"snapped line counts", 1210, 1200, 0, 0, 1},
            {"automatic shift", 200000, 0, 0, 0, 1},
            {"host's frame length, shifted", 100000, 0, 10, 140000, 1},
    };
    for (const ListRow& row : kListRows) {
        adder.add(adder.table()->fillExposureSettings, "FillExposureSettings", row.label,
                  [row](const Table* t, RecordsPtr r) {
                      r->settings.snapLineCount = row.snap;
                      // A quarter of the main snap value, so 1200 gives 300; rows without a snap
                      // keep 0 in both.
                      r->settings.snapLineCountC = row.snap / 4;
                      r->settings.frameLengthMode = row.frameLengthMode;
                      r->settings.requestedFrameLengthLines = row.requestedFrameLength;
                      r->settings.hdrEnabled = row.hdrEnabled;
                      // Copied after the row's fields are set and before any call, so it holds the
                      // untouched frame values for the closure to put back.
                      const ExposureSettingsRequest pristine = r->settings;
                      return [t, r, row, pristine] {
                          // Taken from the row, since setup never stores it in the settings.
                          // Without these four resets, a second call would start from the first
                          // one's output, and the 200000-line case might no longer need its shift.
                          // They run before measure, outside the measured call.
                          r->settings.lineCount = row.lineCount;
                          r->settings.lineCountC = pristine.lineCountC;
                          r->settings.frameLengthLines = pristine.frameLengthLines;
                          r->settings.gainCodeC = pristine.gainCodeC;
                          measure([&] { return t->fillExposureSettings(&r->list, &r->settings); });
                          clobberMemory();
                      };
                  });
    }
    addWhiteBalance(adder, "gains 1.8, 1.0, 2.2", 0);
    addSensitivity(adder);
}

void addBrisca(BenchSuite& suite) {
    CaseAdder adder(suite, "brisca");
    if (adder.table() == nullptr) {
        return;
    }
    addCalculateExposure(adder, "analog and digital", 3.3f, 0.0f, 0, 0.0f);
    // Same request as the case above except for the gain, 300 instead of 3.3.
    addCalculateExposure(adder, "beyond both stages", 300.0f, 0.0f, 0, 0.0f);
    adder.add(adder.table()->fillExposureSettings, "FillExposureSettings", "14 writes",
              [](const Table* t, RecordsPtr r) {
                  return [t, r] {
                      measure([&] { return t->fillExposureSettings(&r->list, &r->settings); });
                      clobberMemory();
                  };
              });
    addSensitivity(adder);
}

}  // namespace

// Cases are appended in the order of these calls, and reports follow that order. A sensor that
// fails to load does not stop the ones after it.
void addFrameCases(BenchSuite& suite) {
    // The harness alone: the floor under every time below.
    BenchCase empty;
    empty.name = "harness/empty call";
    // Does nothing, but must be set because runners call prepare without testing it.
    empty.prepare = [] {};
    empty.call = [] { clobberMemory(); };
    // Keeps this case out of the instruction run, which skips such cases; it calls no table
    // function to count.
    empty.timedOnly = true;
    suite.cases.push_back(std::move(empty));
    addVarnik(suite);
    addTeloma(suite);
    addBrisca(suite);
}

}  // namespace quorlen::bench
