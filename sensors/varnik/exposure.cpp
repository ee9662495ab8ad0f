// SPDX-License-Identifier: Apache-2.0
// varnik's CalculateExposure: analog code in 1/32 steps, digital in 1/256, the rest to the ISP.
#include "plugin_abi.h"
#include "registers.h"
#include "saturating.h"

namespace varnik {
namespace {

struct GainCode {
    uint32_t code;
    float realGain;
};

// Both comparisons are ordered, so a NaN gain passes the clamp and ends as code 0.
GainCode analogStep(float gain) {
    float clamped = gain;
    if (gain < kAnalogGainMin) {
        clamped = kAnalogGainMin;
    } else if (gain > kAnalogGainMax) {
        clamped = kAnalogGainMax;
    }
    uint32_t code = quorlen::truncToU32(clamped * kAnalogCodePerUnit);
    if (code >= kAnalogCodeMax) {
        code = kAnalogCodeMax;
    }
    const float real = static_cast<float>(code) / kAnalogCodePerUnit;
    return {code, real};
}

// The digital gain has no floor: a rest below 1.0 gives a digital gain below 1.0.
GainCode digitalStep(float gain, float analogRealGain) {
    float rest = gain / analogRealGain;
    if (rest > kDigitalGainMax) {
        rest = kDigitalGainMax;
    }
    const uint32_t code = quorlen::truncToU32(rest * kDigitalCodePerUnit);
    const float real = static_cast<float>(code) / kDigitalCodePerUnit;
    return {code, real};
}

}  // namespace
}  // namespace varnik

int CalculateExposure(ExposureCalcResult* result, ExposureCalcRequest* request) {
    if (result == nullptr || request == nullptr) {
        return 0;
    }
    using namespace varnik;
    // A NaN realGainB counts as non-zero, -0.0 as zero.
    const bool threeExposures = request->realGainB != 0.0f && request->lineCountB != 0;
    if (!threeExposures) {
        const float gain = request->realGain;
        const GainCode analog = analogStep(gain);
        const GainCode digital = digitalStep(gain, analog.realGain);
        const float realised = analog.realGain * digital.realGain;
        result->analogRealGain = analog.realGain;
        result->analogGainCode = analog.code;
        result->digitalRealGain = digital.realGain;
        result->digitalGainCode = digital.code;
        result->ispDigitalGain = gain / realised;
        result->lineCount = request->lineCount;
        return 1;
    }

    // 3HDR: exposure C sets the analog gain that all three exposures share; no residual.
    const GainCode analog = analogStep(request->realGainC);
    const GainCode digitalA = digitalStep(request->realGain, analog.realGain);
    const GainCode digitalB = digitalStep(request->realGainB, analog.realGain);
    const GainCode digitalC = digitalStep(request->realGainC, analog.realGain);
    result->analogRealGain = analog.realGain;
    result->analogRealGainC = analog.realGain;
    result->analogRealGainB = analog.realGain;
    result->analogGainCode = analog.code;
    result->gainCodeC = analog.code;
    result->analogGainCodeB = analog.code;
    result->digitalGainCode = digitalA.code;
    result->digitalRealGain = digitalA.realGain;
    result->digitalGainCodeC = digitalC.code;
    result->digitalRealGainC = digitalC.realGain;
    result->digitalGainCodeB = digitalB.code;
    result->digitalRealGainB = digitalB.realGain;
    result->ispDigitalGain = 1.0f;
    result->lineCount = request->lineCount;
    result->lineCountC = request->lineCountC;
    result->lineCountB = request->lineCountB;
    return 1;
}
