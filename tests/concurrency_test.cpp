// SPDX-License-Identifier: Apache-2.0
// Every function of the three plug-ins called from several threads on their own records while
// another thread switches varnik's mode: the same results as alone, and (under host-tsan) no race.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "footer_builder.h"
#include "platform/properties.h"
#include "test_plugins.h"

namespace quorlen::test {
namespace {

// With four workers and three plug-ins the starting plug-ins are 0, 1, 2 and 0, so two workers
// begin on the same plug-in and call into it at once.
constexpr int kWorkers = 4;
constexpr int kRounds = 150;  // per worker, over every input below
// The switcher walks this array with i % 4, so that 4 has to follow the array's length.
constexpr uint8_t kSwitchModes[] = {0, 1, 2, 7};

// The values fall on both sides of the limits 1 and 10 in run(), so each branch there is taken.
// The count of five is also a factor in the worker's call total.
const float kGains[] = {0.5f, 1.0f, 3.3f, 40.0f, 300.0f};

// One worker's records and what a call left in them, compared whole.
struct Outputs {
    std::vector<uint8_t> bytes;
    template <typename T>
    void add(const T& record) {
        // The whole object is copied, padding and unwritten fields included, so two equal results
        // need records that started from the same bytes. This is why records are marker-filled
        // before each call.
        const auto* p = reinterpret_cast<const uint8_t*>(&record);
        bytes.insert(bytes.end(), p, p + sizeof(T));
    }
    // The int parameter converts the return value first, so each code adds sizeof(int) bytes
    // whatever type the table function returns.
    void addInt(int value) { add(value); }
    bool operator==(const Outputs& other) const { return bytes == other.bytes; }
};

// Fixed records for the exposure and list functions of one plug-in, and a run of every
// mode-independent function over every input.
class ModeIndependentCalls {
  public:
    // Only a reference is kept, so the plug-in that owns the table has to stay loaded for as long
    // as this object is used.
    explicit ModeIndependentCalls(const SensorLibraryApiTable& table) : table_(table) {}

    // All records are locals and the method is const, so threads can run it at the same time
    // without sharing anything but the table.
    Outputs run() const {
        Outputs out;
        for (float gain : kGains) {
            auto request = markerFilled<ExposureCalcRequest>();
            request.realGain = gain;
            request.lineCount = 1000;
            request.realGainB = gain / 2;
            // Gain 40 gives B 500 lines at gain 20, C a gain of 0 and mode index 1. Gain 0.5 gives
            // B no lines, C a gain of 2 and mode index 0.
            request.lineCountB = gain > 10.0f ? 500 : 0;  // varnik: both paths
            request.realGainC = gain > 1.0f ? 0.0f : 2.0f;
            request.sensorModeIndex = gain > 10.0f ? 1 : 0;
            auto result = markerFilled<ExposureCalcResult>();
            out.addInt(table_.calculateExposure(&result, &request));
            out.add(result);
            // The request is recorded as well, so a call that wrote to its input would show up as
            // a difference.
            out.add(request);

            auto map = markerFilled<SensorRegisterMap>();
            map.preSettingCount = 2;
            map.postSettingCount = 1;
            map.frameLengthLinesAddr = 0x0340;
            map.coarseIntegrationTimeAddr = 0x0202;
            map.globalGainAddr = 0x0204;
            map.digitalGainAddr = 0x0210;
            auto settings = markerFilled<ExposureSettingsRequest>();
            settings.registerMap = &map;
            // The codes just calculated go into the list, so a wrong exposure result also changes
            // the list bytes.
            settings.analogGainCode = result.analogGainCode;
            settings.digitalGainCode = result.digitalGainCode;
            // The line counts run from 500 at gain 0.5 to 300000 at gain 300, which no longer fits
            // 16 bits.
            settings.lineCount = static_cast<uint32_t>(gain * 1000);
            settings.frameLengthLines = 5000;
            settings.hdrEnabled = gain > 10.0f ? 1 : 0;
            settings.hdrExposureMode = 1;
            settings.frameLengthMode = 0;
            settings.snapLineCount = 0;
            settings.snapLineCountC = 0;
            settings.requestedFrameLengthLines = 0;
            auto list = markerFilled<RegisterSettingList>();
            out.addInt(table_.fillExposureSettings(&list, &settings));
            settings.registerMap = nullptr;  // an address differs between threads
            out.add(list);
            out.add(settings);

            auto context = markerFilled<SensitivityContext>();
            context.isoOverride = -1;
            // The values run from 50 to 30000. Only the returned number is compared, not the
            // context.
            out.addInt(table_.getSensitivity(gain * 100, &context));
        }
        return out;
    }

  private:
    const SensorLibraryApiTable& table_;
};

// varnik's mode-dependent calls: white balance, tone curve, footer parsing.
class ModeDependentCalls {
  public:
    // The footer is built once here and only read afterwards, which lets every worker parse the
    // same bytes.
    explicit ModeDependentCalls(const SensorLibraryApiTable& table)
        : table_(table),
          footer_(FooterBuilder()
                          .frameNumber(7)
                          .primary(0x400, {1, 1, 1}, 1, 0x100, 0x200)
                          .place(0x400, patternBytes(0x300, 3))
                          .secondary(0x800, 1, 1)
                          .place(0x800, patternBytes(0x100, 4))
                          .thumb(0xA00, 64, {0x100, 0x200, 0x300})
                          .place(0xA00, patternBytes(0x400, 5))
                          .bytes()) {}

    // The answer depends on the mode in force during the call, so the caller compares it with the
    // answers of all switched modes.
    Outputs whiteBalance() const {
        Outputs out;
        auto list = markerFilled<RegisterSettingList>();
        out.addInt(table_.fillAutoWhiteBalanceSettings(&list, 1.5f, 1.0f, 0.3515625f));
        out.add(list);
        return out;
    }
    Outputs toneCurve() const {
        Outputs out;
        auto request = markerFilled<TcRatioRequest>();
        request.tcRatio = 26943;
        request.tcLevel = -5;
        request.tcParam0 = 1;
        request.tcParam1 = 2;
        request.tcParam2 = 3;
        auto list = markerFilled<RegisterSettingList>();
        out.addInt(table_.fillTcRatioSettings(&list, &request));
        out.add(list);
        return out;
    }
    // There is no return code to record, so the comparison rests on the host's contents alone.
    Outputs statsParse() const {
        StatsHost host;
        table_.statsParse(footer_.data(), &host.result, 2, 15);
        Outputs out;
        out.bytes = host.contents();
        return out;
    }

  private:
    const SensorLibraryApiTable& table_;
    std::vector<uint8_t> footer_;
};

// A worker cannot know which mode its call ran in, so the answer of any visited mode is accepted.
// Output mixed from two modes fails unless it happens to equal one of them.
bool oneOf(const Outputs& actual, const std::vector<Outputs>& allowed) {
    for (const Outputs& o : allowed) {
        if (actual == o) {
            return true;
        }
    }
    return false;
}

TEST(Concurrency, CallsOnOwnRecordsWhileTheModeSwitches) {
    // The environment setting and the properties are cleared before the plug-ins load, so that
    // settings left from outside do not steer the parse.
    unsetenv(QUORLEN_PROPERTY_FILE_ENV);
    quorlen_properties_reset();
    LoadedPlugin varnik("varnik");
    LoadedPlugin teloma("teloma");
    LoadedPlugin brisca("brisca");
    ASSERT_TRUE(varnik.ok() && teloma.ok() && brisca.ok());
    const SensorLibraryApiTable* tables[] = {&varnik.table(), &teloma.table(), &brisca.table()};

    // Single-threaded answers: every mode-independent call, and each mode-dependent call in every
    // mode the switcher visits.
    std::vector<Outputs> expected;
    // The answers are pushed in table order, so expected[i] belongs to tables[i]; the workers use
    // one index for both.
    for (const SensorLibraryApiTable* table : tables) {
        expected.push_back(ModeIndependentCalls(*table).run());
    }
    auto telomaList = markerFilled<RegisterSettingList>();
    // All workers share this object. Its methods are const and write only to their own locals.
    ModeDependentCalls varnikCalls(varnik.table());
    std::vector<Outputs> whiteBalance, toneCurve, stats;
    for (uint8_t mode : kSwitchModes) {
        // The mode is set before the three calls, so entry i of each vector is the answer in
        // kSwitchModes[i].
        switchSensorMode(varnik.table(), mode);
        whiteBalance.push_back(varnikCalls.whiteBalance());
        toneCurve.push_back(varnikCalls.toneCurve());
        stats.push_back(varnikCalls.statsParse());
    }
    switchSensorMode(varnik.table(), 0);
    Outputs telomaWhiteBalance;
    // One answer is enough for teloma, because the switcher touches varnik's mode only.
    telomaWhiteBalance.addInt(
            teloma.table().fillAutoWhiteBalanceSettings(&telomaList, 1.5f, 1.0f, 0.3515625f));
    telomaWhiteBalance.add(telomaList);

    std::atomic<bool> done{false};
    std::atomic<int> switches{0};
    std::thread switcher([&] {
        for (size_t i = 0; !done.load(std::memory_order_acquire); ++i) {
            switchSensorMode(varnik.table(), kSwitchModes[i % 4]);
            switches.fetch_add(1, std::memory_order_relaxed);
        }
    });
    // Workers only count mismatches; the expectations are checked on the main thread after the
    // joins.
    std::atomic<int> mismatches{0};
    std::atomic<int> calls{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        // w is captured by value because the loop changes it. The rest is captured by reference
        // and outlives the threads, which are joined below.
        workers.emplace_back([&, w] {
            for (int round = 0; round < kRounds; ++round) {
                for (size_t p = 0; p < 3; ++p) {
                    // Start each worker on a different plug-in.
                    const size_t plugin = (p + w) % 3;
                    if (!(ModeIndependentCalls(*tables[plugin]).run() == expected[plugin])) {
                        mismatches.fetch_add(1);
                    }
                }
                auto list = markerFilled<RegisterSettingList>();
                Outputs wb;
                wb.addInt(
                        teloma.table().fillAutoWhiteBalanceSettings(&list, 1.5f, 1.0f, 0.3515625f));
                wb.add(list);
                // The && chain stops at the first difference, so one round adds at most one
                // mismatch here, even if several calls differ.
                const bool ok = wb == telomaWhiteBalance &&
                                oneOf(varnikCalls.whiteBalance(), whiteBalance) &&
                                oneOf(varnikCalls.toneCurve(), toneCurve) &&
                                oneOf(varnikCalls.statsParse(), stats);
                if (!ok) {
                    mismatches.fetch_add(1);
                }
                // Three plug-ins times five gains times three calls, plus the four calls above,
                // make 49 per round, or 29400 over 150 rounds and four workers.
                calls.fetch_add(3 * 5 * 3 + 4);
            }
        });
    }
    // The workers are joined before done is set, so the switcher keeps running until their last
    // call has returned.
    for (std::thread& worker : workers) {
        worker.join();
    }
    done.store(true, std::memory_order_release);
    switcher.join();

    EXPECT_EQ(mismatches.load(), 0);
    // Without at least one switch the run would say nothing about calls during a mode change.
    EXPECT_GT(switches.load(), 0);
    RecordProperty("calls", calls.load());
    RecordProperty("modeSwitches", switches.load());
    std::printf("%d calls on %d threads, %d mode switches\n", calls.load(), kWorkers,
                switches.load());
}

}  // namespace
}  // namespace quorlen::test
