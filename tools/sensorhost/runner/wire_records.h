// SPDX-License-Identifier: Apache-2.0
// The host records in the device's layout and back. On 32-bit ARM the layouts are the same; on a
// 64-bit build a pointer takes eight bytes, so the words after it move, and only the records
// that carry pointers need more than a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "quorlen/sensor/function_records.h"
#include "quorlen/sensor/records.h"
#include "runner/protocol.h"

namespace sensorhost::wire {

// Records without pointers are the same bytes everywhere.
template <typename T, uint32_t Bytes>
struct PlainRecord {
    static_assert(sizeof(T) == Bytes, "record differs from the device layout");
    static void toWire(const T& native, uint8_t* out) { std::memcpy(out, &native, Bytes); }
    static void fromWire(const uint8_t* in, T& native) {
        std::memcpy(static_cast<void*>(&native), in, Bytes);
    }
};
using CalcRequestWire = PlainRecord<ExposureCalcRequest, kCalcRequestBytes>;
using CalcResultWire = PlainRecord<ExposureCalcResult, kCalcResultBytes>;
using RegisterMapWire = PlainRecord<SensorRegisterMap, kRegisterMapBytes>;
using ListWire = PlainRecord<RegisterSettingList, kListBytes>;
using SensitivityContextWire = PlainRecord<SensitivityContext, kSensitivityContextBytes>;
using ModeSwitchRequestWire = PlainRecord<ModeSwitchRequest, kModeSwitchRequestBytes>;
using TcRatioRequestWire = PlainRecord<TcRatioRequest, kTcRatioRequestBytes>;

// The word a pointer travels as: its low 32 bits, which the runner hands back unchanged when the
// plug-in left the pointer alone.
inline uint32_t pointerWord(const void* pointer) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

// A run of words that sits at one offset on the wire and at another in the native record.
struct Segment {
    uint32_t wireOffset;
    size_t nativeOffset;
    uint32_t bytes;
};

template <size_t N>
void segmentsToWire(const void* native, uint8_t* out, const Segment (&segments)[N]) {
    const auto* in = static_cast<const uint8_t*>(native);
    for (const Segment& s : segments) {
        std::memcpy(out + s.wireOffset, in + s.nativeOffset, s.bytes);
    }
}
template <size_t N>
void segmentsFromWire(const uint8_t* in, void* native, const Segment (&segments)[N]) {
    auto* out = static_cast<uint8_t*>(native);
    for (const Segment& s : segments) {
        std::memcpy(out + s.nativeOffset, in + s.wireOffset, s.bytes);
    }
}

// ExposureSettingsRequest: the map pointer, then 44 words.
struct SettingsRequestWire {
    static constexpr Segment kWords[] = {
            {4, offsetof(ExposureSettingsRequest, analogGainCode), kSettingsRequestBytes - 4}};
    static_assert(sizeof(ExposureSettingsRequest) -
                                  offsetof(ExposureSettingsRequest, analogGainCode) ==
                          kSettingsRequestBytes - 4,
                  "ExposureSettingsRequest words");
    // Every word but the pointer; the pointer goes as pointerWord.
    static void toWire(const ExposureSettingsRequest& native, uint8_t* out) {
        store32(out + kSettingsMapPointerOffset, pointerWord(native.registerMap));
        segmentsToWire(&native, out, kWords);
    }
    static void fromWire(const uint8_t* in, ExposureSettingsRequest& native) {
        segmentsFromWire(in, &native, kWords);
    }
};

// StatsParseResult: five pointers between runs of host bytes and fields.
struct StatsResultWire {
    static constexpr Segment kWords[] = {
            {12, offsetof(StatsParseResult, hostData12), 60},
            {76, offsetof(StatsParseResult, hostData76), 140},
            {220, offsetof(StatsParseResult, hostData220), 56},
    };
    static_assert(offsetof(StatsParseResult, secondaryBuffer) -
                                  offsetof(StatsParseResult, hostData12) >=
                          60,
                  "StatsParseResult words");
    static_assert(offsetof(StatsParseResult, thumbTable) - offsetof(StatsParseResult, hostData76) >=
                          140,
                  "StatsParseResult words");
    static_assert(sizeof(StatsParseResult) - offsetof(StatsParseResult, hostData220) >= 56,
                  "StatsParseResult words");
    static void pointers(StatsParseResult& r, uint8_t** out[kStatsBuffers]) {
        out[0] = &r.primaryBuffers[0];
        out[1] = &r.primaryBuffers[1];
        out[2] = &r.primaryBuffers[2];
        out[3] = &r.secondaryBuffer;
        out[4] = reinterpret_cast<uint8_t**>(&r.thumbTable);
    }
    static void toWire(const StatsParseResult& native, uint8_t* out) {
        const void* p[kStatsBuffers] = {native.primaryBuffers[0], native.primaryBuffers[1],
                                        native.primaryBuffers[2], native.secondaryBuffer,
                                        native.thumbTable};
        for (uint32_t i = 0; i < kStatsBuffers; ++i) {
            store32(out + kStatsPointerOffsets[i], pointerWord(p[i]));
        }
        segmentsToWire(&native, out, kWords);
    }
    static void fromWire(const uint8_t* in, StatsParseResult& native) {
        segmentsFromWire(in, &native, kWords);
    }
};

// A list as it comes back (u32 n, n bytes; the rest the fill) into a native list.
inline bool readListOut(Reader& r, RegisterSettingList& list, uint8_t fill) {
    const uint32_t bytes = r.u32();
    if (bytes < 4 || bytes > kListBytes || (bytes - 4) % kRegisterSettingBytes != 0) {
        r.fail();
        return false;
    }
    const uint8_t* data = r.take(bytes);
    if (data == nullptr) {
        return false;
    }
    uint8_t wireList[kListBytes];
    std::memset(wireList, fill, sizeof(wireList));
    std::memcpy(wireList, data, bytes);
    ListWire::fromWire(wireList, list);
    return true;
}

// FillExposureSettings' answer after its list: the request, then the map when it changed.
inline bool readSettingsOut(Reader& r, ExposureSettingsRequest& request, uint32_t& mapWord,
                            SensorRegisterMap* map) {
    const uint8_t* req = r.take(kSettingsRequestBytes);
    if (req == nullptr) {
        return false;
    }
    SettingsRequestWire::fromWire(req, request);
    mapWord = Reader::load32(req + kSettingsMapPointerOffset);
    const uint32_t changed = r.u32();
    if (changed > 1) {
        r.fail();
        return false;
    }
    if (changed == 1) {
        const uint8_t* m = r.take(kRegisterMapBytes);
        if (m == nullptr) {
            return false;
        }
        if (map != nullptr) {
            RegisterMapWire::fromWire(m, *map);
        }
    }
    return true;
}

}  // namespace sensorhost::wire
