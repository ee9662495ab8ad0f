// SPDX-License-Identifier: Apache-2.0
// Shared pieces of the list and exposure fuzz targets: input decoding and the invariants.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "plugin_abi.h"
#include "record_bits.h"

// An invariant that must hold for every input; a broken one is a finding, reported and kept.
#define FUZZ_CHECK(condition)                                                            \
    do {                                                                                 \
        if (!(condition)) {                                                              \
            std::fprintf(stderr, "invariant broken: %s (%s:%d)\n", #condition, __FILE__, \
                         __LINE__);                                                      \
            std::abort();                                                                \
        }                                                                                \
    } while (0)

namespace quorlen::fuzz {

using test::bitsOf;
using test::clampedCount;
using test::fillMarker;
using test::kMarkerByte;

// Reads the fuzzer's bytes in order; past the end every byte reads as 0.
class InputBytes {
  public:
    InputBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    // Fills a record from the input: as many bytes as are left, the rest zero.
    void fill(void* record, size_t bytes) {
        const size_t available = pos_ < size_ ? size_ - pos_ : 0;
        const size_t taken = available < bytes ? available : bytes;
        std::memcpy(record, data_ + pos_, taken);
        std::memset(static_cast<uint8_t*>(record) + taken, 0, bytes - taken);
        pos_ += taken;
    }
    template <typename T>
    void fill(T& record) {
        fill(static_cast<void*>(&record), sizeof(T));
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

template <typename T>
bool same(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Flags byte: which pointers the call gets as null.
struct NullFlags {
    bool first;
    bool second;
    bool registerMap;
    static NullFlags from(uint8_t flags) {
        // Mostly valid pointers: a null in one call in eight per pointer.
        return {(flags & 0x07) == 0x07, (flags & 0x38) == 0x38, (flags & 0xC0) == 0xC0};
    }
};

// The table a plug-in compiled into this target fills, from a marker-filled table.
inline const SensorLibraryApiTable& pluginTable() {
    static SensorLibraryApiTable table = [] {
        SensorLibraryApiTable t;
        std::memset(static_cast<void*>(&t), 0xA5, sizeof(t));
        GetSensorLibraryAPIs(&t);
        return t;
    }();
    return table;
}

template <typename Fn>
bool slotFilled(const Fn& slot) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&slot);
    for (size_t i = 0; i < sizeof(Fn); ++i) {
        if (bytes[i] != 0xA5) {
            return true;
        }
    }
    return false;
}

// The records of one FillExposureSettings call, filled from the input.
struct SettingsCall {
    SensorRegisterMap map;
    ExposureSettingsRequest request;
    RegisterSettingList list;
    SensorRegisterMap mapBefore;
    ExposureSettingsRequest requestBefore;
    RegisterSettingList listBefore;

    void load(InputBytes& in, const NullFlags& nulls) {
        in.fill(request);
        in.fill(map);
        // Counts mostly small, sometimes anything: the low byte of each count picks which.
        for (uint32_t* count : {&map.preSettingCount, &map.postSettingCount}) {
            if ((*count & 0x80) == 0) {
                *count &= 0x0F;
            }
        }
        request.registerMap = nulls.registerMap ? nullptr : &map;
        fillMarker(list);
        mapBefore = map;
        requestBefore = request;
        listBefore = list;
    }
};

// Nothing of the three records changed.
inline bool untouched(const SettingsCall& call) {
    return same(call.map, call.mapBefore) && same(call.request, call.requestBefore) &&
           same(call.list, call.listBefore);
}

// FillExposureSettings on the loaded records, with the pointers the flags leave. A call with a
// null pointer must answer 0 and touch nothing; true when the call had all of them.
inline bool runSettingsCall(SettingsCall& call, const NullFlags& nulls, int& answer) {
    answer = pluginTable().fillExposureSettings(nulls.first ? nullptr : &call.list,
                                                nulls.second ? nullptr : &call.request);
    if (nulls.first || nulls.second || nulls.registerMap) {
        FUZZ_CHECK(answer == 0 && untouched(call));
        return false;
    }
    return true;
}

// The records of one CalculateExposure call, filled from the input, and the call's answer.
struct CalcCall {
    ExposureCalcRequest request;
    ExposureCalcResult result;
    ExposureCalcRequest requestBefore;
    ExposureCalcResult resultBefore;
    int answer;

    void run(InputBytes& in, const NullFlags& nulls) {
        in.fill(request);
        in.fill(result);
        requestBefore = request;
        resultBefore = result;
        answer = pluginTable().calculateExposure(nulls.first ? nullptr : &result,
                                                 nulls.second ? nullptr : &request);
    }

    // The answer for the null flags: with a null pointer 0 and neither record touched, else 1.
    // True when both records were passed, so that the caller checks what was written.
    bool answeredForRecords(const NullFlags& nulls) const {
        if (nulls.first || nulls.second) {
            FUZZ_CHECK(answer == 0 && same(result, resultBefore) && same(request, requestBefore));
            return false;
        }
        FUZZ_CHECK(answer == 1);
        return true;
    }
};

// The result with exposure A's words (+0 to +12, +48 and +52) put back as they were before.
inline ExposureCalcResult withoutExposureA(const ExposureCalcResult& result,
                                           const ExposureCalcResult& before) {
    ExposureCalcResult rest = result;
    rest.analogRealGain = before.analogRealGain;
    rest.analogGainCode = before.analogGainCode;
    rest.digitalRealGain = before.digitalRealGain;
    rest.digitalGainCode = before.digitalGainCode;
    rest.ispDigitalGain = before.ispDigitalGain;
    rest.lineCount = before.lineCount;
    return rest;
}

// A marker-filled list for one call and a copy of it as it was.
struct MarkedList {
    RegisterSettingList list;
    RegisterSettingList before;

    void reset() {
        fillMarker(list);
        before = list;
    }
};

// Entries [0, pre) are the map's pre-settings with their auxWord; entries [postFirst, postFirst +
// post) its post-settings, whose auxWord stays the host's; reserved words are never written and
// nothing from the count on is touched.
inline void checkSettingsList(const SettingsCall& call, uint32_t pre, uint32_t postFirst,
                              uint32_t post) {
    const RegisterSettingList& list = call.list;
    FUZZ_CHECK(list.count == postFirst + post);
    for (uint32_t i = 0; i < kRegisterListCapacity; ++i) {
        const RegisterSetting& entry = list.entries[i];
        const RegisterSetting& was = call.listBefore.entries[i];
        FUZZ_CHECK(entry.reserved0 == was.reserved0 && entry.reserved1 == was.reserved1);
        if (i >= list.count) {
            FUZZ_CHECK(same(entry, was));
        }
    }
    for (uint32_t i = 0; i < pre; ++i) {
        const RegisterSetting& entry = list.entries[i];
        const RegisterSetting& setting = call.mapBefore.preSettings[i];
        FUZZ_CHECK(entry.registerAddr == setting.registerAddr &&
                   entry.addrSize == setting.addrSize && entry.dataSize == setting.dataSize &&
                   entry.auxWord == setting.auxWord && entry.registerData == setting.registerData);
    }
    for (uint32_t j = 0; j < post; ++j) {
        const RegisterSetting& entry = list.entries[postFirst + j];
        const RegisterSetting& setting = call.mapBefore.postSettings[j];
        FUZZ_CHECK(entry.registerAddr == setting.registerAddr &&
                   entry.addrSize == setting.addrSize && entry.dataSize == setting.dataSize &&
                   entry.registerData == setting.registerData &&
                   entry.auxWord == call.listBefore.entries[postFirst + j].auxWord);
    }
}

// A generated write: 16-bit address width, the given data width, auxWord 0; byte writes carry
// one byte.
inline void checkGenerated(const RegisterSetting& entry, uint32_t dataSize) {
    FUZZ_CHECK(entry.addrSize == 2 && entry.dataSize == dataSize && entry.auxWord == 0);
    if (dataSize == 1) {
        FUZZ_CHECK(entry.registerData <= 0xFF);
    }
}

// A list built from three gains or a request record: `count` entries, nothing past them, the
// reserved words kept.
inline void checkFixedList(const RegisterSettingList& list, const RegisterSettingList& before,
                           uint32_t count) {
    FUZZ_CHECK(list.count == count);
    for (uint32_t i = 0; i < kRegisterListCapacity; ++i) {
        const RegisterSetting& entry = list.entries[i];
        const RegisterSetting& was = before.entries[i];
        if (i >= count) {
            FUZZ_CHECK(same(entry, was));
        } else {
            FUZZ_CHECK(entry.reserved0 == was.reserved0 && entry.reserved1 == was.reserved1);
            checkGenerated(entry, 2);
        }
    }
}

// The white-balance code of a gain, by an independent route: gain x 256 is exact in double, and
// the code is its integer part, 0 for negative and NaN, saturating at 0xFFFFFFFF.
inline uint32_t whiteBalanceCodeOf(float gain) {
    const double scaled = static_cast<double>(gain) * 256.0;
    if (!(scaled >= 1.0)) {
        return 0;
    }
    if (scaled >= 4294967295.0) {
        return 0xFFFFFFFF;
    }
    return static_cast<uint32_t>(scaled);
}

// FillAutoWhiteBalanceSettings with three gains from the input on a fresh marked list. A null
// list must be refused untouched; true when the call had a list, which then holds three writes
// at 0x0D82, 0x0D84 and 0x0D86.
inline bool runWhiteBalanceCall(InputBytes& in, const NullFlags& nulls, float (&gains)[3],
                                MarkedList& marked) {
    in.fill(gains);
    marked.reset();
    RegisterSettingList& list = marked.list;
    const int answer = pluginTable().fillAutoWhiteBalanceSettings(nulls.first ? nullptr : &list,
                                                                  gains[0], gains[1], gains[2]);
    if (nulls.first) {
        FUZZ_CHECK(answer == 0 && same(list, marked.before));
        return false;
    }
    FUZZ_CHECK(answer == 1);
    checkFixedList(list, marked.before, 3);
    for (uint32_t i = 0; i < 3; ++i) {
        FUZZ_CHECK(list.entries[i].registerAddr == 0x0D82 + 2 * i);
    }
    return true;
}

// GetSensitivity: the override word decides; snapping yields 0 or a rung of the ISO series.
inline void checkSensitivity(GetSensitivityFn getSensitivity, InputBytes& in) {
    float sensitivity;
    in.fill(sensitivity);
    SensitivityContext context;
    in.fill(context);
    const bool nullContext = (in.byte() & 0x07) == 0x07;
    const SensitivityContext before = context;
    const int32_t iso = getSensitivity(sensitivity, nullContext ? nullptr : &context);
    FUZZ_CHECK(same(context, before));
    const int32_t isoOverride = nullContext ? -1 : context.isoOverride;
    if (isoOverride == -2) {
        if (sensitivity != sensitivity) {
            FUZZ_CHECK(iso == 0);
        } else if (sensitivity >= 2147483648.0f) {
            FUZZ_CHECK(iso == INT32_MAX);
        } else if (sensitivity <= -2147483648.0f) {
            FUZZ_CHECK(iso == INT32_MIN);
        } else {
            FUZZ_CHECK(iso == static_cast<int32_t>(sensitivity));
        }
        return;
    }
    if (isoOverride != -1) {
        FUZZ_CHECK(iso == isoOverride);
        return;
    }
    static const int32_t kSeries[] = {0,    10,   12,   16,   20,    25,    32,   40,   50,
                                      64,   80,   100,  125,  160,   200,   250,  320,  400,
                                      500,  640,  800,  1000, 1250,  1600,  2000, 2500, 3200,
                                      4000, 5000, 6400, 8000, 10000, 12500, 16000};
    bool inSeries = false;
    for (int32_t value : kSeries) {
        inSeries = inSeries || iso == value;
    }
    FUZZ_CHECK(inSeries);
    // Off the ladder: below its first bound, from its end on, and NaN.
    if (!(sensitivity >= 8.9f) || sensitivity >= 17820.0f) {
        FUZZ_CHECK(iso == 0);
    } else {
        FUZZ_CHECK(iso != 0);
    }
}

}  // namespace quorlen::fuzz
