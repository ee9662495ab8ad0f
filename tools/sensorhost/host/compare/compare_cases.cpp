// SPDX-License-Identifier: Apache-2.0
// The random cases of compare, one generator per table function.
#include "host/compare/compare_cases.h"

#include <cfloat>
#include <cmath>

#include "host/footer/footer_check.h"
#include "host/footer/footer_synth.h"
#include "host/io/json_values.h"

namespace sensorhost::comparison {

using wire::Function;

namespace {

// The floats that break conversions: NaNs with payloads, infinities, zeros, denormals, the
// extremes, values a hair either side of a code step, and anything at all.
float specialFloat(Rng& rng) {
    const auto bits = [](uint32_t b) { return floatFromBits(b); };
    switch (rng() % 12) {
        case 0:  // NaN, quiet or signalling, either sign, any payload
            // The payload is drawn from 1 to 0x7FFFFF, because a zero payload under a full
            // exponent would be an infinity and not a NaN.
            return bits((rng() & 0x80000000u) | 0x7F800000u | (1u + rng() % 0x7FFFFFu));
        case 1:
            return rng() % 2 ? INFINITY : -INFINITY;
        case 2:
            return rng() % 2 ? 0.0f : -0.0f;
        case 3:  // denormal
            // The exponent bits stay zero and the low 23 bits are at least 1, so this gives
            // neither a zero nor a normal number.
            return bits((rng() & 0x80000000u) | (1u + rng() % 0x7FFFFFu));
        case 4: {
            // 4294967296, 2147483648 and 65536 are the first whole numbers past the ranges of
            // uint32_t, int32_t and uint16_t, where a conversion to an integer stops fitting.
            const float extremes[] = {FLT_MIN,     FLT_MAX,       -FLT_MAX,      -FLT_MIN,
                                      FLT_EPSILON, 4294967296.0f, 2147483648.0f, 65536.0f};
            return extremes[rng() % 8];
        }
        case 5:
        case 6:
        case 7: {  // a code boundary: k / scale and its neighbours
            const float scales[] = {1, 2, 4, 8, 16, 32, 64, 100, 128, 256, 512, 1000, 1024, 4096};
            // The modulus has to match the 14 entries of scales; change both together.
            const float scale = scales[rng() % 14];
            const float value = static_cast<float>(rng() % 8192) / scale;
            const int side = static_cast<int>(rng() % 3);
            // With k = 37 and scale 16 the value is 2.3125: side 0 keeps it, side 1 takes the next
            // float above and side 2 the next below, so builds that round differently around a
            // step can give different codes.
            return side == 0 ? value : std::nextafter(value, side == 1 ? INFINITY : -INFINITY);
        }
        case 8:
            return std::uniform_real_distribution<float>(0.0f, 64.0f)(rng);
        case 9:
            // A uniform exponent spreads the draws evenly over magnitudes from about 0.0003 to
            // 22026; a uniform draw over that range would hardly ever be small.
            return std::exp(std::uniform_real_distribution<float>(-8.0f, 10.0f)(rng));
        case 10:
            return -std::uniform_real_distribution<float>(0.0f, 100.0f)(rng);
        default:
            return bits(static_cast<uint32_t>(rng()));
    }
}

// Integers weighted towards plausible sizes: a sixth of the draws are listed edges, a sixth lie
// below 16, a third below 5000, a sixth below 0x10000, and the last sixth is any 32-bit word.
uint32_t specialWord(Rng& rng) {
    switch (rng() % 6) {
        case 0: {
            const uint32_t edges[] = {0,  1,      2,       3,          4,           9,          10,
                                      11, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu};
            return edges[rng() % 13];
        }
        case 1:
            return static_cast<uint32_t>(rng() % 16);
        case 2:
        case 3:
            return static_cast<uint32_t>(rng() % 5000);
        case 4:
            return static_cast<uint32_t>(rng() % 0x10000);
        default:
            return static_cast<uint32_t>(rng());
    }
}

// Two draws in three are 0 to 10; the rest come from the list, whose last two entries claim far
// more settings than a map holds and are negative or huge depending on the signedness a reader
// uses.
uint32_t countWord(Rng& rng) {
    const uint32_t counts[] = {0, 1, 2, 5, 9, 10, 11, 50, 0x7FFFFFFF, 0xFFFFFFFFu};
    return rng() % 3 == 0 ? counts[rng() % 10] : static_cast<uint32_t>(rng() % 11);
}

void appendCalc(std::vector<uint8_t>& in, Rng& rng) {
    ExposureCalcResult result;
    // The result goes out already filled with the marker, so a word that only one side writes
    // shows up as a difference.
    markerFill(result);
    ExposureCalcRequest request{};
    request.realGain = specialFloat(rng);
    request.lineCount = specialWord(rng);
    if (rng() % 2) {  // the three-exposure path
        // When this branch is skipped, both B fields keep the zero from the request's initialiser.
        request.realGainB = specialFloat(rng);
        request.lineCountB = specialWord(rng);
    }
    request.realGainC = rng() % 3 == 0 ? 0.0f : specialFloat(rng);
    request.lineCountC = specialWord(rng);
    request.sensorModeIndex = rng() % 4 == 0 ? specialWord(rng) : static_cast<uint32_t>(rng() % 8);
    // Result and request are grown as one block, the result first and the request straight behind
    // it.
    uint8_t* o = wire::Writer(in).grow(wire::kCalcInBytes);
    wire::CalcResultWire::toWire(result, o);
    wire::CalcRequestWire::toWire(request, o + wire::kCalcResultBytes);
}

// Three draws in four give a 2-byte address size, and independently three in four a data size of 1
// or 2, so most settings are well formed while odd sizes still turn up.
void randomSetting(RegisterSetting& s, Rng& rng) {
    s.registerAddr = rng() % 2 ? static_cast<uint32_t>(rng() % 0x10000) : specialWord(rng);
    s.addrSize = rng() % 4 ? 2 : specialWord(rng);
    s.dataSize = rng() % 4 ? 1 + rng() % 2 : specialWord(rng);
    s.auxWord = specialWord(rng);
    s.registerData = specialWord(rng);
}

void appendSettings(std::vector<uint8_t>& in, Rng& rng) {
    ExposureSettingsRequest request;
    markerFill(request);
    SensorRegisterMap map;
    markerFill(map);
    map.preSettingCount = countWord(rng);
    map.postSettingCount = countWord(rng);
    // Every slot is filled whatever the two counts say, so a count that runs past the useful
    // entries still meets varied data.
    for (uint32_t i = 0; i < kRegisterMapSlots; ++i) {
        randomSetting(map.preSettings[i], rng);
        randomSetting(map.postSettings[i], rng);
    }
    map.frameLengthLinesAddr = static_cast<uint32_t>(rng() % 0x10000);
    map.coarseIntegrationTimeAddr = static_cast<uint32_t>(rng() % 0x10000);
    map.globalGainAddr = static_cast<uint32_t>(rng() % 0x10000);
    map.digitalGainAddr = static_cast<uint32_t>(rng() % 0x10000);
    // The pointer refers to a local, which means nothing in a runner's process; the map therefore
    // travels as a record of its own behind the request.
    request.registerMap = &map;
    request.analogGainCode = specialWord(rng);
    request.digitalGainCode = specialWord(rng);
    request.lineCount = specialWord(rng);
    request.frameLengthLines = specialWord(rng);
    request.gainCodeC = specialWord(rng);
    request.digitalGainCodeC = specialWord(rng);
    request.digitalGainCodeB = specialWord(rng);
    request.lineCountC = specialWord(rng);
    request.lineCountB = specialWord(rng);
    // The cast turns words from 0x80000000 up into negative numbers, for example 0xFFFFFFFF into
    // -1, so the signed fields see both signs.
    request.snapLineCount = static_cast<int32_t>(specialWord(rng));
    request.snapLineCountC = static_cast<int32_t>(specialWord(rng));
    request.requestedFrameLengthLines = static_cast<int32_t>(specialWord(rng));
    request.frameLengthMode = rng() % 3 == 0 ? 10 : specialWord(rng);
    request.hdrEnabled = rng() % 4 == 0 ? specialWord(rng) : static_cast<uint32_t>(rng() % 2);
    request.hdrExposureMode = rng() % 4 == 0 ? specialWord(rng) : static_cast<uint32_t>(rng() % 2);
    wire::Writer w(in);
    w.u32(kFill);
    wire::SettingsRequestWire::toWire(request, w.grow(wire::kSettingsRequestBytes));
    wire::RegisterMapWire::toWire(map, w.grow(wire::kRegisterMapBytes));
}

void appendWhiteBalance(std::vector<uint8_t>& in, Rng& rng) {
    wire::Writer w(in);
    w.u32(kFill);
    const float g = specialFloat(rng);
    // In a third of the cases all three gains share one bit pattern, which independent draws would
    // almost never produce.
    const bool same = rng() % 3 == 0;
    w.f32(g);
    w.f32(same ? g : specialFloat(rng));
    w.f32(same ? g : specialFloat(rng));
}

void appendSensitivity(std::vector<uint8_t>& in, Rng& rng) {
    SensitivityContext context;
    markerFill(context);
    const int32_t overrides[] = {-2, -1, 0, 100, 3200};
    // Three draws in four take a listed override, among them the -1 and -2 that the sweeps use;
    // the rest are any 32-bit value.
    context.isoOverride = rng() % 4 ? overrides[rng() % 5] : static_cast<int32_t>(rng());
    wire::Writer w(in);
    // Half of the inputs are quarter steps from 0 to 3199.75, all exact in a float.
    w.f32(rng() % 2 ? specialFloat(rng) : static_cast<float>(rng() % 12800) / 4.0f);
    wire::SensitivityContextWire::toWire(context, w.grow(wire::kSensitivityContextBytes));
}

void appendTcRatio(std::vector<uint8_t>& in, Rng& rng) {
    TcRatioRequest request;
    markerFill(request);
    const int32_t edges[] = {0, 1, -1, 10000, 9999, 10001, 15500, INT32_MIN, INT32_MAX, -5, 5};
    // The remainder is made signed before the subtraction, giving -10000 to 29999; one draw in
    // three takes an edge instead, such as 10000 and its two neighbours.
    request.tcRatio = rng() % 3 ? static_cast<int32_t>(rng() % 40000) - 10000 : edges[rng() % 11];
    request.tcLevel = rng() % 3 ? static_cast<int32_t>(rng() % 200) - 100 : edges[rng() % 11];
    request.tcParam0 = static_cast<uint16_t>(rng());
    request.tcParam1 = static_cast<uint16_t>(rng());
    request.tcParam2 = static_cast<uint16_t>(rng());
    wire::Writer w(in);
    w.u32(kFill);
    wire::TcRatioRequestWire::toWire(request, w.grow(wire::kTcRatioRequestBytes));
}

void appendModeSwitch(std::vector<uint8_t>& in, Rng& rng) {
    ModeSwitchRequest request;
    markerFill(request);
    request.requestedSensorMode =
            static_cast<uint8_t>(rng() % 4 ? rng() % 4 : static_cast<uint8_t>(rng()));
    wire::Writer w(in);
    w.u32(kFill);
    wire::ModeSwitchRequestWire::toWire(request, w.grow(wire::kModeSwitchRequestBytes));
}

void appendStatsParse(std::vector<uint8_t>& in, Rng& rng,
                      const std::vector<std::vector<uint8_t>>& pool) {
    // This is a copy, since the pool is shared by later cases and must keep its undamaged footers.
    // The pool must not be empty, or the modulus would divide by zero.
    std::vector<uint8_t> footer = pool[rng() % pool.size()];
    const size_t header = 0x300;
    // Up to seven bytes change from offset 0x300 on, with no check afterwards; a footer no longer
    // than that is left alone here.
    for (uint64_t k = rng() % 8; k > 0 && footer.size() > header; --k) {
        footer[header + rng() % (footer.size() - header)] = static_cast<uint8_t>(rng());
    }
    for (uint64_t k = rng() % 3; k > 0; --k) {
        const size_t at = rng() % std::min<size_t>(footer.size(), header);
        const uint8_t before = footer[at];
        footer[at] = static_cast<uint8_t>(rng());
        // A header change that fails the check is undone at once, so the next change starts from
        // the last header that was kept.
        if (!checkFooter(footer.data(), footer.size()).ok) {
            footer[at] = before;
        }
    }
    StatsParseResult result;
    markerFill(result);
    const int32_t types[] = {2, 15, 0, 1, 3, -1};
    wire::Writer w(in);
    w.s32(rng() % 3 ? 2 : types[rng() % 6]);
    w.s32(rng() % 3 ? 15 : types[rng() % 6]);
    w.u32(kFill);
    // setQuick changes only inputs that carry this flag, so the quick first pass of a batch
    // depends on it.
    w.u32(wire::kStatsDigest);
    for (uint32_t b = 0; b < wire::kStatsBuffers; ++b) {
        w.u32(0);
    }
    wire::StatsResultWire::toWire(result, w.grow(wire::kStatsResultBytes));
    // Footers differ in length, so the size precedes the bytes.
    w.u32(static_cast<uint32_t>(footer.size()));
    w.bytes(footer.data(), footer.size());
}

}  // namespace

// Depends on nothing but its arguments, so a task gets the same cases whichever runner pair takes
// it and in whatever order. All arithmetic wraps modulo 2^64.
uint64_t mixSeed(uint64_t seed, const std::string& text, uint64_t index) {
    uint64_t h = wire::fnv1a64(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    h ^= seed * 0x9E3779B97F4A7C15ull;
    h ^= index + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
    return h;
}

// Footers from the synthesiser with random sections, then bytes changed at random: data bytes
// anywhere, header bytes only while the footer still passes the bounds check.
std::vector<std::vector<uint8_t>> footerPool(Rng& rng) {
    const char* scenes[] = {"sunrise", "gradients", "flat"};
    std::vector<std::vector<uint8_t>> pool;
    for (uint32_t i = 0; i < kFooterPool; ++i) {
        // A section whose draw fails is left out of the object altogether, so the pool mixes
        // footers with and without each one.
        Json d = Json::object();
        d["frameNumber"] = rng() % 1000;
        if (rng() % 4) {
            d["primary"] = {{"blocks", rng() % 5},
                            {"descriptors", {rng() % 2 == 0, rng() % 4 != 0, rng() % 2 == 0}}};
        }
        if (rng() % 2) {
            d["secondary"] = {{"blocks", rng() % 4}, {"valid", rng() % 4 != 0}};
        }
        if (rng() % 4) {
            const uint32_t samples[] = {0, 1, 2, 64, 3071, 3072, 4000};
            d["thumb"] = {{"samples", samples[rng() % 7]},
                          {"params", {rng() % 128, rng() % 64, rng() % 16, rng() % 16}},
                          {"scene", scenes[rng() % 3]},
                          {"value", rng() % 4096}};
        }
        pool.push_back(synthesizeFooter(d, "compare footer"));
    }
    return pool;
}

// Appends to what the batch already holds, so repeated calls build its inputs back to back, as
// inputStarts expects. A function without a generator adds nothing.
void appendRandomCase(Function function, std::vector<uint8_t>& in, Rng& rng,
                      const std::vector<std::vector<uint8_t>>& pool) {
    switch (function) {
        case wire::kCalculateExposure:
            appendCalc(in, rng);
            break;
        case wire::kFillExposureSettings:
            appendSettings(in, rng);
            break;
        case wire::kFillAutoWhiteBalanceSettings:
            appendWhiteBalance(in, rng);
            break;
        case wire::kGetSensitivity:
            appendSensitivity(in, rng);
            break;
        case wire::kFillTcRatioSettings:
            appendTcRatio(in, rng);
            break;
        case wire::kModeSwitchingSettings:
            appendModeSwitch(in, rng);
            break;
        case wire::kStatsParse:
            appendStatsParse(in, rng, pool);
            break;
        default:
            break;
    }
}

}  // namespace sensorhost::comparison
