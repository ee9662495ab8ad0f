// SPDX-License-Identifier: Apache-2.0
// The sweep's calls and their digests, as the runner makes them pattern by pattern.
#include "runner/sweep_digest.h"

#include "runner/protocol.h"
#include "runner/wire_records.h"

namespace sensorhost::wire {

// Runs one sweep call at a time and folds its answer into two digests that the caller owns and
// that accumulate from call to call. Both take the same words in the same order, so digests that
// started alike stay equal until an exposure answer holds a NaN. The white balance path uses the
// length found by the backward scan here both to digest the list and to refill it.
uint32_t listBytesToSend(const uint8_t* list, uint8_t fill) {
    uint32_t entries = kListEntries;
    while (entries > 0) {
        const uint8_t* e = list + 4 + (entries - 1) * kRegisterSettingBytes;
        const uint32_t fillWord = 0x01010101u * fill;
        bool allFill = true;
        for (uint32_t k = 0; k < kRegisterSettingBytes && allFill; k += 4) {
            uint32_t word;
            std::memcpy(&word, e + k, sizeof(word));
            allFill = word == fillWord;
        }
        if (!allFill) {
            break;
        }
        --entries;
    }
    // The four bytes ahead of the entries count even when every entry is fill. If entry 2 is the
    // last that differs, entries stops at 3.
    return 4 + entries * kRegisterSettingBytes;
}

void digestExposureCall(CalculateExposureFn calc, float value, SweepDigest& exact,
                        SweepDigest& plain) {
    ExposureCalcResult result;
    // Bytes the call leaves unwritten are digested too, so they need a fixed value or equal
    // answers could digest differently.
    std::memset(&result, kSweepFill, sizeof(result));
    ExposureCalcRequest request{};
    request.realGain = value;
    request.lineCount = kSweepLines;
    const int returned = calc(&result, &request);
    exact.mix(&returned, sizeof(returned));
    plain.mix(&returned, sizeof(returned));
    exact.mix(&result, sizeof(result));
    exact.mix(&request, sizeof(request));
    // The float words of both records: result +0 .. +48 even words, request +0, +8, +16.
    uint32_t words[(kCalcResultBytes + kCalcRequestBytes) / 4];
    std::memcpy(words, &result, kCalcResultBytes);
    std::memcpy(words + kCalcResultBytes / 4, &request, kCalcRequestBytes);
    constexpr uint32_t kFloatWords[] = {0, 2, 4, 6, 8, 10, 12, 16, 18, 20};
    for (uint32_t i : kFloatWords) {
        // Infinity has a zero fraction and is kept. A NaN loses its sign as well as its payload:
        // 0xFFC00001 becomes 0x7FC00000.
        if ((words[i] & 0x7F800000u) == 0x7F800000u && (words[i] & 0x7FFFFFu) != 0) {
            words[i] = 0x7FC00000u;
        }
    }
    plain.mix(words, sizeof(words));
}

void digestSensitivityCall(GetSensitivityFn iso, float value, SensitivityContext& context,
                           SweepDigest& exact, SweepDigest& plain) {
    const int32_t returned = iso(value, &context);
    exact.mix(&returned, sizeof(returned));
    plain.mix(&returned, sizeof(returned));
}

void digestWhiteBalanceCall(FillAutoWhiteBalanceSettingsFn wb, float value,
                            RegisterSettingList& list, SweepDigest& exact, SweepDigest& plain) {
    // After the call only the entries up to the last one written need the fill again.
    const int returned = wb(&list, value, value, value);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&list);
    const uint32_t sent = listBytesToSend(bytes, kSweepFill);
    exact.mix(&returned, sizeof(returned));
    plain.mix(&returned, sizeof(returned));
    exact.mix(bytes, sent);
    plain.mix(bytes, sent);
    // Entries past sent already hold the fill, so this restores the whole list for the next call.
    std::memset(&list, kSweepFill, sent);
}

}  // namespace sensorhost::wire
