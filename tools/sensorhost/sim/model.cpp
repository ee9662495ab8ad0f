// SPDX-License-Identifier: Apache-2.0
// The modelled sensor's description and register file.
#include "sim/model.h"

#include <fmt/format.h>

#include <algorithm>

#include "brisca/registers.h"
#include "host/io/host_error.h"
#include "host/records/register_names.h"
#include "teloma/registers.h"
#include "varnik/registers.h"

namespace sensorhost::sim {

namespace {

constexpr const char* kGroupNames[kGroupCount] = {"lines",       "frameLength", "analogGain",
                                                  "digitalGain", "shift",       "whiteBalance",
                                                  "mode",        "other"};
constexpr uint32_t kPageShift = 16;

// teloma's line counts and frame length reach 65535 lines shifted by up to 11 halvings.
constexpr uint32_t kTelomaMaxShift = teloma::kShiftMax;

uint32_t key(uint32_t page, uint32_t address) {
    return (page << kPageShift) | (address & 0xFFFF);
}

}  // namespace

const char* groupName(Group group) {
    return kGroupNames[static_cast<size_t>(group)];
}

ModelDescription builtinModel(const std::string& sensor) {
    ModelDescription d;
    d.sensor = sensor;
    if (sensor == "varnik") {
        d.lineTimeUs = 10.0;
        d.frameLength = 3300;  // 33 ms, 30 frames a second
    } else if (sensor == "teloma") {
        d.lineTimeUs = 10.0;
        d.frameLength = 3300;
        d.maxFrameLength = 65535u << kTelomaMaxShift;
    } else if (sensor == "brisca") {
        d.lineTimeUs = 12.0;
        d.frameLength = 2780;  // 33.4 ms
        d.channelResponse = {{0.58, 1.0, 0.72}};
    } else {
        throw HostError(fmt::format("simulate: no sensor model for \"{}\"", sensor));
    }
    return d;
}

Json modelJson(const ModelDescription& d) {
    Json j = Json::object();
    j["lineTimeUs"] = d.lineTimeUs;
    j["frameLength"] = d.frameLength;
    j["minFrameLength"] = d.minFrameLength;
    j["maxFrameLength"] = d.maxFrameLength;
    j["frameMargin"] = d.frameMargin;
    Json latency = Json::object();
    for (size_t g = 0; g < kGroupCount; ++g) {
        latency[kGroupNames[g]] = d.latency[g];
    }
    j["latency"] = latency;
    Json pixel = Json::object();
    pixel["signalPerUs"] = d.signalPerUs;
    pixel["fullWell"] = d.fullWell;
    pixel["readNoise"] = d.readNoise;
    pixel["blackLevel"] = d.blackLevel;
    pixel["bits"] = d.bits;
    pixel["gainOrder"] = d.analogFirst ? "analog-digital" : "digital-analog";
    pixel["channelResponse"] =
            Json::array({d.channelResponse[0], d.channelResponse[1], d.channelResponse[2]});
    pixel["pixelsPerSample"] = d.pixelsPerSample;
    pixel["activeLines"] = d.activeLines;
    pixel["baseIso"] = d.baseIso;
    j["pixel"] = pixel;
    Json thumb = Json::object();
    thumb["width"] = d.thumbWidth;
    thumb["height"] = d.thumbHeight;
    thumb["planes"] = d.thumbPlanes;
    j["thumb"] = thumb;
    return j;
}

namespace {

double positiveNumber(const Json& object, const char* key, double fallback,
                      const std::string& where) {
    if (!hasField(object, key)) {
        return fallback;
    }
    const Json& v = object.at(key);
    if (!v.is_number() || !(v.get<double>() > 0.0) || v.get<double>() > 1e12) {
        throw HostError(fmt::format("{}.{}: expected a positive number, got {}", where, key,
                                    jsonKindText(v)));
    }
    return v.get<double>();
}

void checkKeys(const Json& object, std::initializer_list<const char*> keys,
               const std::string& where) {
    if (!object.is_object()) {
        throw HostError(where + ": expected an object, got " + jsonKindText(object));
    }
    for (const auto& item : object.items()) {
        if (std::none_of(keys.begin(), keys.end(),
                         [&](const char* k) { return item.key() == k; })) {
            throw HostError(fmt::format("{}: unknown field \"{}\"", where, item.key()));
        }
    }
}

void latencyFromJson(ModelDescription& d, const Json& l, const std::string& at) {
    checkKeys(l,
              {"lines", "frameLength", "analogGain", "digitalGain", "shift", "whiteBalance", "mode",
               "other"},
              at);
    for (size_t g = 0; g < kGroupCount; ++g) {
        d.latency[g] = uintFieldOr(l, kGroupNames[g], d.latency[g], 8, at);
        if (d.latency[g] == 0) {
            throw HostError(
                    fmt::format("{}.{}: a write takes effect one frame later at the "
                                "earliest (latency 1 to 8)",
                                at, kGroupNames[g]));
        }
    }
}

void pixelFromJson(ModelDescription& d, const Json& p, const std::string& at) {
    checkKeys(p,
              {"signalPerUs", "fullWell", "readNoise", "blackLevel", "bits", "gainOrder",
               "channelResponse", "pixelsPerSample", "activeLines", "baseIso"},
              at);
    d.signalPerUs = positiveNumber(p, "signalPerUs", d.signalPerUs, at);
    d.fullWell = positiveNumber(p, "fullWell", d.fullWell, at);
    d.readNoise = hasField(p, "readNoise") && p.at("readNoise") == 0
                          ? 0.0
                          : positiveNumber(p, "readNoise", d.readNoise, at);
    d.blackLevel = uintFieldOr(p, "blackLevel", d.blackLevel, 1024, at);
    d.bits = uintFieldOr(p, "bits", d.bits, 12, at);
    if (d.bits != 12) {
        throw HostError(at + ".bits: the thumbnail carries 12-bit samples");
    }
    if (hasField(p, "gainOrder")) {
        const std::string order = stringField(p, "gainOrder", at);
        if (order != "analog-digital" && order != "digital-analog") {
            throw HostError(at + ".gainOrder: \"analog-digital\" or \"digital-analog\"");
        }
        d.analogFirst = order == "analog-digital";
    }
    if (hasField(p, "channelResponse")) {
        const Json& c = p.at("channelResponse");
        if (!c.is_array() || c.size() != 3) {
            throw HostError(at + ".channelResponse: expected three positive numbers");
        }
        for (size_t i = 0; i < 3; ++i) {
            if (!c[i].is_number() || !(c[i].get<double>() > 0.0)) {
                throw HostError(at + ".channelResponse: expected three positive numbers");
            }
            d.channelResponse[i] = c[i].get<double>();
        }
    }
    d.pixelsPerSample =
            std::max(1u, uintFieldOr(p, "pixelsPerSample", d.pixelsPerSample, 1u << 20, at));
    d.activeLines = uintFieldOr(p, "activeLines", d.activeLines, 1u << 20, at);
    d.baseIso = positiveNumber(p, "baseIso", d.baseIso, at);
}

}  // namespace

ModelDescription modelFromJson(const std::string& sensor, const Json& j, const std::string& where) {
    ModelDescription d = builtinModel(sensor);
    checkKeys(j,
              {"lineTimeUs", "frameLength", "minFrameLength", "maxFrameLength", "frameMargin",
               "latency", "pixel", "thumb", "comment"},
              where);
    d.lineTimeUs = positiveNumber(j, "lineTimeUs", d.lineTimeUs, where);
    d.frameLength = u32FieldOr(j, "frameLength", d.frameLength, where);
    d.minFrameLength = u32FieldOr(j, "minFrameLength", d.minFrameLength, where);
    d.maxFrameLength = u32FieldOr(j, "maxFrameLength", d.maxFrameLength, where);
    d.frameMargin = uintFieldOr(j, "frameMargin", d.frameMargin, 1000, where);
    if (d.minFrameLength == 0 || d.minFrameLength > d.frameLength ||
        d.frameLength > d.maxFrameLength) {
        throw HostError(where +
                        ": frame lengths must satisfy 0 < minFrameLength <= frameLength "
                        "<= maxFrameLength");
    }
    if (hasField(j, "latency")) {
        latencyFromJson(d, j.at("latency"), where + ".latency");
    }
    if (hasField(j, "pixel")) {
        pixelFromJson(d, j.at("pixel"), where + ".pixel");
    }
    if (hasField(j, "thumb")) {
        const Json& t = j.at("thumb");
        checkKeys(t, {"width", "height", "planes"}, where + ".thumb");
        if (uintFieldOr(t, "width", 64, 0xFFFF, where) != 64 ||
            uintFieldOr(t, "height", 48, 0xFFFF, where) != 48 ||
            uintFieldOr(t, "planes", 4, 0xFFFF, where) != 4) {
            throw HostError(where + ".thumb: the footer carries 64 x 48 samples in four planes");
        }
    }
    return d;
}

SensorModel::SensorModel(ModelDescription description, const SensorRegisterMap& map)
    : d_(std::move(description)),
      frameLengthAddr_(map.frameLengthLinesAddr & 0xFFFF),
      linesAddr_(map.coarseIntegrationTimeAddr & 0xFFFF),
      gainAddr_(map.globalGainAddr & 0xFFFF),
      digitalAddr_(map.digitalGainAddr & 0xFFFF) {
    // Power-on values: the mode's frame length, a quarter of it exposed, unity gains.
    const uint32_t lines = d_.frameLength / 4;
    auto setPair = [&](uint32_t address, uint32_t value) {
        registers_[key(0, address)] = (value >> 8) & 0xFF;
        registers_[key(0, address + 1)] = value & 0xFF;
    };
    if (d_.sensor == "varnik") {
        paged_ = true;
        page_ = varnik::kPageSensorControl;
        auto set = [&](uint32_t address, uint32_t value) {
            registers_[key(page_, address)] = value;
        };
        set(varnik::kRegSensorMode, varnik::kSensorModeValueOther);
        set(frameLengthAddr_, d_.frameLength);
        for (uint32_t a : {linesAddr_, varnik::kRegLineCountA3Hdr, varnik::kRegLineCountB3Hdr}) {
            set(a, lines);
        }
        set(gainAddr_, 32);
        for (uint32_t a : {digitalAddr_, varnik::kRegDigitalGain, varnik::kRegDigitalGainA3Hdr,
                           varnik::kRegDigitalGainB3Hdr}) {
            set(a, 256);
        }
        for (uint32_t a : {varnik::kRegWhiteBalanceGain0, varnik::kRegWhiteBalanceGain1,
                           varnik::kRegWhiteBalanceGain2}) {
            set(a, 256);
        }
    } else if (d_.sensor == "teloma") {
        setPair(teloma::kRegFrameLengthLinesHi, d_.frameLength);
        setPair(teloma::kRegLineCountHi, lines);
        setPair(linesAddr_, lines);
        setPair(gainAddr_, 32);
        setPair(teloma::kRegDigitalGainHi, 256);
        setPair(teloma::kRegDigitalGainCHi, 256);
        for (uint32_t a : {teloma::kRegFrameLengthShift, teloma::kRegLineCountShift0,
                           teloma::kRegLineCountShift1}) {
            registers_[key(0, a)] = 0;
        }
        for (uint32_t a : {teloma::kRegWhiteBalanceGain0, teloma::kRegWhiteBalanceGain1,
                           teloma::kRegWhiteBalanceGain2}) {
            registers_[key(0, a)] = 256;
        }
    } else {
        setPair(frameLengthAddr_, d_.frameLength);
        setPair(linesAddr_, lines);
        setPair(gainAddr_, 0);
        for (uint32_t a = brisca::kRegDigitalGain0Hi; a <= brisca::kRegDigitalGain3Hi; a += 2) {
            setPair(a, 512);
        }
    }
}

Group SensorModel::groupOf(uint32_t address) const {
    const bool pair = d_.sensor != "varnik";
    auto is = [&](uint32_t a, uint32_t reg) { return a == reg || (pair && a == reg + 1); };
    if (d_.sensor == "varnik") {
        if (page_ != varnik::kPageSensorControl) {
            return Group::kOther;
        }
        if (address == varnik::kRegSensorMode) {
            return Group::kMode;
        }
        if (address == varnik::kRegWhiteBalanceGain0 || address == varnik::kRegWhiteBalanceGain1 ||
            address == varnik::kRegWhiteBalanceGain2) {
            return Group::kWhiteBalance;
        }
        if (address == frameLengthAddr_) {
            return Group::kFrameLength;
        }
        if (address == linesAddr_ || address == varnik::kRegLineCountA3Hdr ||
            address == varnik::kRegLineCountB3Hdr) {
            return Group::kLines;
        }
        if (address == gainAddr_) {
            return Group::kAnalogGain;
        }
        if (address == digitalAddr_ || address == varnik::kRegDigitalGain ||
            address == varnik::kRegDigitalGainA3Hdr || address == varnik::kRegDigitalGainB3Hdr) {
            return Group::kDigitalGain;
        }
        return Group::kOther;
    }
    if (d_.sensor == "teloma") {
        if (address == teloma::kRegFrameLengthShift || address == teloma::kRegLineCountShift0 ||
            address == teloma::kRegLineCountShift1) {
            return Group::kShift;
        }
        if (address == teloma::kRegWhiteBalanceGain0 || address == teloma::kRegWhiteBalanceGain1 ||
            address == teloma::kRegWhiteBalanceGain2) {
            return Group::kWhiteBalance;
        }
        if (is(address, teloma::kRegFrameLengthLinesHi)) {
            return Group::kFrameLength;
        }
        if (is(address, teloma::kRegLineCountHi) || is(address, linesAddr_)) {
            return Group::kLines;
        }
        if (is(address, gainAddr_)) {
            return Group::kAnalogGain;
        }
        if (is(address, teloma::kRegDigitalGainHi) || is(address, teloma::kRegDigitalGainCHi)) {
            return Group::kDigitalGain;
        }
        return Group::kOther;
    }
    if (is(address, frameLengthAddr_)) {
        return Group::kFrameLength;
    }
    if (is(address, linesAddr_)) {
        return Group::kLines;
    }
    if (is(address, gainAddr_)) {
        return Group::kAnalogGain;
    }
    if (address >= brisca::kRegDigitalGain0Hi && address <= brisca::kRegDigitalGain3Lo) {
        return Group::kDigitalGain;
    }
    return Group::kOther;
}

std::string SensorModel::registerLabel(uint32_t address) const {
    std::string name = registerName(d_.sensor, address);
    if (!name.empty()) {
        return name;
    }
    const bool pair = d_.sensor != "varnik";
    const struct {
        uint32_t address;
        const char* name;
    } roles[] = {{frameLengthAddr_, "frame_length_lines"},
                 {linesAddr_, "coarse_integration_time"},
                 {gainAddr_, "global_gain"},
                 {digitalAddr_, "digital_gain_c"}};
    for (const auto& r : roles) {
        if (address == r.address) {
            return pair ? std::string(r.name) + "_hi" : std::string(r.name);
        }
        if (pair && address == r.address + 1) {
            return std::string(r.name) + "_lo";
        }
    }
    return "";
}

void SensorModel::write(const RegisterSettingList& list, uint32_t frame, uint32_t extraLatency) {
    const uint32_t count = std::min<uint32_t>(list.count, kRegisterListCapacity);
    for (uint32_t i = 0; i < count; ++i) {
        const RegisterSetting& s = list.entries[i];
        Write w;
        w.address = s.registerAddr & 0xFFFF;
        w.dataSize = s.dataSize == 1 ? 1 : 2;
        // The registers hold 8 or 16 bits: wider data loses its upper bits on the bus.
        w.value = s.registerData & (w.dataSize == 1 ? 0xFFu : 0xFFFFu);
        if (paged_ && w.address == varnik::kRegPage) {
            // The page register takes effect at once: it steers the writes that follow.
            page_ = w.value;
            continue;
        }
        const Group group = groupOf(w.address);
        uint32_t latency = d_.latency[static_cast<size_t>(group)];
        if (group == Group::kLines || group == Group::kFrameLength || group == Group::kAnalogGain ||
            group == Group::kDigitalGain || group == Group::kShift) {
            latency += extraLatency;
        }
        w.address = paged_ ? key(page_, w.address) : w.address;
        pending_.push_back({frame + latency - 1, order_++, w});
    }
}

std::vector<Write> SensorModel::advanceTo(uint32_t frame) {
    std::vector<Write> applied;
    std::vector<Pending> later;
    std::vector<Pending> due;
    for (const Pending& p : pending_) {
        (p.frame <= frame ? due : later).push_back(p);
    }
    std::sort(due.begin(), due.end(),
              [](const Pending& a, const Pending& b) { return a.order < b.order; });
    for (const Pending& p : due) {
        registers_[p.write.address] = p.write.value;
        Write shown = p.write;
        shown.address &= 0xFFFF;
        applied.push_back(shown);
    }
    pending_ = std::move(later);
    return applied;
}

uint32_t SensorModel::reg(uint32_t address) const {
    const uint32_t k = paged_ ? key(varnik::kPageSensorControl, address) : address;
    const auto it = registers_.find(k);
    return it == registers_.end() ? 0 : it->second;
}

uint32_t SensorModel::pair(uint32_t address) const {
    return ((reg(address) & 0xFF) << 8) | (reg(address + 1) & 0xFF);
}

SensorState SensorModel::state() const {
    SensorState s;
    if (d_.sensor == "varnik") {
        s.threeExposures = reg(varnik::kRegSensorMode) == varnik::kSensorModeValue3Hdr;
        s.frameLength = reg(frameLengthAddr_);
        s.analogCode = reg(gainAddr_);
        if (s.threeExposures) {
            s.lines = {reg(varnik::kRegLineCountA3Hdr), reg(varnik::kRegLineCountB3Hdr),
                       reg(linesAddr_)};
            s.digitalCode = {reg(varnik::kRegDigitalGainA3Hdr), reg(varnik::kRegDigitalGainB3Hdr),
                             reg(digitalAddr_)};
        } else {
            s.lines = {reg(linesAddr_), 0, 0};
            s.digitalCode = {reg(varnik::kRegDigitalGain), 0, 0};
        }
        s.analogGain = s.analogCode / static_cast<double>(varnik::kAnalogCodePerUnit);
        for (size_t x = 0; x < 3; ++x) {
            s.digitalGain[x] = s.digitalCode[x] / static_cast<double>(varnik::kDigitalCodePerUnit);
        }
        s.whiteBalance = {reg(varnik::kRegWhiteBalanceGain0) / 256.0,
                          reg(varnik::kRegWhiteBalanceGain1) / 256.0,
                          reg(varnik::kRegWhiteBalanceGain2) / 256.0};
    } else if (d_.sensor == "teloma") {
        s.frameShift = std::min(reg(teloma::kRegFrameLengthShift), 31u);
        s.lineShift = std::min(reg(teloma::kRegLineCountShift0), 31u);
        s.frameLength = uint64_t{pair(teloma::kRegFrameLengthLinesHi)} << s.frameShift;
        s.lines = {uint64_t{pair(teloma::kRegLineCountHi)} << s.lineShift, 0,
                   uint64_t{pair(linesAddr_)} << s.lineShift};
        s.analogCode = pair(gainAddr_);
        s.digitalCode = {pair(teloma::kRegDigitalGainHi), 0, pair(teloma::kRegDigitalGainCHi)};
        s.analogGain = s.analogCode / teloma::kAnalogCodePerUnit;
        s.digitalGain = {s.digitalCode[0] / teloma::kDigitalCodePerUnit, 0.0,
                         s.digitalCode[2] / teloma::kDigitalCodePerUnit};
        s.whiteBalance = {reg(teloma::kRegWhiteBalanceGain0) / 256.0,
                          reg(teloma::kRegWhiteBalanceGain1) / 256.0,
                          reg(teloma::kRegWhiteBalanceGain2) / 256.0};
    } else {
        s.frameLength = pair(frameLengthAddr_);
        s.lines = {pair(linesAddr_), 0, 0};
        s.analogCode = pair(gainAddr_);
        s.analogGain = 1.0 + (s.analogCode & brisca::kAnalogCodeMask) * brisca::kAnalogGainPerCode;
        auto digital = [](uint32_t d) {
            return ((d >> brisca::kDigitalFractionBits) & brisca::kDigitalIntegerMask) +
                   (d & brisca::kDigitalFractionMask) / brisca::kDigitalCodePerUnit;
        };
        // Four pairs: green (two), red and blue; the exposure's digital gain is green's.
        const uint32_t g0 = pair(brisca::kRegDigitalGain0Hi);
        const double green = (digital(g0) + digital(pair(brisca::kRegDigitalGain3Hi))) / 2.0;
        s.digitalCode = {g0, 0, 0};
        s.digitalGain = {green, 0.0, 0.0};
        const double red = digital(pair(brisca::kRegDigitalGain1Hi));
        const double blue = digital(pair(brisca::kRegDigitalGain2Hi));
        s.whiteBalance = {green > 0 ? red / green : 0.0, 1.0, green > 0 ? blue / green : 0.0};
    }
    return s;
}

}  // namespace sensorhost::sim
