// SPDX-License-Identifier: Apache-2.0
// Decoding compare's answers, for the calls that differ only: inputs and answers as named
// fields, and which of them differ.
#include "host/compare/compare_report.h"

#include <fmt/format.h>

#include "host/compare/compare_cases.h"
#include "host/plugin/session.h"
#include "host/records/record_fields.h"
#include "host/records/register_names.h"

namespace sensorhost::comparison {

using wire::Function;

// The length of one call's answer at p, or 0 when it does not fit.
size_t answerLength(Function f, const uint8_t* p, size_t remaining) {
    // The reader only steps over the answer without decoding it, so the length is whatever it
    // consumed. No single read is checked: one that runs past the end is caught by the test of
    // failed() at the return.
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
            // The first word is the call's return value and the second the byte length of the list
            // that follows. A length of 40 makes this part 4 + 4 + 40 = 48 bytes.
            r.u32();
            r.take(r.u32());
            if (f == wire::kFillExposureSettings) {
                r.take(wire::kSettingsRequestBytes);
                // This word tells whether a register map follows, so two answers of the same
                // function can differ in length. answerFields() recognises a map by that extra
                // length.
                if (r.u32() != 0) {
                    r.take(wire::kRegisterMapBytes);
                }
            }
            break;
        }
        case wire::kStatsParse:
            // The 16 bytes per buffer are two 32-bit words and a 64-bit hash, in the order
            // answerFields() reads them. This answer has no return value in front.
            r.take(wire::kStatsResultBytes + wire::kStatsBuffers * 16);
            break;
        default:
            // An unknown function has no known layout, so it is made to fail and gets length 0,
            // like an answer that is cut short.
            r.fail();
    }
    return r.failed() ? 0 : remaining - r.remaining();
}

size_t inputLength(Function f, const uint8_t* p, size_t remaining) {
    // The fixed sizes are returned without being compared with `remaining`, so unlike
    // answerLength() this does not tell whether the input fits.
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
            // The footer's length word sits behind this fixed part, and the footer itself behind
            // that word. describeInput() computes the same offset, so the two must change
            // together.
            const size_t fixed = 16 + 4 * wire::kStatsBuffers + wire::kStatsResultBytes;
            // With fewer than fixed + 4 bytes left the length word cannot be read, and the rest
            // counts as the input. Otherwise a footer length of 32 gives fixed + 36.
            return remaining < fixed + 4 ? remaining : fixed + 4 + wire::Reader::load32(p + fixed);
        }
        default:
            return remaining;
    }
}

// One call's input, for the report.
Json describeInput(Function f, const uint8_t* p, size_t size) {
    // Only some cases read through this reader. The others decode at fixed offsets from p, which
    // `size` does not bound, so p must point at a complete input of function f.
    wire::Reader r(p, size);
    Json in = Json::object();
    switch (f) {
        case wire::kCalculateExposure: {
            ExposureCalcRequest request;
            // The input starts with a result record, just as the answer does. It is skipped here,
            // and only the request behind it is reported.
            wire::CalcRequestWire::fromWire(p + wire::kCalcResultBytes, request);
            in = recordJson(&request, exposureCalcRequestFields());
            break;
        }
        case wire::kFillExposureSettings: {
            ExposureSettingsRequest request;
            markerFill(request);
            // Offset 4 steps over a leading word that the report leaves out; the map then follows
            // directly behind the request.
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
            // A braced list is evaluated left to right, so the three reads take the gains in wire
            // order. As plain function arguments they would have no fixed order.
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
            // load32 reads straight from p, past the two words the reader has taken. The footer is
            // reported by its length and hash, not by its contents.
            const uint32_t bytes = wire::Reader::load32(p + fixed);
            in["footerBytes"] = bytes;
            in["footerFnv1a64"] = fmt::format("{:016x}", wire::fnv1a64(p + fixed + 4, bytes));
            break;
        }
        default:
            break;
    }
    return in;
}

namespace {

// A list's entries as fields named by register: "register 0x0D82 wb_gain_r" (and " #2" for
// the second write of one address), named from the sensor's sheet.
void addList(std::map<std::string, Json>& fields, const RegisterSettingList& list,
             const std::string& sensor) {
    const Json j = registerListJson(list);
    fields["list.count"] = j["count"];
    fields["list.writtenPastCount"] = j["writtenPastCount"];
    std::map<std::string, int> seen;
    // Each entry is a copy, because its address is erased below once it has become part of the
    // field's name.
    for (Json entry : j["entries"]) {
        const std::string addr = entry["addr"].is_null() ? "?" : entry["addr"].get<std::string>();
        // The count keeps names unique: without it, a second write to an address would replace the
        // first in the map, and a difference in the first would be lost. Entries without an
        // address share the count of "?".
        const int n = ++seen[addr];
        std::string name;
        if (!entry["addr"].is_null()) {
            // Base 16 accepts the 0x prefix, so "0x0D82" becomes 3458 for the lookup.
            name = registerName(sensor, static_cast<uint32_t>(std::stoul(addr, nullptr, 16)));
        }
        entry.erase("addr");
        fields["register " + addr + (name.empty() ? "" : " " + name) +
               (n > 1 ? fmt::format(" #{}", n) : "")] = entry;
    }
}

}  // namespace

// One call's answer as named fields; registers by address and sheet name.
std::map<std::string, Json> answerFields(Function f, const uint8_t* p, size_t size,
                                         const std::string& sensor) {
    std::map<std::string, Json> fields;
    wire::Reader r(p, size);
    // Every answer but that of kStatsParse starts with the return value, and it has to be taken
    // first so that the reads below start at the right place.
    if (f != wire::kStatsParse) {
        fields["returned"] = r.s32();
    }
    switch (f) {
        case wire::kCalculateExposure: {
            ExposureCalcResult result;
            wire::CalcResultWire::fromWire(r.take(wire::kCalcResultBytes), result);
            // The object needs a name of its own: items() refers to the object it is called on,
            // and looping over a temporary's items would read a destroyed object.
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
        // The whole answer is the one word already read as `returned`.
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
            // Indexed by buffer number, so the names must follow the wire order and there must be
            // at least kStatsBuffers of them.
            const char* names[] = {"primary 0", "primary 1", "primary 2", "secondary",
                                   "thumbTable"};
            for (uint32_t b = 0; b < wire::kStatsBuffers; ++b) {
                // The pointers are taken from the raw record at their wire offsets, not from the
                // decoded result, while the sizes and hashes come from the reader behind the
                // record.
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
        default: {
            RegisterSettingList list;
            wire::readListOut(r, list, kFill);
            addList(fields, list, sensor);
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
                // Without a map, readSettingsOut() consumes the request and one 4-byte word;
                // anything beyond that means a map was sent.
                fields["map changed"] = before - r.remaining() > wire::kSettingsRequestBytes + 4;
            }
            break;
        }
    }
    return fields;
}

namespace {

bool isNan(const Json& v) {
    // The order of the tests matters, since looking up a missing key in a const object is not
    // allowed. Two values that both pass can still be unequal, which differingFields() uses to
    // notice NaNs with different bits.
    return v.is_object() && v.contains("f32") && v["f32"] == "nan";
}

}  // namespace

// Two NaNs match whatever their sign and payload when `nanMatches`: x86 and ARM make different
// default NaNs for the same 0/0, and that says nothing of the build.
Json differingFields(Function f, const uint8_t* a, size_t aSize, const uint8_t* b, size_t bSize,
                     const std::string& sensor, bool nanMatches, bool& onlyNans) {
    onlyNans = false;
    const auto fa = answerFields(f, a, aSize, sensor);
    const auto fb = answerFields(f, b, bSize, sensor);
    Json out = Json::array();
    // The union of both sides' fields, sorted by name. A register written on the left only leaves
    // the right value null, which is reported as absent.
    std::map<std::string, std::pair<Json, Json>> all;
    for (const auto& [k, v] : fa) {
        all[k].first = v;
    }
    for (const auto& [k, v] : fb) {
        all[k].second = v;
    }
    bool nans = false;
    for (const auto& [k, v] : all) {
        // For example, 0x7FC00000 against 0xFFC00000 is noted in `nans` but not listed. A NaN
        // against a number goes on to the ordinary comparison, as does every pair when
        // `nanMatches` is false.
        if (nanMatches && isNan(v.first) && isNan(v.second)) {
            nans = nans || v.first != v.second;
            continue;
        }
        if (v.first != v.second) {
            out.push_back(
                    {{"field", k},
                     {"left", v.first.is_null() ? Json("absent or not written") : v.first},
                     {"right", v.second.is_null() ? Json("absent or not written") : v.second}});
        }
    }
    // An empty result always comes with `onlyNans` set. If any other field differs, the flag stays
    // false even when NaNs differed too.
    if (out.empty() && nans) {
        onlyNans = true;
    } else if (out.empty()) {
        // No decoded field differs, so one general entry stands for the difference. Callers should
        // pass only answers whose bytes differ, because equal ones would get this entry as well.
        out.push_back({{"field", "bytes"}, {"left", "differ"}, {"right", "differ"}});
    }
    return out;
}

// True when every word that differs is a NaN on both sides: a difference of NaN bits alone.
bool onlyNanWords(const uint8_t* a, const uint8_t* b, size_t size) {
    const auto isNanWord = [](uint32_t w) {
        // A NaN has all exponent bits set and a non-zero mantissa, whatever its sign: 0x7FC00000
        // and 0xFFC00000 pass, while 0x7F800000, infinity, does not.
        return (w & 0x7F800000u) == 0x7F800000u && (w & 0x7FFFFFu) != 0;
    };
    // A size that is not a multiple of 4 cannot be split into words, so it never counts as a
    // difference of NaNs alone.
    if (size % 4 != 0) {
        return false;
    }
    for (size_t k = 0; k < size; k += 4) {
        const uint32_t wa = wire::Reader::load32(a + k);
        const uint32_t wb = wire::Reader::load32(b + k);
        // Equal words pass whatever they hold, so identical or empty buffers give true. A NaN on
        // one side only gives false.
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
    // A function without a slot in the table gets a printable name instead of a null pointer.
    return "?";
}

}  // namespace sensorhost::comparison
