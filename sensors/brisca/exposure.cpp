// SPDX-License-Identifier: Apache-2.0
// brisca's CalculateExposure: analog gain in 1/16 steps, 13-bit digital in 1/512, rest to the ISP.
#include "plugin_abi.h"
#include "registers.h"
#include "saturating.h"

namespace brisca {
namespace {

constexpr float kIspGainMin = 1.0f;

// A gain and its code: the code's gain never exceeds the gain asked for, and converting that
// gain again gives the same code.
struct GainCode {
    uint32_t code;
    float realGain;
};

// The code is computed in double precision: its last unit depends on it. A NaN gain passes the
// clamp and ends as code 0 (1.0x).
GainCode analogStep(float gain) {
    double clamped = static_cast<double>(gain);
    if (gain < kAnalogGainMin) {
        clamped = kAnalogGainMin;
    } else if (gain > kAnalogGainMax) {
        clamped = kAnalogGainMax;
    }
    const uint32_t code = quorlen::truncToU32((clamped - 1.0) * kAnalogCodePerUnit);
    const double real = 1.0 + static_cast<double>(code) * kAnalogGainPerCode;
    return {code, static_cast<float>(real)};
}

// The quotient is single precision; its code double precision, integer and fraction apart. There
// is no floor: a gain below 1.0 gives a digital gain below 1.0.
GainCode digitalStep(float gain, float analogRealGain) {
    const float quotient = gain / analogRealGain;
    double rest = static_cast<double>(quotient);
    if (rest > kDigitalGainMax) {
        rest = kDigitalGainMax;
    }
    const uint32_t integer = quorlen::truncToU32(rest);
    const double fraction = rest - static_cast<double>(integer);
    uint32_t code = quorlen::truncToU32(static_cast<double>(integer) * kDigitalCodePerUnit +
                                        fraction * kDigitalCodePerUnit);
    if (code > kDigitalCodeMax) {
        code = kDigitalCodeMax;
    }
    const float integerPart =
            static_cast<float>((code >> kDigitalFractionBits) & kDigitalIntegerMask);
    const float fractionPart =
            static_cast<float>(code & kDigitalFractionMask) * kDigitalGainPerCode;
    return {code, integerPart + fractionPart};
}

// Code 0 (a gain below 1/512, zero, negative or NaN) would divide by zero: the ISP then gets
// unity rather than an infinity or a NaN.
float residualStep(float gain, float analogRealGain, const GainCode& digital) {
    if (digital.code == 0) {
        return kIspGainMin;
    }
    const float realised = digital.realGain * analogRealGain;
    const float residual = gain / realised;
    return residual < kIspGainMin ? kIspGainMin : residual;
}

}  // namespace
}  // namespace brisca

int CalculateExposure(ExposureCalcResult* result, ExposureCalcRequest* request) {
    if (result == nullptr || request == nullptr) {
        return 0;
    }
    using namespace brisca;
    const float gain = request->realGain;
    const GainCode analog = analogStep(gain);
    const GainCode digital = digitalStep(gain, analog.realGain);
    result->analogRealGain = analog.realGain;
    result->analogGainCode = analog.code;
    result->digitalRealGain = digital.realGain;
    result->digitalGainCode = digital.code;
    result->ispDigitalGain = residualStep(gain, analog.realGain, digital);
    result->lineCount = request->lineCount;
    return 1;
}
