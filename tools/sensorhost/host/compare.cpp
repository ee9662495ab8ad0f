// SPDX-License-Identifier: Apache-2.0
// The comparison of two builds: the work split into tasks (sweep ranges, chunks of random cases)
// that worker threads take in turn, each with a runner of its own per side; both runners work
// on a batch at the same time, and only calls whose answers differ in some byte are decoded.
#include "host/compare.h"

#include <fmt/format.h>

#include <cfloat>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "host/footer_check.h"
#include "host/footer_synth.h"
#include "host/host_error.h"
#include "host/record_fields.h"
#include "host/scenario.h"
#include "host/trace.h"
#include "runner/wire_records.h"

namespace sensorhost {

namespace {

using wire::Function;
using Rng = std::mt19937_64;

// Calls covered by one digest in the first pass of a sweep. A full task of 2^22 patterns makes
// 1024 blocks, so at 16 bytes each a runner answers with 16 KiB instead of the results themselves.
constexpr uint32_t kSweepBlockCalls = 4096;
// Patterns per sweep task. All 2^32 floats at stride 1 make 1024 tasks, enough pieces for the
// workers to share evenly.
constexpr uint32_t kSweepTaskPatterns = 1u << 22;
constexpr uint32_t kBatchCalls = 2048;
// Footer calls go in smaller batches because each input carries a whole footer.
constexpr uint32_t kFooterBatchCalls = 128;
// Each chunk of this size draws from a seed of its own, so changing it changes which cases a given
// seed produces.
constexpr uint64_t kRandomTaskCases = 1u << 14;
constexpr uint32_t kFooterPool = 48;
// 1/512 and 1024: the range of gains and sensitivities a host really asks for.
constexpr uint32_t kDenseFirst = 0x3B000000u;
constexpr uint32_t kDenseLast = 0x44800000u;
// A step in bit patterns, not in value. From kDenseFirst to kDenseLast it gives 0x09800000 / 8 + 1
// = 19922945 patterns, both ends included, which planTasks cuts into 5 tasks.
constexpr uint32_t kDenseStride = 8;
// Taken from the sweep's own constant, so that calls rebuilt in sweepInputs carry the same fill as
// the sweep.
constexpr uint8_t kFill = wire::kSweepFill;
constexpr uint8_t kModeHdr = 2;

// One piece of work for a worker. The sweep flag tells which half of the fields counts: path to
// count for a sweep, function to seed for random cases. Tasks are not changed once planTasks has
// made them.
struct Task {
    bool sweep = false;
    std::string sensor;  // the sensor's name or the library path, as the sessions take it
    std::string row;
    int mode = -1;  // varnik's sensor mode to set first; -1: none
    // sweep
    wire::SweepPath path = wire::kSweepExposure;
    int32_t parameter = 0;
    // The sweep counts in float bit patterns: call k takes the float whose bits are first + k *
    // stride.
    uint32_t first = 0;
    uint32_t stride = 1;
    uint32_t count = 0;
    // random cases
    Function function = wire::kCalculateExposure;
    uint64_t cases = 0;
    uint64_t seed = 0;
};

// Orders the report by sensor and then by row name, since run copies the map out in key order.
struct RowKey {
    std::string sensor;
    std::string row;
    bool operator<(const RowKey& o) const {
        return sensor != o.sensor ? sensor < o.sensor : row < o.row;
    }
};

// Derives a task's seed from the user's seed, the row's name and the chunk's index, so the cases
// do not depend on which worker takes the task or when. The arithmetic is unsigned and wraps by
// design.
uint64_t mixSeed(uint64_t seed, const std::string& text, uint64_t index) {
    uint64_t h = wire::fnv1a64(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    h ^= seed * 0x9E3779B97F4A7C15ull;
    h ^= index + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
    return h;
}

// The floats that break conversions: NaNs with payloads, infinities, zeros, denormals, the
// extremes, values a hair either side of a code step, and anything at all.
float specialFloat(Rng& rng) {
    const auto bits = [](uint32_t b) { return floatFromBits(b); };
    // Twelve equally likely arms, three of which lead to the code boundaries, so a quarter of the
    // values land there.
    switch (rng() % 12) {
        case 0:  // NaN, quiet or signalling, either sign, any payload
            // The payload runs from 1 to 0x7FFFFF. It must not be 0, because an all-ones exponent
            // with a zero mantissa is an infinity, not a NaN.
            return bits((rng() & 0x80000000u) | 0x7F800000u | (1u + rng() % 0x7FFFFFu));
        case 1:
            return rng() % 2 ? INFINITY : -INFINITY;
        case 2:
            return rng() % 2 ? 0.0f : -0.0f;
        case 3:  // denormal
            // With a zero exponent the mantissa must not be 0 either, or the result would be a
            // zero.
            return bits((rng() & 0x80000000u) | (1u + rng() % 0x7FFFFFu));
        case 4: {
            // The round numbers are the first floats past an integer type's range: 2^32 for
            // unsigned 32 bits, 2^31 for signed, 65536 for 16 bits.
            const float extremes[] = {FLT_MIN,     FLT_MAX,       -FLT_MAX,      -FLT_MIN,
                                      FLT_EPSILON, 4294967296.0f, 2147483648.0f, 65536.0f};
            return extremes[rng() % 8];
        }
        case 5:
        case 6:
        case 7: {  // a code boundary: k / scale and its neighbours
            const float scales[] = {1, 2, 4, 8, 16, 32, 64, 100, 128, 256, 512, 1000, 1024, 4096};
            const float scale = scales[rng() % 14];
            // For example 300 / 128 = 2.34375. The float just below it, scaled by 128 and
            // truncated, would give 299 instead of 300, so a change in rounding between the builds
            // shows up here.
            const float value = static_cast<float>(rng() % 8192) / scale;
            const int side = static_cast<int>(rng() % 3);
            return side == 0 ? value : std::nextafter(value, side == 1 ? INFINITY : -INFINITY);
        }
        case 8:
            return std::uniform_real_distribution<float>(0.0f, 64.0f)(rng);
        case 9:
            // The exponential of an even spread covers the magnitudes evenly, from about 0.0003 to
            // about 22000, where a plain even spread would hardly produce small values.
            return std::exp(std::uniform_real_distribution<float>(-8.0f, 10.0f)(rng));
        case 10:
            return -std::uniform_real_distribution<float>(0.0f, 100.0f)(rng);
        default:
            return bits(static_cast<uint32_t>(rng()));
    }
}

// Integers weighted towards what a field may plausibly hold: a third are below 5000, and the other
// arms give edges of the integer types, tiny numbers, 16-bit values and arbitrary words.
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

// Setting counts: a third come from the table, which reaches far past any real list, the others
// lie between 0 and 10. appendSettings fills the map's slots whatever the count says.
uint32_t countWord(Rng& rng) {
    const uint32_t counts[] = {0, 1, 2, 5, 9, 10, 11, 50, 0x7FFFFFFF, 0xFFFFFFFFu};
    return rng() % 3 == 0 ? counts[rng() % 10] : static_cast<uint32_t>(rng() % 11);
}

// Writes the marker over the whole record, padding included, so bytes that nobody sets later are
// equal on both sides instead of being leftovers of the stack. The record must be plain data that
// can bear memset.
template <typename T>
void markerFill(T& record) {
    std::memset(static_cast<void*>(&record), kFill, sizeof(T));
}

void appendCalc(std::vector<uint8_t>& in, Rng& rng) {
    // The result record goes in filled with the marker, so a field that one build writes and the
    // other leaves alone shows as a difference.
    ExposureCalcResult result;
    markerFill(result);
    // Zeroed rather than marker-filled: when the draw below skips the three-exposure path,
    // realGainB and lineCountB stay 0.
    ExposureCalcRequest request{};
    request.realGain = specialFloat(rng);
    request.lineCount = specialWord(rng);
    if (rng() % 2) {  // the three-exposure path
        request.realGainB = specialFloat(rng);
        request.lineCountB = specialWord(rng);
    }
    request.realGainC = rng() % 3 == 0 ? 0.0f : specialFloat(rng);
    request.lineCountC = specialWord(rng);
    request.sensorModeIndex = rng() % 4 == 0 ? specialWord(rng) : static_cast<uint32_t>(rng() % 8);
    // The pointer is into the vector's storage, so both records are written through it before
    // anything else can make the vector grow and move.
    uint8_t* o = wire::Writer(in).grow(wire::kCalcInBytes);
    wire::CalcResultWire::toWire(result, o);
    wire::CalcRequestWire::toWire(request, o + wire::kCalcResultBytes);
}

// Mostly a setting of ordinary shape: in at least three of four draws the address size is 2, and
// likewise the data size is 1 or 2. The remaining draws test what the builds do with odd sizes.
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
    // Fills the slots beyond the counts too, so a build that reads one entry too many meets a
    // random setting and not the marker.
    for (uint32_t i = 0; i < kRegisterMapSlots; ++i) {
        randomSetting(map.preSettings[i], rng);
        randomSetting(map.postSettings[i], rng);
    }
    map.frameLengthLinesAddr = static_cast<uint32_t>(rng() % 0x10000);
    map.coarseIntegrationTimeAddr = static_cast<uint32_t>(rng() % 0x10000);
    map.globalGainAddr = static_cast<uint32_t>(rng() % 0x10000);
    map.digitalGainAddr = static_cast<uint32_t>(rng() % 0x10000);
    // The map's contents travel as a record of their own, appended after the request below.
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
    request.snapLineCount = static_cast<int32_t>(specialWord(rng));
    request.snapLineCountC = static_cast<int32_t>(specialWord(rng));
    request.requestedFrameLengthLines = static_cast<int32_t>(specialWord(rng));
    // At least a third of the draws use 10, a value that arbitrary words would rarely hit; the
    // field is otherwise free.
    request.frameLengthMode = rng() % 3 == 0 ? 10 : specialWord(rng);
    request.hdrEnabled = rng() % 4 == 0 ? specialWord(rng) : static_cast<uint32_t>(rng() % 2);
    request.hdrExposureMode = rng() % 4 == 0 ? specialWord(rng) : static_cast<uint32_t>(rng() % 2);
    wire::Writer w(in);
    // The fill word comes first, which is why describeInput finds the request at p + 4.
    w.u32(kFill);
    wire::SettingsRequestWire::toWire(request, w.grow(wire::kSettingsRequestBytes));
    wire::RegisterMapWire::toWire(map, w.grow(wire::kRegisterMapBytes));
}

void appendWhiteBalance(std::vector<uint8_t>& in, Rng& rng) {
    wire::Writer w(in);
    w.u32(kFill);
    const float g = specialFloat(rng);
    // A third of the cases give the three channels the same gain, the shape the sweep also sends.
    // The rest let them differ, which the sweep does not cover.
    const bool same = rng() % 3 == 0;
    w.f32(g);
    w.f32(same ? g : specialFloat(rng));
    w.f32(same ? g : specialFloat(rng));
}

void appendSensitivity(std::vector<uint8_t>& in, Rng& rng) {
    SensitivityContext context;
    markerFill(context);
    const int32_t overrides[] = {-2, -1, 0, 100, 3200};
    // Three of four draws take a value from the table, which includes the -1 and -2 that the
    // sweeps run with; the others are arbitrary.
    context.isoOverride = rng() % 4 ? overrides[rng() % 5] : static_cast<int32_t>(rng());
    wire::Writer w(in);
    // Half of the values are quarter steps from 0 to 3199.75, which a float holds exactly; the
    // other half are the difficult floats.
    w.f32(rng() % 2 ? specialFloat(rng) : static_cast<float>(rng() % 12800) / 4.0f);
    wire::SensitivityContextWire::toWire(context, w.grow(wire::kSensitivityContextBytes));
}

void appendTcRatio(std::vector<uint8_t>& in, Rng& rng) {
    TcRatioRequest request;
    markerFill(request);
    const int32_t edges[] = {0, 1, -1, 10000, 9999, 10001, 15500, INT32_MIN, INT32_MAX, -5, 5};
    // Two thirds of the ratios lie between -10000 and 29999 and two thirds of the levels between
    // -100 and 99. The others come from the edges, which include both ends of the int32 range.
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
    // Three of four requests ask for modes 0 to 3, the rest for an arbitrary byte.
    request.requestedSensorMode =
            static_cast<uint8_t>(rng() % 4 ? rng() % 4 : static_cast<uint8_t>(rng()));
    wire::Writer w(in);
    w.u32(kFill);
    wire::ModeSwitchRequestWire::toWire(request, w.grow(wire::kModeSwitchRequestBytes));
}

// Footers from the synthesiser with random sections, then bytes changed at random: data bytes
// anywhere, header bytes only while the footer still passes the bounds check.
std::vector<std::vector<uint8_t>> footerPool(Rng& rng) {
    const char* scenes[] = {"sunrise", "gradients", "flat"};
    std::vector<std::vector<uint8_t>> pool;
    // The pool is drawn once per task from the task's own generator, so the same seed gives the
    // same footers. appendStatsParse then varies copies of them, which is cheaper than
    // synthesising one for each call.
    for (uint32_t i = 0; i < kFooterPool; ++i) {
        Json d = Json::object();
        d["frameNumber"] = rng() % 1000;
        // A section is left out of the description now and then: primary and thumb in a quarter of
        // the footers, secondary in half, so footers with parts missing are compared too.
        if (rng() % 4) {
            d["primary"] = {{"blocks", rng() % 5},
                            {"descriptors", {rng() % 2 == 0, rng() % 4 != 0, rng() % 2 == 0}}};
        }
        if (rng() % 2) {
            d["secondary"] = {{"blocks", rng() % 4}, {"valid", rng() % 4 != 0}};
        }
        if (rng() % 4) {
            // The sample counts include 3071 and 3072 and one clearly beyond them, besides none
            // and very few.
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

void appendStatsParse(std::vector<uint8_t>& in, Rng& rng,
                      const std::vector<std::vector<uint8_t>>& pool) {
    // A copy, so the bytes changed below do not pile up in the pool and reach later cases.
    std::vector<uint8_t> footer = pool[rng() % pool.size()];
    const size_t header = 0x300;
    // Up to seven bytes change beyond the header. The size test in the condition also keeps the
    // modulo below from dividing by zero when the footer is no longer than the header.
    for (uint64_t k = rng() % 8; k > 0 && footer.size() > header; --k) {
        footer[header + rng() % (footer.size() - header)] = static_cast<uint8_t>(rng());
    }
    for (uint64_t k = rng() % 3; k > 0; --k) {
        const size_t at = rng() % std::min<size_t>(footer.size(), header);
        const uint8_t before = footer[at];
        footer[at] = static_cast<uint8_t>(rng());
        // A header byte whose change fails the check is put back at once, so the next change
        // starts from a footer that passes, and the footer that is sent passes as well.
        if (!checkFooter(footer.data(), footer.size()).ok) {
            footer[at] = before;
        }
    }
    StatsParseResult result;
    markerFill(result);
    const int32_t types[] = {2, 15, 0, 1, 3, -1};
    wire::Writer w(in);
    // Type 2 and subtype 15 are each drawn in at least two thirds of the cases, so most calls
    // carry a common value and some an unusual one.
    w.s32(rng() % 3 ? 2 : types[rng() % 6]);
    w.s32(rng() % 3 ? 15 : types[rng() % 6]);
    w.u32(kFill);
    w.u32(wire::kStatsDigest);
    for (uint32_t b = 0; b < wire::kStatsBuffers; ++b) {
        w.u32(0);
    }
    wire::StatsResultWire::toWire(result, w.grow(wire::kStatsResultBytes));
    // The length goes ahead of the footer's bytes. inputLength and describeInput find it at their
    // offset `fixed`, so the fields before it must stay in step with that sum.
    w.u32(static_cast<uint32_t>(footer.size()));
    w.bytes(footer.data(), footer.size());
}

// The length of one call's answer at p, or 0 when it does not fit.
size_t answerLength(Function f, const uint8_t* p, size_t remaining) {
    // A batch's answers follow one another without a total length for each, so the size comes from
    // walking the layout. The reader remembers a read past the end, and the result is then 0,
    // which diffBatch takes as malformed.
    wire::Reader r(p, remaining);
    switch (f) {
        case wire::kCalculateExposure:
            r.take(wire::kCalcOutBytes);
            break;
        case wire::kGetSensitivity:
            r.take(4);
            break;
        case wire::kFillAutoWhiteBalanceSettings:
        case wire::kFillTcRatioSettings:
        case wire::kModeSwitchingSettings:
        case wire::kFillExposureSettings: {
            r.u32();
            r.take(r.u32());
            if (f == wire::kFillExposureSettings) {
                r.take(wire::kSettingsRequestBytes);
                // The map follows only when this word is not 0, so two answers to the same request
                // may differ in length.
                if (r.u32() != 0) {
                    r.take(wire::kRegisterMapBytes);
                }
            }
            break;
        }
        case wire::kStatsParse:
            // Each buffer is described by 16 bytes: its size, the count of changed bytes and a
            // 64-bit hash.
            r.take(wire::kStatsResultBytes + wire::kStatsBuffers * 16);
            break;
        default:
            r.fail();
    }
    return r.failed() ? 0 : remaining - r.remaining();
}

// Inputs have a fixed size apart from the footer call, whose length word is read back from the
// input. If that word would not fit in what is left, the rest of the buffer is taken.
size_t inputLength(Function f, const uint8_t* p, size_t remaining) {
    switch (f) {
        case wire::kCalculateExposure:
            return wire::kCalcInBytes;
        case wire::kFillExposureSettings:
            return wire::kSettingsInBytes;
        case wire::kFillAutoWhiteBalanceSettings:
            return wire::kWhiteBalanceInBytes;
        case wire::kGetSensitivity:
            return wire::kSensitivityInBytes;
        case wire::kFillTcRatioSettings:
            return wire::kTcRatioInBytes;
        case wire::kModeSwitchingSettings:
            return wire::kModeSwitchInBytes;
        case wire::kStatsParse: {
            const size_t fixed = 16 + 4 * wire::kStatsBuffers + wire::kStatsResultBytes;
            return remaining < fixed + 4 ? remaining : fixed + 4 + wire::Reader::load32(p + fixed);
        }
        default:
            return remaining;
    }
}

// One call's input, for the report.
Json describeInput(Function f, const uint8_t* p, size_t size) {
    wire::Reader r(p, size);
    Json in = Json::object();
    switch (f) {
        case wire::kCalculateExposure: {
            ExposureCalcRequest request;
            // The result record sent ahead of the request holds only the marker, so it is skipped
            // and left out of the report.
            wire::CalcRequestWire::fromWire(p + wire::kCalcResultBytes, request);
            in = recordJson(&request, exposureCalcRequestFields());
            break;
        }
        case wire::kFillExposureSettings: {
            ExposureSettingsRequest request;
            markerFill(request);
            wire::SettingsRequestWire::fromWire(p + 4, request);
            in["request"] = recordJson(&request, exposureSettingsRequestFields());
            SensorRegisterMap map;
            wire::RegisterMapWire::fromWire(p + 4 + wire::kSettingsRequestBytes, map);
            in["map"] = {{"preSettingCount", map.preSettingCount},
                         {"postSettingCount", map.postSettingCount},
                         {"frameLengthLinesAddr", hexText(map.frameLengthLinesAddr)},
                         {"coarseIntegrationTimeAddr", hexText(map.coarseIntegrationTimeAddr)},
                         {"globalGainAddr", hexText(map.globalGainAddr)},
                         {"digitalGainAddr", hexText(map.digitalGainAddr)}};
            break;
        }
        case wire::kFillAutoWhiteBalanceSettings:
            r.u32();
            // Elements of a braced list are evaluated from left to right, so the three reads
            // follow the wire's order. Plain function arguments would not guarantee that.
            in["gains"] = Json::array({floatJson(r.f32()), floatJson(r.f32()), floatJson(r.f32())});
            break;
        case wire::kGetSensitivity: {
            in["value"] = floatJson(r.f32());
            SensitivityContext context;
            wire::SensitivityContextWire::fromWire(p + 4, context);
            in["override"] = context.isoOverride;
            break;
        }
        case wire::kFillTcRatioSettings: {
            TcRatioRequest request;
            wire::TcRatioRequestWire::fromWire(p + 4, request);
            in["ratio"] = request.tcRatio;
            in["level"] = request.tcLevel;
            in["params"] = Json::array({request.tcParam0, request.tcParam1, request.tcParam2});
            break;
        }
        case wire::kModeSwitchingSettings: {
            ModeSwitchRequest request;
            wire::ModeSwitchRequestWire::fromWire(p + 4, request);
            in["mode"] = request.requestedSensorMode;
            break;
        }
        case wire::kStatsParse: {
            in["statsType"] = r.s32();
            in["statsSubType"] = r.s32();
            const size_t fixed = 16 + 4 * wire::kStatsBuffers + wire::kStatsResultBytes;
            const uint32_t bytes = wire::Reader::load32(p + fixed);
            // The footer appears as its length and hash only, which keeps the report short and
            // still tells two inputs apart.
            in["footerBytes"] = bytes;
            in["footerFnv1a64"] = fmt::format("{:016x}", wire::fnv1a64(p + fixed + 4, bytes));
            break;
        }
        default:
            break;
    }
    return in;
}

// Registers are keyed by address and not by position, so one extra write in a list shows as one
// extra field instead of shifting every later entry.
void addList(std::map<std::string, Json>& fields, const RegisterSettingList& list) {
    const Json j = registerListJson(list);
    fields["list.count"] = j["count"];
    fields["list.writtenPastCount"] = j["writtenPastCount"];
    std::map<std::string, int> seen;
    for (Json entry : j["entries"]) {
        const std::string addr = entry["addr"].is_null() ? "?" : entry["addr"].get<std::string>();
        // A second write to the same address gets the suffix #2, a third #3, so repeated writes
        // are compared in their order and do not overwrite each other in the map.
        const int n = ++seen[addr];
        entry.erase("addr");
        fields["register " + addr + (n > 1 ? fmt::format(" #{}", n) : "")] = entry;
    }
}

// One call's answer as named fields; registers are named by their address.
std::map<std::string, Json> answerFields(Function f, const uint8_t* p, size_t size) {
    std::map<std::string, Json> fields;
    wire::Reader r(p, size);
    // The footer call's answer starts directly with its result record; the others start with a
    // returned value.
    if (f != wire::kStatsParse) {
        fields["returned"] = r.s32();
    }
    switch (f) {
        case wire::kCalculateExposure: {
            ExposureCalcResult result;
            wire::CalcResultWire::fromWire(r.take(wire::kCalcResultBytes), result);
            // items() refers to the object it walks, so the JSON needs a name that lives as long
            // as the loop; a temporary in the loop header would be gone too early.
            const Json resultJson = recordJson(&result, exposureCalcResultFields());
            for (const auto& [k, v] : resultJson.items()) {
                fields["result." + k] = v;
            }
            ExposureCalcRequest request;
            wire::CalcRequestWire::fromWire(r.take(wire::kCalcRequestBytes), request);
            const Json requestJson = recordJson(&request, exposureCalcRequestFields());
            for (const auto& [k, v] : requestJson.items()) {
                fields["request." + k] = v;
            }
            break;
        }
        case wire::kGetSensitivity:
            break;
        case wire::kStatsParse: {
            StatsParseResult result;
            markerFill(result);
            const uint8_t* record = r.take(wire::kStatsResultBytes);
            wire::StatsResultWire::fromWire(record, result);
            const Json resultJson = recordJson(&result, statsParseResultFields());
            for (const auto& [k, v] : resultJson.items()) {
                fields["result." + k] = v;
            }
            // Indexed by buffer number, so there must be a name for each of the kStatsBuffers
            // buffers, in the wire's order.
            const char* names[] = {"primary 0", "primary 1", "primary 2", "secondary",
                                   "thumbTable"};
            for (uint32_t b = 0; b < wire::kStatsBuffers; ++b) {
                // The pointers are reported as the 32-bit words in the wire record, read directly
                // at their offsets and not through the decoded struct.
                fields[std::string("pointer ") + names[b]] =
                        hexText(wire::Reader::load32(record + wire::kStatsPointerOffsets[b]), 8);
                const uint32_t bytes = r.u32();
                const uint32_t changed = r.u32();
                const uint64_t hash = r.u64();
                fields[std::string("buffer ") + names[b]] = {
                        {"bytes", bytes},
                        {"changed", changed},
                        {"fnv1a64", fmt::format("{:016x}", hash)}};
            }
            break;
        }
        // The four functions that answer with a register list share this branch; only the exposure
        // settings add their request and the map.
        default: {
            RegisterSettingList list;
            wire::readListOut(r, list, kFill);
            addList(fields, list);
            if (f == wire::kFillExposureSettings) {
                ExposureSettingsRequest request;
                markerFill(request);
                uint32_t mapWord = 0;
                SensorRegisterMap map;
                markerFill(map);
                const size_t before = r.remaining();
                wire::readSettingsOut(r, request, mapWord, &map);
                const Json requestJson = recordJson(&request, exposureSettingsRequestFields());
                for (const auto& [k, v] : requestJson.items()) {
                    fields["request." + k] = v;
                }
                // An answer without a map ends after the request and its 4-byte map word. Having
                // read more than that means that a map was sent back.
                fields["map changed"] = before - r.remaining() > wire::kSettingsRequestBytes + 4;
            }
            break;
        }
    }
    return fields;
}

// Looks for the object form of a float whose "f32" entry is "nan"; an ordinary number or a text
// does not match.
bool isNan(const Json& v) {
    return v.is_object() && v.contains("f32") && v["f32"] == "nan";
}

// The fields that differ. Two NaNs match whatever their sign and payload when `nanMatches`: x86
// and ARM make different default NaNs for the same 0/0, and that says nothing of the build.
Json differingFields(Function f, const uint8_t* a, size_t aSize, const uint8_t* b, size_t bSize,
                     bool nanMatches, bool& onlyNans) {
    onlyNans = false;
    const auto fa = answerFields(f, a, aSize);
    const auto fb = answerFields(f, b, bSize);
    Json out = Json::array();
    // Joins both sides by field name. A field that only one side has leaves a null on the other,
    // which is reported below as absent or not written.
    std::map<std::string, std::pair<Json, Json>> all;
    for (const auto& [k, v] : fa) {
        all[k].first = v;
    }
    for (const auto& [k, v] : fb) {
        all[k].second = v;
    }
    bool nans = false;
    for (const auto& [k, v] : all) {
        if (nanMatches && isNan(v.first) && isNan(v.second)) {
            // A pair of NaNs with different bits is only remembered, not listed, so that the end
            // can tell "nothing but NaNs" from "no field explains it".
            nans = nans || v.first != v.second;
            continue;
        }
        if (v.first != v.second) {
            out.push_back({{"field", k},
                           {"a", v.first.is_null() ? Json("absent or not written") : v.first},
                           {"b", v.second.is_null() ? Json("absent or not written") : v.second}});
        }
    }
    if (out.empty() && nans) {
        onlyNans = true;
    } else if (out.empty()) {
        // The bytes differ but the decoded fields do not, for example in something that has no
        // field. A general entry is listed so the example does not look like a match.
        out.push_back({{"field", "bytes"}, {"a", "differ"}, {"b", "differ"}});
    }
    return out;
}

// True when every word that differs is a NaN on both sides: a difference of NaN bits alone.
bool onlyNanWords(const uint8_t* a, const uint8_t* b, size_t size) {
    // An all-ones exponent with a mantissa other than 0: 0x7FC00000 and 0xFFC00000 both count as
    // NaNs, 0x7F800000 is infinity and does not.
    const auto isNanWord = [](uint32_t w) {
        return (w & 0x7F800000u) == 0x7F800000u && (w & 0x7FFFFFu) != 0;
    };
    // The comparison goes in steps of 4 bytes. An answer of another size cannot be split that way
    // and counts as a real difference.
    if (size % 4 != 0) {
        return false;
    }
    for (size_t k = 0; k < size; k += 4) {
        const uint32_t wa = wire::Reader::load32(a + k);
        const uint32_t wb = wire::Reader::load32(b + k);
        if (wa != wb && !(isNanWord(wa) && isNanWord(wb))) {
            return false;
        }
    }
    return true;
}

const char* functionName(Function f) {
    for (const SlotInfo& slot : tableSlots()) {
        if (slot.function == f) {
            return slot.name;
        }
    }
    return "?";
}

// Plans the tasks on the calling thread, lets workers run them and collects the rows. Workers read
// the task list without a lock because it is complete before the first thread starts; rows_ and
// error_ are shared and go through mutex_. The sides, options and progress are held by reference
// and must outlive the object.
class Comparer {
  public:
    Comparer(const CompareSide& a, const CompareSide& b, const CompareOptions& options,
             CompareProgress& progress)
        : a_(a), b_(b), options_(options), progress_(progress) {}

    std::vector<CompareRow> run() {
        planTasks();
        // Zero jobs would start no thread and report the planned rows as if they had been
        // compared, so at least one is used.
        const unsigned jobs = std::max(1u, options_.jobs);
        std::vector<std::thread> threads;
        for (unsigned j = 0; j < std::min<size_t>(jobs, tasks_.size()); ++j) {
            threads.emplace_back([this] { work(); });
        }
        // After the joins no worker is left, so error_ and rows_ are used without the lock from
        // here on, also by runScenario.
        for (auto& t : threads) {
            t.join();
        }
        // An exception cannot cross from a worker thread by itself; the first one kept in work is
        // thrown again here, and no rows are returned.
        if (error_) {
            std::rethrow_exception(error_);
        }
        if (!options_.scenario.empty()) {
            runScenario();
        }
        std::vector<CompareRow> rows;
        for (auto& [key, row] : rows_) {
            rows.push_back(row);
        }
        return rows;
    }

  private:
    // The same sensor on both sides. The plug-ins belong to the worker's two sessions and are only
    // borrowed here.
    struct Pair {
        Plugin* a;
        Plugin* b;
    };

    // One library built for another machine or ELF class than the host's is enough for true,
    // because the whole sweep is then planned more thinly. The sessions serve only to find the
    // library paths.
    bool underQemu() {
        Session sa(a_.options);
        Session sb(b_.options);
        for (const std::string& sensor : a_.plugins) {
            const ElfFileInfo ea = readElfFile(sa.libraryPath(sensor));
            const ElfFileInfo eb = readElfFile(sb.libraryPath(sensorOf(sensor)));
            for (const ElfFileInfo* e : {&ea, &eb}) {
                if (e->machine != hostElfMachine() || e->elfClass != hostElfClass()) {
                    return true;
                }
            }
        }
        return false;
    }

    // The two plug-in lists match by position, as sensorsInBoth fills them. Names are equal for
    // directories but differ for two library files, so side B's entry has to be looked up.
    std::string sensorOf(const std::string& sensorA) const {
        for (size_t i = 0; i < a_.plugins.size(); ++i) {
            if (a_.plugins[i] == sensorA) {
                return b_.plugins[i];
            }
        }
        return sensorA;
    }

    std::string nameOf(const std::string& sensorOrPath) const {
        std::string name = std::filesystem::path(sensorOrPath).filename().string();
        const std::string prefix = "com.quorlen.sensor.";
        // Takes off the prefix and the last three characters, so varnik's library file becomes
        // varnik. The length test makes sure that something is left between them; any other file
        // name is returned whole.
        if (name.rfind(prefix, 0) == 0 && name.size() > prefix.size() + 3) {
            name = name.substr(prefix.size(), name.size() - prefix.size() - 3);
        }
        return name;
    }

    void planTasks() {
        // Which slots each sensor fills decides its functions: ask side A's build once.
        Session probe(a_.options);
        // The architecture is checked only if the full range was not asked for, since opening the
        // sessions and reading the files would then be wasted.
        const bool dense = !options_.full && underQemu();
        const uint64_t first = dense ? kDenseFirst : 0;
        const uint64_t last = dense ? kDenseLast : 0xFFFFFFFFull;
        // A stride given in the options wins in both ranges; otherwise it is 8 in the dense range
        // and 1 over all bit patterns.
        const uint32_t stride = options_.floatStride != 0 ? options_.floatStride
                                : dense                   ? kDenseStride
                                                          : 1;
        for (const std::string& sensor : a_.plugins) {
            Plugin& p = probe.plugin(sensor);
            const std::string name = nameOf(sensor);
            const bool modes = p.slotFilled(wire::kModeSwitchingSettings);
            const auto sweep = [&](wire::SweepPath path, int32_t parameter, int mode,
                                   const std::string& row) {
                // Computed in 64 bits: the full range at stride 1 has 2^32 patterns, one more than
                // 32 bits can hold.
                const uint64_t patterns = (last - first) / stride + 1;
                for (uint64_t at = 0; at < patterns; at += kSweepTaskPatterns) {
                    Task t;
                    t.sweep = true;
                    t.sensor = sensor;
                    t.row = row;
                    t.mode = mode;
                    t.path = path;
                    t.parameter = parameter;
                    t.first = static_cast<uint32_t>(first + at * stride);
                    t.stride = stride;
                    // The last task takes what is left: of 19922945 patterns, four tasks take
                    // 4194304 each and the fifth 3145729.
                    t.count = static_cast<uint32_t>(
                            std::min<uint64_t>(kSweepTaskPatterns, patterns - at));
                    progress_.total += t.count;
                    tasks_.push_back(t);
                }
                // The row is created while planning, so a sensor's sweep shows in the report even
                // when it finds no difference.
                rows_[{name, row}] = CompareRow{name, row};
            };
            if (p.slotFilled(wire::kCalculateExposure)) {
                // Where the plug-in can switch modes, the sweep fixes mode 0 first, so the result
                // does not depend on the task the worker ran before.
                sweep(wire::kSweepExposure, 0, modes ? 0 : -1, "CalculateExposure sweep");
            }
            if (p.slotFilled(wire::kGetSensitivity)) {
                sweep(wire::kSweepSensitivity, -1, -1, "GetSensitivity sweep, override -1");
                sweep(wire::kSweepSensitivity, -2, -1, "GetSensitivity sweep, override -2");
            }
            if (p.slotFilled(wire::kFillAutoWhiteBalanceSettings)) {
                // A sensor with modes is swept once in mode 0 and once in mode 2, with a row for
                // each, so a difference can be traced to its mode.
                if (modes) {
                    sweep(wire::kSweepWhiteBalance, 0, 0,
                          "FillAutoWhiteBalanceSettings sweep, mode 0");
                    sweep(wire::kSweepWhiteBalance, 0, kModeHdr,
                          "FillAutoWhiteBalanceSettings sweep, 3HDR");
                } else {
                    sweep(wire::kSweepWhiteBalance, 0, -1, "FillAutoWhiteBalanceSettings sweep");
                }
            }
            for (const SlotInfo& slot : tableSlots()) {
                if (!p.slotFilled(slot.function) || options_.cases == 0) {
                    continue;
                }
                const std::string row = slot.name;
                rows_[{name, row}] = CompareRow{name, row};
                uint64_t index = 0;
                for (uint64_t at = 0; at < options_.cases; at += kRandomTaskCases, ++index) {
                    Task t;
                    t.sensor = sensor;
                    t.row = row;
                    // Every mode in turn, the modes a host uses and one it never sets.
                    t.mode = modes ? static_cast<int>(index % 5 == 4 ? 7 : index % 4) : -1;
                    t.function = slot.function;
                    t.cases = std::min<uint64_t>(kRandomTaskCases, options_.cases - at);
                    // Uses the short name and not the path, so the same seed draws the same cases
                    // wherever the library files lie.
                    t.seed = mixSeed(options_.seed, name + "/" + row, index);
                    progress_.total += t.cases;
                    tasks_.push_back(t);
                }
            }
        }
    }

    // Gives a session its side's properties and device root. Workers call it before they ask the
    // session for a plug-in.
    static void prepare(Session& session, const CompareSide& side) {
        for (const auto& [key, value] : side.properties) {
            session.setProperty(key, value);
        }
        if (!side.deviceRoot.empty()) {
            session.setDeviceRoot(side.deviceRoot);
        }
    }

    void work() {
        try {
            // Each worker has its own pair of sessions, so requests and answers of different
            // workers do not mix and the calls need no lock.
            Session sa(a_.options);
            Session sb(b_.options);
            prepare(sa, a_);
            prepare(sb, b_);
            for (;;) {
                // The atomic increment hands each index to exactly one worker. After a failure the
                // others finish the task they are on and stop here.
                const size_t i = next_++;
                if (i >= tasks_.size() || failed_) {
                    return;
                }
                const Task& t = tasks_[i];
                Pair pair{&sa.plugin(t.sensor), &sb.plugin(sensorOf(t.sensor))};
                if (t.mode >= 0) {
                    // Sent for each task that names a mode, because the worker's sessions live on
                    // and may still be in the mode of an earlier task.
                    setMode(pair, static_cast<uint8_t>(t.mode));
                }
                if (t.sweep) {
                    runSweep(pair, t);
                } else {
                    runCases(pair, t);
                }
            }
        } catch (...) {
            // An exception leaving the thread function would end the whole program, so it is
            // stored instead. Only the first is kept; later ones are often just its consequences.
            std::lock_guard<std::mutex> lock(mutex_);
            if (!error_) {
                error_ = std::current_exception();
            }
            failed_ = true;
        }
    }

    // Sends the same switch to both sides only to bring them into the mode. The lists it yields
    // are not compared here; the random cases of the mode-switch function do that.
    static void setMode(Pair& pair, uint8_t mode) {
        ModeSwitchRequest request;
        markerFill(request);
        request.requestedSensorMode = mode;
        RegisterSettingList list;
        markerFill(list);
        pair.a->modeSwitchingSettings(list, request);
        pair.b->modeSwitchingSettings(list, request);
    }

    // Both runners at once: the request goes to both before either answer is read.
    static std::pair<std::vector<uint8_t>, std::vector<uint8_t>> both(
            Pair& pair, const std::vector<uint8_t>& fa, const std::vector<uint8_t>& fb) {
        pair.a->runner().send(fa);
        pair.b->runner().send(fb);
        std::vector<uint8_t> ra;
        std::exception_ptr error;
        try {
            ra = pair.a->runner().receive();
        } catch (...) {
            // Side A's error is held back until side B's answer has been read too. Otherwise that
            // answer would stay queued and be taken for the reply to a later request.
            error = std::current_exception();
        }
        std::vector<uint8_t> rb = pair.b->runner().receive();
        if (error) {
            std::rethrow_exception(error);
        }
        return {std::move(ra), std::move(rb)};
    }

    static std::vector<uint8_t> callFrame(const Plugin& p, Function f, uint32_t count,
                                          const std::vector<uint8_t>& inputs) {
        p.requireSlot(f);
        std::vector<uint8_t> frame;
        // The 10 bytes are the header written below: 1 for the operation, 4 for the handle, 1 for
        // the function and 4 for the count.
        frame.reserve(10 + inputs.size());
        wire::Writer w(frame);
        w.u8(wire::kOpCall);
        // The handle is the side's own, which is why a frame is built for each side although the
        // inputs are the same.
        w.u32(p.handle());
        w.u8(f);
        w.u32(count);
        w.bytes(inputs.data(), inputs.size());
        return frame;
    }

    // Adds one task's totals to its row under the lock. Workers gather their counts locally and
    // call this once per task, so they seldom wait for each other.
    void record(const Task& t, uint64_t calls, uint64_t differences, uint64_t nanOnly,
                Json examples) {
        std::lock_guard<std::mutex> lock(mutex_);
        CompareRow& row = rows_[{nameOf(t.sensor), t.row}];
        row.calls += calls;
        row.differences += differences;
        row.nanOnly += nanOnly;
        for (Json& e : examples) {
            // The limit holds for the row as a whole, so with several workers the tasks that
            // finish first supply the examples. The counts are not affected by it.
            if (row.examples.size() < options_.maxExamples) {
                row.examples.push_back(std::move(e));
            }
        }
    }

    // Runs a batch on both sides and diffs it call by call.
    void diffBatch(Pair& pair, const Task& t, Function f, uint32_t count,
                   const std::vector<uint8_t>& inputs, uint64_t& differences, Json& examples,
                   uint64_t& nanOnly_) {
        auto [ra, rb] = both(pair, callFrame(*pair.a, f, count, inputs),
                             callFrame(*pair.b, f, count, inputs));
        // Three separate offsets: the answers may differ in length between the sides, so each side
        // moves on by its own answer's size.
        size_t ia = 0;
        size_t ib = 0;
        size_t in = 0;
        for (uint32_t k = 0; k < count; ++k) {
            const size_t la = answerLength(f, ra.data() + ia, ra.size() - ia);
            const size_t lb = answerLength(f, rb.data() + ib, rb.size() - ib);
            const size_t li = inputLength(f, inputs.data() + in, inputs.size() - in);
            if (la == 0 || lb == 0) {
                throw HostError(fmt::format("{}: a runner's {} answer is malformed", t.sensor,
                                            functionName(f)));
            }
            // The length is compared first, so memcmp looks only at bytes that both answers have.
            if (la != lb || std::memcmp(ra.data() + ia, rb.data() + ib, la) != 0) {
                // Unless NaNs are compared strictly, answers of equal length whose differing words
                // are NaNs on both sides are counted apart and give no example.
                if (!options_.strictNan && la == lb &&
                    onlyNanWords(ra.data() + ia, rb.data() + ib, la)) {
                    ++nanOnly_;
                } else {
                    ++differences;
                    // Only the calls that are shown are decoded.
                    if (examples.size() < options_.maxExamples) {
                        bool onlyNans = false;
                        Json fields = differingFields(f, ra.data() + ia, la, rb.data() + ib, lb,
                                                      !options_.strictNan, onlyNans);
                        examples.push_back({{"input", describeInput(f, inputs.data() + in, li)},
                                            {"fields", std::move(fields)}});
                    }
                }
            }
            ia += la;
            ib += lb;
            in += li;
        }
    }

    // Exact and NaN-plain digests of `count` sweep calls from `first`, per block of `block` calls.
    static std::pair<std::vector<uint8_t>, std::vector<uint8_t>> sweepDigests(
            Pair& pair, const Task& t, uint32_t first, uint32_t count, uint32_t block) {
        const auto frame = [&](const Plugin& p) {
            std::vector<uint8_t> f;
            wire::Writer w(f);
            // This order is the request's layout, which the runner reads back field by field, so
            // it can only change on both ends together.
            w.u8(wire::kOpSweep);
            w.u32(p.handle());
            w.u8(t.path);
            w.s32(t.parameter);
            w.u32(first);
            w.u32(t.stride);
            w.u32(count);
            w.u32(block);
            return f;
        };
        auto answers = both(pair, frame(*pair.a), frame(*pair.b));
        // 16 bytes per block, 8 for the exact digest and 8 for the one that ignores NaN bits. The
        // division rounds up: 5000 calls in blocks of 4096 make 2 blocks and 32 bytes.
        const size_t expected = size_t{(count + block - 1) / block} * 16;
        if (answers.first.size() != expected || answers.second.size() != expected) {
            throw HostError(t.sensor + ": a runner's sweep answer is malformed");
        }
        return answers;
    }

    // Builds ordinary call inputs for chosen sweep patterns. They have to match what the sweep
    // feeds the function, or the rerun would show a different call from the one whose digest
    // differed.
    std::vector<uint8_t> sweepInputs(const Task& t, Function f,
                                     const std::vector<uint32_t>& patterns) {
        std::vector<uint8_t> inputs;
        wire::Writer w(inputs);
        for (uint32_t pattern : patterns) {
            const float value = floatFromBits(pattern);
            if (f == wire::kCalculateExposure) {
                ExposureCalcResult result;
                markerFill(result);
                ExposureCalcRequest request{};
                request.realGain = value;
                request.lineCount = wire::kSweepLines;
                uint8_t* o = w.grow(wire::kCalcInBytes);
                wire::CalcResultWire::toWire(result, o);
                wire::CalcRequestWire::toWire(request, o + wire::kCalcResultBytes);
            } else if (f == wire::kGetSensitivity) {
                SensitivityContext context;
                markerFill(context);
                context.isoOverride = t.parameter;
                w.f32(value);
                wire::SensitivityContextWire::toWire(context,
                                                     w.grow(wire::kSensitivityContextBytes));
            } else {
                // The remaining sweep is the white balance, which gives the pattern's value to the
                // three channels alike.
                w.u32(kFill);
                w.f32(value);
                w.f32(value);
                w.f32(value);
            }
        }
        return inputs;
    }

    void runSweep(Pair& pair, const Task& t) {
        auto [da, db] = sweepDigests(pair, t, t.first, t.count, kSweepBlockCalls);
        uint64_t differences = 0;
        uint64_t nanOnly = 0;
        Json examples = Json::array();
        const Function f = t.path == wire::kSweepExposure ? wire::kCalculateExposure
                           : t.path == wire::kSweepSensitivity
                                   ? wire::kGetSensitivity
                                   : wire::kFillAutoWhiteBalanceSettings;
        const uint32_t blocks = (t.count + kSweepBlockCalls - 1) / kSweepBlockCalls;
        for (uint32_t b = 0; b < blocks; ++b) {
            // Only the first 8 bytes, the exact digest, decide here. A block in which they agree
            // is done, and for builds that behave alike this first pass is the whole cost.
            if (std::memcmp(da.data() + 16 * b, db.data() + 16 * b, 8) == 0) {
                continue;
            }
            // A block that differs: the digests of each of its calls tell which calls differ
            // and whether only in NaN bits; the first few run again as calls, for the fields.
            const uint32_t first = t.first + b * kSweepBlockCalls * t.stride;
            // The last block may be shorter: a task of 5000 calls has 4096 in block 0 and 904 in
            // block 1.
            const uint32_t n = std::min(kSweepBlockCalls, t.count - b * kSweepBlockCalls);
            // The same sweep again with blocks of one call, so each digest now belongs to a single
            // pattern.
            auto [ca, cb] = sweepDigests(pair, t, first, n, 1);
            std::vector<uint32_t> shown;
            for (uint32_t k = 0; k < n; ++k) {
                if (std::memcmp(ca.data() + 16 * k, cb.data() + 16 * k, 8) == 0) {
                    continue;
                }
                if (!options_.strictNan &&
                    std::memcmp(ca.data() + 16 * k + 8, cb.data() + 16 * k + 8, 8) == 0) {
                    ++nanOnly;
                    continue;
                }
                ++differences;
                if (examples.size() + shown.size() < options_.maxExamples) {
                    shown.push_back(first + k * t.stride);
                }
            }
            if (!shown.empty()) {
                // These calls were counted in the loop above. diffBatch counts them again, and
                // those counts are dropped; only its examples are wanted.
                uint64_t ignored = 0;
                uint64_t ignoredNans = 0;
                diffBatch(pair, t, f, static_cast<uint32_t>(shown.size()), sweepInputs(t, f, shown),
                          ignored, examples, ignoredNans);
            }
        }
        // A sweep reports its progress in one step at the end, while random cases report after
        // each batch.
        progress_.done += t.count;
        record(t, t.count, differences, nanOnly, std::move(examples));
    }

    void runCases(Pair& pair, const Task& t) {
        // The generator is seeded per task, so a task can be repeated exactly. Any additional draw
        // in the code below shifts all the cases after it.
        Rng rng(t.seed);
        std::vector<std::vector<uint8_t>> pool;
        if (t.function == wire::kStatsParse) {
            // The pool uses the same generator and must be drawn before the first case, since both
            // share one sequence.
            pool = footerPool(rng);
        }
        const uint32_t batch = t.function == wire::kStatsParse ? kFooterBatchCalls : kBatchCalls;
        uint64_t differences = 0;
        uint64_t nanOnly = 0;
        Json examples = Json::array();
        for (uint64_t done = 0; done < t.cases;) {
            // The last batch may be smaller: a full task of 16384 cases makes 8 batches of 2048,
            // or 128 batches of 128 for footers.
            const auto n = static_cast<uint32_t>(std::min<uint64_t>(batch, t.cases - done));
            std::vector<uint8_t> inputs;
            for (uint32_t k = 0; k < n; ++k) {
                switch (t.function) {
                    case wire::kCalculateExposure:
                        appendCalc(inputs, rng);
                        break;
                    case wire::kFillExposureSettings:
                        appendSettings(inputs, rng);
                        break;
                    case wire::kFillAutoWhiteBalanceSettings:
                        appendWhiteBalance(inputs, rng);
                        break;
                    case wire::kGetSensitivity:
                        appendSensitivity(inputs, rng);
                        break;
                    case wire::kFillTcRatioSettings:
                        appendTcRatio(inputs, rng);
                        break;
                    case wire::kModeSwitchingSettings:
                        appendModeSwitch(inputs, rng);
                        break;
                    case wire::kStatsParse:
                        appendStatsParse(inputs, rng, pool);
                        break;
                    default:
                        break;
                }
            }
            diffBatch(pair, t, t.function, n, inputs, differences, examples, nanOnly);
            done += n;
            progress_.done += n;
        }
        record(t, t.cases, differences, nanOnly, std::move(examples));
    }

    // The scenario on each side in a session of its own; its traces compared record by record.
    void runScenario() {
        const Scenario scenario = Scenario::fromFile(options_.scenario);
        std::vector<std::string> lines[2];
        const CompareSide* sides[2] = {&a_, &b_};
        // The sides run one after the other, each in a new session with its own properties and
        // device root, so neither sees state left by the sweeps or by the other side.
        for (int s = 0; s < 2; ++s) {
            Session session(sides[s]->options);
            prepare(session, *sides[s]);
            TraceWriter trace;
            scenario.run(session, trace);
            lines[s] = trace.lines();
        }
        CompareRow row{"scenario", std::filesystem::path(options_.scenario).filename().string()};
        // The longer trace sets the number of records, so records missing from the shorter one are
        // compared too, as empty lines, and count as differences.
        row.calls = std::max(lines[0].size(), lines[1].size());
        for (size_t i = 0; i < row.calls; ++i) {
            const std::string la = i < lines[0].size() ? lines[0][i] : "";
            const std::string lb = i < lines[1].size() ? lines[1][i] : "";
            if (la == lb) {
                continue;
            }
            ++row.differences;
            if (row.examples.size() < options_.maxExamples) {
                Json fields = Json::array();
                // An empty line is not valid JSON, so a record that only one side has is listed
                // without fields.
                if (!la.empty() && !lb.empty()) {
                    // The patch lists the steps that turn A's record into B's, so an entry carries
                    // the path and B's value. A removal has no value and shows null.
                    const Json patch = Json::diff(Json::parse(la), Json::parse(lb));
                    for (const Json& op : patch) {
                        fields.push_back({{"field", op.value("path", "")},
                                          {"b", op.value("value", Json(nullptr))}});
                    }
                }
                row.examples.push_back({{"record", i + 1}, {"fields", fields}});
            }
        }
        // The tilde sorts after the ASCII letters, which puts the scenario's row behind the
        // sensors' rows.
        rows_[{"~scenario", row.function}] = row;
    }

    const CompareSide& a_;
    const CompareSide& b_;
    const CompareOptions& options_;
    CompareProgress& progress_;
    // Filled by planTasks before the workers start and only read after that.
    std::vector<Task> tasks_;
    std::atomic<size_t> next_{0};
    std::atomic<bool> failed_{false};
    // Guards rows_ and error_ while the workers run; next_ and failed_ are atomic and do without
    // it.
    std::mutex mutex_;
    std::exception_ptr error_;
    std::map<RowKey, CompareRow> rows_;
};

}  // namespace

// Fills in the library directories and plug-ins of both sides and returns the names for display.
// The two arguments must be of the same sort, both directories or both files.
std::vector<std::string> sensorsInBoth(const std::string& a, const std::string& b,
                                       CompareSide& sideA, CompareSide& sideB) {
    namespace fs = std::filesystem;
    std::error_code error;
    // This overload reports trouble through the error code and does not throw. A path that does
    // not exist counts as no directory here and is caught by the file check further down.
    const bool dirA = fs::is_directory(a, error);
    const bool dirB = fs::is_directory(b, error);
    if (dirA != dirB) {
        throw HostError(
                fmt::format("compare takes two plug-in directories or two library files "
                            "({} and {})",
                            a, b));
    }
    std::vector<std::string> sensors;
    if (dirA) {
        sideA.options.libDirs = {a};
        sideB.options.libDirs = {b};
        for (const char* sensor : kKnownSensors) {
            const std::string file = std::string("com.quorlen.sensor.") + sensor + ".so";
            const bool inA = fs::exists(fs::path(a) / file);
            const bool inB = fs::exists(fs::path(b) / file);
            // Only sensors that both directories hold are compared; one present on a single side
            // is left out without a message.
            if (inA && inB) {
                sensors.push_back(sensor);
                // Both lists grow together, which keeps their positions matched as sensorOf
                // requires.
                sideA.plugins.push_back(sensor);
                sideB.plugins.push_back(sensor);
            }
        }
        if (sensors.empty()) {
            throw HostError(fmt::format("{} and {} have no plug-in in common", a, b));
        }
        return sensors;
    }
    for (const std::string& path : {a, b}) {
        if (!fs::exists(path)) {
            throw HostError(path + ": no such library file");
        }
    }
    // A bare file name has an empty parent path. With "./" in front the parent becomes ".", and
    // the name is recognisable as a path and not as a sensor's name.
    const auto withSlash = [](const std::string& p) {
        return p.find('/') == std::string::npos ? "./" + p : p;
    };
    sideA.options.libDirs = {fs::path(withSlash(a)).parent_path().string()};
    sideB.options.libDirs = {fs::path(withSlash(b)).parent_path().string()};
    sideA.plugins = {withSlash(a)};
    sideB.plugins = {withSlash(b)};
    sensors.push_back(fs::path(a).filename().string());
    return sensors;
}

// Blocks until the comparison is finished. Workers update the progress object meanwhile, so
// another thread can show it; a worker's error comes out of this call as an exception.
std::vector<CompareRow> runCompare(const CompareSide& a, const CompareSide& b,
                                   const CompareOptions& options, CompareProgress& progress) {
    Comparer comparer(a, b, options, progress);
    return comparer.run();
}

}  // namespace sensorhost
