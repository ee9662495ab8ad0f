// SPDX-License-Identifier: Apache-2.0
// Fuzzes brisca's exposure calculation and register list with random records and null pointers.
#include "list_checks.h"

namespace {

using namespace quorlen::fuzz;

// Passed to checkSettingsList as the first post-setting position, with no pre- or post-settings,
// so the list count must be exactly this.
constexpr uint32_t kExposureWrites = 14;

void calculateExposure(InputBytes& in, const NullFlags& nulls) {
    CalcCall call;
    call.run(in, nulls);
    const ExposureCalcRequest& request = call.request;
    const ExposureCalcResult& result = call.result;
    const ExposureCalcRequest& requestBefore = call.requestBefore;
    const ExposureCalcResult& resultBefore = call.resultBefore;
    if (!call.answeredForRecords(nulls)) {
        return;
    }
    FUZZ_CHECK(same(request, requestBefore));
    FUZZ_CHECK(result.analogGainCode <= 240);
    // Each code step adds 1/16, so the top code 240 gives 1 + 240 x 0.0625 = 16.0. Comparing bits
    // requires the exact float.
    FUZZ_CHECK(bitsOf(result.analogRealGain) ==
               bitsOf(static_cast<float>(1.0 + result.analogGainCode * 0.0625)));
    FUZZ_CHECK(result.digitalGainCode <= 0x1FFF);
    // The low nine bits are the fraction in 1/512 steps, the bits above them the integer part:
    // 0x300 decodes to 1 + 256/512 = 1.5.
    const float decoded = static_cast<float>(result.digitalGainCode >> 9) +
                          static_cast<float>(result.digitalGainCode & 0x1FF) / 512.0f;
    FUZZ_CHECK(bitsOf(result.digitalRealGain) == bitsOf(decoded));
    FUZZ_CHECK(result.ispDigitalGain >= 1.0f);  // never below unity, never NaN
    FUZZ_CHECK(result.lineCount == request.lineCount);
    // Only +0 to +12, +48 and +52 are brisca's.
    ExposureCalcResult rest = withoutExposureA(result, resultBefore);
    FUZZ_CHECK(same(rest, resultBefore));
}

void fillExposureSettings(InputBytes& in, const NullFlags& nulls) {
    // Static storage outlives the call, but load rewrites the records and their copies, so no
    // input sees the previous one's data.
    static SettingsCall call;
    call.load(in, nulls);
    int answer = 0;
    // A null register map must also be refused, although brisca takes no settings from it.
    if (!runSettingsCall(call, nulls, answer)) {
        return;
    }
    FUZZ_CHECK(answer == 1);
    FUZZ_CHECK(same(call.map, call.mapBefore));
    // The map's settings are not brisca's: fourteen writes whatever its counts say.
    checkSettingsList(call, 0, kExposureWrites, 0);
    for (uint32_t i = 0; i < kExposureWrites; ++i) {
        checkGenerated(call.list.entries[i], 1);
    }
    // Counts below 4 are raised and written back to the request, the one field the call may
    // change.
    const uint32_t before = call.requestBefore.lineCount;
    FUZZ_CHECK(call.request.lineCount == (before < 4 ? 4 : before));
    ExposureSettingsRequest rest = call.request;
    rest.lineCount = before;
    FUZZ_CHECK(same(rest, call.requestBefore));
    // Read after the call, so a host count of 2 is expected as 4, in bytes 0x00 and 0x04. Only the
    // low 16 bits reach the list.
    const uint32_t lines = call.request.lineCount;
    const uint32_t digital = call.request.digitalGainCode;
    FUZZ_CHECK(call.list.entries[2].registerData == ((lines >> 8) & 0xFF));
    FUZZ_CHECK(call.list.entries[3].registerData == (lines & 0xFF));
    FUZZ_CHECK(call.list.entries[4].registerData == 0);
    // Four address pairs from 0x0214 to 0x021B repeat the same digital gain. The high byte keeps
    // five bits, so a request code of 0x2345 is written as 0x03 and 0x45.
    for (uint32_t pair = 0; pair < 4; ++pair) {
        const RegisterSetting& high = call.list.entries[6 + 2 * pair];
        const RegisterSetting& low = call.list.entries[7 + 2 * pair];
        FUZZ_CHECK(high.registerAddr == 0x0214 + 2 * pair &&
                   low.registerAddr == high.registerAddr + 1);
        FUZZ_CHECK(high.registerData == ((digital >> 8) & 0x1F) &&
                   low.registerData == (digital & 0xFF));
    }
}

}  // namespace

// Byte one selects the check, byte two the null pointers, and the rest fills the records. An empty
// input reads as zeros and so runs calculateExposure.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InputBytes in(data, size);
    const uint8_t selector = in.byte();
    const NullFlags nulls = NullFlags::from(in.byte());
    switch (selector % 3) {
        case 0:
            calculateExposure(in, nulls);
            break;
        case 1:
            fillExposureSettings(in, nulls);
            break;
        default:
            checkSensitivity(pluginTable().getSensitivity, in);
            break;
    }
    return 0;
}
