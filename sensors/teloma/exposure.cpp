// SPDX-License-Identifier: Apache-2.0
// teloma's CalculateExposure: one analog gain shared by exposures A and C, a digital gain each.
#include "plugin_abi.h"
#include "registers.h"
#include "saturating.h"

namespace teloma {
namespace {

constexpr float kUnityGain = 1.0f;
constexpr uint32_t kLowCapModeMask = 0xC1;  // bits 0, 6, 7 over modes 0..7
constexpr uint32_t kLowCapModeLast = 7;
constexpr float kAnalogGainPerCode = 0.03125f;
constexpr float kDigitalGainPerCode = 0.00390625f;

float analogCap(uint32_t sensorModeIndex) {
    const bool lowCap =
            sensorModeIndex <= kLowCapModeLast && ((kLowCapModeMask >> sensorModeIndex) & 1u) != 0;
    return lowCap ? kAnalogCapLow : kAnalogCapHigh;
}

// The larger of a value and unity; a NaN gives unity, so the split always works on a real gain.
float atLeastUnity(float value) {
    return value >= kUnityGain ? value : kUnityGain;
}

struct GainSplit {
    float analog;
    float digital;
};

GainSplit splitGain(float gain, float cap) {
    if (gain > cap) {
        return {cap, gain / cap};
    }
    return {gain, kUnityGain};
}

// The truncated analog code loses a fraction of the shared gain a; the digital code takes it
// back. The product a x raw is a single-precision step; scaling and division are double.
uint32_t compensatedDigitalCode(float analog, uint32_t analogCode, float digital) {
    const uint32_t raw = quorlen::truncToU32(static_cast<double>(digital) * kDigitalCodePerUnit);
    const float product = analog * static_cast<float>(raw);
    const uint32_t code = quorlen::truncToU32(static_cast<double>(product) * kAnalogCodePerUnit /
                                              static_cast<double>(analogCode));
    return code > kDigitalCodeMax ? kDigitalCodeMax : code;
}

}  // namespace
}  // namespace teloma

int CalculateExposure(ExposureCalcResult* result, ExposureCalcRequest* request) {
    if (result == nullptr || request == nullptr) {
        return 0;
    }
    using namespace teloma;
    const float realGain = request->realGain;
    // 0.0 of either sign means "C as A"; the host sees the gain C was given.
    float realGainC = request->realGainC;
    if (realGainC == 0.0f) {
        request->realGainC = realGain;
        realGainC = realGain;
    }
    const float cap = analogCap(request->sensorModeIndex);
    GainSplit a = splitGain(atLeastUnity(realGain), cap);
    GainSplit c = splitGain(atLeastUnity(realGainC), cap);

    // One analog gain for both exposures: the smaller wins, the other moves its excess into its
    // digital gain (the ratio first, then the product).
    if (c.analog > a.analog) {
        const float ratio = c.analog / a.analog;
        c.digital = c.digital * ratio;
        c.analog = a.analog;
    } else if (c.analog < a.analog) {
        const float ratio = a.analog / c.analog;
        a.digital = a.digital * ratio;
        a.analog = c.analog;
    }
    const float analog = a.analog;

    // analog >= 1.0, so the code is at least 32 and never divides by zero.
    const uint32_t analogCode =
            quorlen::truncToU32(static_cast<double>(analog) * kAnalogCodePerUnit);
    const uint32_t digitalCode = compensatedDigitalCode(analog, analogCode, a.digital);
    const uint32_t digitalCodeC = compensatedDigitalCode(analog, analogCode, c.digital);

    const float analogRealGain = static_cast<float>(analogCode) * kAnalogGainPerCode;
    const float digitalRealGain = static_cast<float>(digitalCode) * kDigitalGainPerCode;
    const float realised = digitalRealGain * analogRealGain;
    // The residual is taken from the gain as asked, not the floored one.
    const float residual = realGain / realised;

    result->analogRealGain = analogRealGain;
    result->analogGainCode = analogCode;
    result->digitalRealGain = digitalRealGain;
    result->digitalGainCode = digitalCode;
    result->gainCodeC = digitalCodeC;
    result->ispDigitalGain = atLeastUnity(residual);
    result->lineCount = request->lineCount;
    result->lineCountC = request->lineCountC;
    return 1;
}
