// SPDX-License-Identifier: Apache-2.0
// The host calls: records laid out as the host-facing headers say, filled with the host marker,
// the plug-in called through its slot, and what it wrote turned into JSON.
#include "host/plugin/calls.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "host/catalog/catalog.h"
#include "host/footer/footer_check.h"
#include "host/io/host_error.h"
#include "host/records/record_fields.h"
#include "host/records/register_map.h"
#include "quorlen/sensor/function_records.h"

namespace sensorhost {

namespace {

// Each call function here turns one host request into one JSON record: the inputs go under "in",
// the plug-in is called, and what it returned or wrote goes under "out". Output records and lists
// are filled with the host marker before the call, so that a field the plug-in left alone can be
// told from one it wrote. The exposure path chains two calls, with codes from the first becoming
// inputs of the second. The footer path checks its bytes before anything reaches the plug-in, then
// compares the returned record with a snapshot taken just before the call.
constexpr uint32_t kDefaultFrameLength = 1200;
// The largest statistics block a footer can describe: 255 blocks of 256 bytes.
constexpr size_t kStatsBufferBytes = 255 * 256;

Json callRecord(const char* call, const Plugin& plugin) {
    Json record = Json::object();
    record["call"] = call;
    record["sensor"] = plugin.sensor();
    return record;
}

// A list large enough for any builder, marker-filled, on the heap (it is 1.4 KB).
std::unique_ptr<RegisterSettingList> markerList() {
    auto list = std::make_unique<RegisterSettingList>();
    // The fill has to come before the call: the session code reads the list's first byte and sends
    // it to the runner as the fill value.
    fillHostMarker(*list);
    return list;
}

// The return value is recorded and not judged, so a call that returns 0 still shows its list.
Json listOutput(int returned, const RegisterSettingList& list) {
    Json out = Json::object();
    out["returned"] = returned;
    out["list"] = registerListJson(list);
    return out;
}

// Takes a result word only when the plug-in wrote it, else 0: the host copies codes it has.
uint32_t writtenOrZero(const ExposureCalcResult& result, const uint32_t& field) {
    // The offset is the distance between two addresses, so `field` must refer to a member inside
    // `result`. A reference to a copied value would give a meaningless offset.
    const auto offset = static_cast<size_t>(reinterpret_cast<const uint8_t*>(&field) -
                                            reinterpret_cast<const uint8_t*>(&result));
    return fieldUntouched(&result, {"", offset, FieldKind::U32}) ? 0 : field;
}

}  // namespace

// Empty input skips the loop and gives the starting value itself, "cbf29ce484222325".
std::string fnv1a64(const uint8_t* data, size_t size) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < size; ++i) {
        hash ^= data[i];
        // The product wraps modulo 2^64, which is defined for unsigned integers and is what the
        // hash relies on.
        hash *= 0x100000001b3ull;
    }
    // Padding to 16 digits keeps the leading zeros, so fingerprints have one width and compare as
    // text.
    return fmt::format("{:016x}", hash);
}

namespace {

// What the host asked for, as the trace records it.
Json exposureInputJson(const ExposureInput& input, uint32_t frameLength, const Json& mapJson) {
    Json in = Json::object();
    in["gain"] = floatJson(input.gain);
    in["gainB"] = floatJson(input.gainB);
    in["gainC"] = floatJson(input.gainC);
    in["lines"] = input.lines;
    in["linesB"] = input.linesB;
    in["linesC"] = input.linesC;
    in["modeIndex"] = input.modeIndex;
    // This is the length after the default was worked out, never the 0 that stands for "choose
    // one" in the input.
    in["frameLength"] = frameLength;
    in["hdr"] = input.hdr;
    in["snapLines"] = input.snapLines;
    in["snapLinesC"] = input.snapLinesC;
    in["requestedFrameLength"] = input.requestedFrameLength;
    in["frameLengthMode"] = input.frameLengthMode;
    in["map"] = mapJson;
    return in;
}

// CalculateExposure: its result, and what it wrote back into the request.
Json calculateExposure(Plugin& plugin, const ExposureInput& input, ExposureCalcResult& result) {
    // Every field of the calculation request means something, so the host zeroes it.
    ExposureCalcRequest calcRequest{};
    calcRequest.realGain = input.gain;
    calcRequest.lineCount = input.lines;
    calcRequest.realGainB = input.gainB;
    calcRequest.lineCountB = input.linesB;
    calcRequest.realGainC = input.gainC;
    calcRequest.lineCountC = input.linesC;
    calcRequest.sensorModeIndex = input.modeIndex;
    // The plug-in receives the request by reference and may write to it, so the values as sent are
    // kept for the comparison below.
    const ExposureCalcRequest calcBefore = calcRequest;
    fillHostMarker(result);
    const int calcReturned = plugin.calculateExposure(result, calcRequest);
    Json calc = Json::object();
    calc["returned"] = calcReturned;
    calc["result"] = recordJson(&result, exposureCalcResultFields());
    Json requestBack = Json::object();
    // Bits are compared, not float values: a NaN that came back unchanged would otherwise count as
    // written, and a change from 0.0 to -0.0 would be missed. An empty object therefore means that
    // realGainC came back bit for bit.
    if (floatBits(calcRequest.realGainC) != floatBits(calcBefore.realGainC)) {
        requestBack["realGainC"] = floatJson(calcRequest.realGainC);
    }
    calc["requestWrittenBack"] = requestBack;
    return calc;
}

// The host places the codes the calculation produced into the settings request.
ExposureSettingsRequest settingsRequest(const ExposureInput& input,
                                        const ExposureCalcResult& result, uint32_t frameLength,
                                        SensorRegisterMap& map) {
    ExposureSettingsRequest request;
    // The marker goes in first and the assignments follow. In the other order it would wipe them
    // out.
    fillHostMarker(request);
    // The request only points at the caller's map, so the map must outlive the request and every
    // copy of it.
    request.registerMap = &map;
    // A code the calculation left unwritten goes in as 0, so the marker pattern is not passed on
    // as if it were a gain code.
    request.analogGainCode = writtenOrZero(result, result.analogGainCode);
    request.digitalGainCode = writtenOrZero(result, result.digitalGainCode);
    request.lineCount = input.lines;
    request.frameLengthLines = frameLength;
    request.gainCodeC = writtenOrZero(result, result.gainCodeC);
    request.digitalGainCodeC = writtenOrZero(result, result.digitalGainCodeC);
    request.digitalGainCodeB = writtenOrZero(result, result.digitalGainCodeB);
    request.lineCountC = input.linesC;
    request.lineCountB = input.linesB;
    request.snapLineCount = input.snapLines;
    request.snapLineCountC = input.snapLinesC;
    request.requestedFrameLengthLines = input.requestedFrameLength;
    request.frameLengthMode = input.frameLengthMode;
    // The one hdr flag drives both this field and the exposure mode below, so the two are either
    // both 1 or both 0.
    request.hdrEnabled = input.hdr ? 1 : 0;
    request.hdrExposureMode = input.hdr ? 1 : 0;
    return request;
}

// FillExposureSettings: the request as sent, what it wrote back, whether it touched the map,
// and the list.
Json fillExposureSettings(Plugin& plugin, const ExposureInput& input,
                          const ExposureCalcResult& result, uint32_t frameLength,
                          const Json& mapJson) {
    SensorRegisterMap map;
    fillHostMarker(map);
    // The JSON values go over a marker-filled map, so bytes they do not cover hold the marker. The
    // comparison map further down is built in the same two steps.
    fillRegisterMap(map, mapJson, "map");
    ExposureSettingsRequest request = settingsRequest(input, result, frameLength, map);
    // This copy is shallow: both requests point at the same map. Changes inside the map do not
    // show when the two are compared, which is why the map has its own check.
    const ExposureSettingsRequest before = request;
    auto list = markerList();
    const int fillReturned = plugin.fillExposureSettings(*list, request);
    Json settings = Json::object();
    // The trace shows the snapshot, since `request` may hold the plug-in's changes by now.
    Json requestShown = recordJson(&before, exposureSettingsRequestFields());
    for (auto it = requestShown.begin(); it != requestShown.end();) {
        // erase returns the iterator after the removed entry, so the loop steps forward itself
        // only when it keeps one.
        it = it.value().is_null() ? requestShown.erase(it) : std::next(it);
    }
    settings["request"] = requestShown;
    settings["returned"] = fillReturned;
    settings["requestWrittenBack"] =
            changedFields(&before, &request, exposureSettingsRequestFields());
    settings["mapTouched"] = false;
    {
        SensorRegisterMap fresh;
        fillHostMarker(fresh);
        fillRegisterMap(fresh, mapJson, "map");
        // The whole object is compared, padding included, which works because both maps were
        // marker-filled first. It reads the local `map` and not request.registerMap, which the
        // session replaces with an unusable address when the plug-in moved the pointer.
        settings["mapTouched"] = std::memcmp(&fresh, &map, sizeof(map)) != 0;
    }
    settings["list"] = registerListJson(*list);
    return settings;
}

}  // namespace

Json callExposure(Plugin& plugin, const ExposureInput& input) {
    // Both slots are checked up front, so a library that lacks the second function fails before
    // the first has run.
    plugin.requireSlot(wire::kCalculateExposure);
    plugin.requireSlot(wire::kFillExposureSettings);
    const Json mapJson = input.map.is_null() ? defaultRegisterMapJson()
                                             : normalizedRegisterMap(input.map, "map");
    // The default frame holds the lines and the sensor's margin beyond them (the default
    // sensor's for a library of none the catalog knows), summed in 64 bits: near the top of the
    // range the default is the largest frame, not a wrapped sum.
    const SensorInfo* sensor = findSensor(plugin.sensor());
    const uint32_t margin = (sensor != nullptr ? *sensor : defaultSensor()).frameMarginLines();
    // A nonzero length is taken as given, even when shorter than the line count. Otherwise, with a
    // margin of 4, 1000 lines give max(1200, 1004) = 1200 and 2000 lines give 2004. With
    // 4294967295 lines the sum passes 32 bits and is capped at 4294967295.
    const uint32_t frameLength =
            input.frameLength != 0
                    ? input.frameLength
                    : static_cast<uint32_t>(std::min<uint64_t>(
                              UINT32_MAX, std::max<uint64_t>(kDefaultFrameLength,
                                                             uint64_t{input.lines} + margin)));
    Json record = callRecord("exposure", plugin);
    record["in"] = exposureInputJson(input, frameLength, mapJson);
    ExposureCalcResult result;
    Json& out = record["out"];
    // This must run first, because it fills `result`, which the settings call reads. A return
    // value of 0 does not stop the second call.
    out["calculate"] = calculateExposure(plugin, input, result);
    out["settings"] = fillExposureSettings(plugin, input, result, frameLength, mapJson);
    return record;
}

Json callWhiteBalance(Plugin& plugin, float gain0, float gain1, float gain2) {
    Json record = callRecord("wb", plugin);
    record["in"]["gains"] = Json::array({floatJson(gain0), floatJson(gain1), floatJson(gain2)});
    auto list = markerList();
    // The gains travel as plain arguments, so there is no request record to fill. An empty slot is
    // reported by Plugin::callBatch before anything is sent.
    const int returned = plugin.fillAutoWhiteBalanceSettings(*list, gain0, gain1, gain2);
    record["out"] = listOutput(returned, *list);
    return record;
}

Json callSensitivity(Plugin& plugin, float value, int32_t isoOverride) {
    Json record = callRecord("iso", plugin);
    record["in"]["value"] = floatJson(value);
    record["in"]["override"] = isoOverride;
    SensitivityContext context;
    fillHostMarker(context);
    // Only the override is set; the rest of the context keeps the marker.
    context.isoOverride = isoOverride;
    record["out"]["iso"] = plugin.getSensitivity(value, context);
    return record;
}

Json callModeSwitch(Plugin& plugin, uint8_t mode) {
    Json record = callRecord("mode", plugin);
    record["in"]["mode"] = mode;
    ModeSwitchRequest request;
    fillHostMarker(request);
    // The requested mode is the one field the host sets here, and it must follow the marker fill.
    request.requestedSensorMode = mode;
    auto list = markerList();
    const int returned = plugin.modeSwitchingSettings(*list, request);
    record["out"] = listOutput(returned, *list);
    return record;
}

Json callToneCurve(Plugin& plugin, int32_t ratio, int32_t level,
                   const std::array<uint16_t, 3>& params) {
    Json record = callRecord("tone-curve", plugin);
    record["in"]["ratio"] = ratio;
    record["in"]["level"] = level;
    record["in"]["params"] = Json::array({params[0], params[1], params[2]});
    TcRatioRequest request;
    fillHostMarker(request);
    // The five inputs are set after the fill, and whatever else the record holds stays marker.
    request.tcRatio = ratio;
    request.tcLevel = level;
    request.tcParam0 = params[0];
    request.tcParam1 = params[1];
    request.tcParam2 = params[2];
    auto list = markerList();
    const int returned = plugin.fillTcRatioSettings(*list, request);
    record["out"] = listOutput(returned, *list);
    return record;
}

// The pointers put into `result` refer to the heap storage of the returned vectors. Moving the
// vectors keeps that storage, so the pointers hold as long as the returned buffers live and are
// not resized.
StatsParseBuffers statsParseTargets(uint8_t fill, StatsParseResult& result,
                                    StatsBufferSizes* sizes) {
    StatsParseBuffers targets;
    for (std::vector<uint8_t>& primary : targets.primary) {
        primary.assign(kStatsBufferBytes, fill);
    }
    targets.secondary.assign(kStatsBufferBytes, fill);
    targets.thumbTable.resize(kThumbTableSamples);
    // The fill is per byte, so a fill of 0x5A makes each sample 0x5A5A. Assigning the value to
    // 16-bit elements would give 0x005A.
    std::memset(targets.thumbTable.data(), fill, targets.thumbTable.size() * sizeof(uint16_t));
    for (size_t i = 0; i < 3; ++i) {
        result.primaryBuffers[i] = targets.primary[i].data();
    }
    result.secondaryBuffer = targets.secondary.data();
    result.thumbTable = targets.thumbTable.data();
    *sizes = StatsBufferSizes{{kStatsBufferBytes, kStatsBufferBytes, kStatsBufferBytes,
                               kStatsBufferBytes, kThumbTableSamples * sizeof(uint16_t)}};
    return targets;
}

Json callStatsParse(Plugin& plugin, const FooterInput& input, StatsParseBuffers* delivered) {
    plugin.requireSlot(wire::kStatsParse);
    // The plug-in trusts every offset in the footer: refuse one whose areas lie outside.
    const FooterCheck check = checkFooter(input.bytes.data(), input.bytes.size());
    // A refused footer ends here with no record. The message starts with the source when that is
    // text, else with "footer".
    if (!check.ok) {
        throw HostError(fmt::format(
                "{}: {}",
                input.source.is_string() ? input.source.get<std::string>() : std::string("footer"),
                check.problem));
    }
    Json record = callRecord("footer", plugin);
    record["in"]["source"] = input.source;
    record["in"]["bytes"] = input.bytes.size();
    record["in"]["fnv1a64"] = fnv1a64(input.bytes.data(), input.bytes.size());
    record["in"]["statsType"] = input.statsType;
    record["in"]["statsSubType"] = input.statsSubType;

    auto result = std::make_unique<StatsParseResult>();
    fillHostMarker(*result);
    StatsBufferSizes sizes;
    // The marker fill above must come first, as it covers the whole record and would overwrite the
    // pointers bound here.
    StatsParseBuffers targets = statsParseTargets(kHostMarker, *result, &sizes);
    std::array<std::vector<uint8_t>, 3>& primary = targets.primary;
    std::vector<uint8_t>& secondary = targets.secondary;
    std::vector<uint16_t>& thumb = targets.thumbTable;
    // The snapshot is taken after the pointers are bound, so untouched pointers compare equal
    // later.
    const StatsParseResult before = *result;
    // The runner hands the plug-in an exact-size copy: it reads the file's bytes and no more.
    plugin.statsParse(input.bytes, *result, input.statsType, input.statsSubType, sizes,
                      kHostMarker);

    Json& out = record["out"];
    out["record"] = recordJson(result.get(), statsParseResultFields());
    // Host bytes and the destination pointers must come back as the host left them.
    size_t hostBytesChanged = 0;
    const auto* a = reinterpret_cast<const uint8_t*>(&before);
    const auto* b = reinterpret_cast<const uint8_t*>(result.get());
    std::vector<bool> owned(sizeof(StatsParseResult), false);
    for (const FieldInfo& field : statsParseResultFields()) {
        // U16 fields take two bytes and any other kind counts as four. A field kind of another
        // width would need its own case here.
        const size_t size = field.kind == FieldKind::U16 ? 2 : 4;
        for (size_t i = 0; i < size; ++i) {
            owned[field.offset + i] = true;
        }
    }
    for (size_t i = 0; i < sizeof(StatsParseResult); ++i) {
        // Only bytes that belong to no listed field are compared, since the plug-in is expected to
        // write the listed ones.
        if (!owned[i] && a[i] != b[i]) {
            ++hostBytesChanged;
        }
    }
    out["hostBytesChanged"] = hostBytesChanged;
    auto bufferJson = [](const uint8_t* data, size_t size) {
        Json j = Json::object();
        // This counts bytes that differ from the marker, so a byte written with the marker's own
        // value is not counted.
        j["changedBytes"] = static_cast<size_t>(
                std::count_if(data, data + size, [](uint8_t v) { return v != kHostMarker; }));
        // The hash covers the whole buffer, untouched marker bytes included, so it also depends on
        // the marker and the buffer size.
        j["fnv1a64"] = fnv1a64(data, size);
        return j;
    };
    Json buffers = Json::object();
    buffers["primary"] = Json::array();
    for (const auto& p : primary) {
        buffers["primary"].push_back(bufferJson(p.data(), p.size()));
    }
    buffers["secondary"] = bufferJson(secondary.data(), secondary.size());
    buffers["thumbTable"] = bufferJson(reinterpret_cast<const uint8_t*>(thumb.data()),
                                       thumb.size() * sizeof(uint16_t));
    out["buffers"] = buffers;
    if (delivered != nullptr) {
        for (size_t i = 0; i < 3; ++i) {
            // The buffers are moved out only after the counts and hashes were taken; `targets`
            // gives up its contents here.
            delivered->primary[i] = std::move(primary[i]);
        }
        delivered->secondary = std::move(secondary);
        delivered->thumbTable = std::move(thumb);
    }
    return record;
}

}  // namespace sensorhost
