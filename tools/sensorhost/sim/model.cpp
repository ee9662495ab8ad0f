// SPDX-License-Identifier: Apache-2.0
// The modelled sensor's description and register file.
#include "sim/model.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "host/catalog/catalog.h"
#include "host/io/host_error.h"

namespace sensorhost::sim {

namespace {

// Builds a checked ModelDescription from a sensor's catalog declaration and optional JSON
// overrides, then plays register writes against it frame by frame. Construction fills the register
// file with the decoder's power-on values; write() queues each setting under the frame it falls
// due on, advanceTo() moves the due ones into the register file, and state() decodes what is
// there. A frame's state is therefore current only once advanceTo() has run for that frame. The
// names below are indexed by Group and double as the JSON latency keys, so their order must follow
// the enumerators.
constexpr const char* kGroupNames[kGroupCount] = {"lines",       "frameLength", "analogGain",
                                                  "digitalGain", "shift",       "whiteBalance",
                                                  "mode",        "other"};
// Turns a failed lookup into a HostError, so callers can use the reference without a null check.
const SensorInfo& knownSensor(const std::string& sensor) {
    const SensorInfo* info = findSensor(sensor);
    if (info == nullptr) {
        throw HostError(fmt::format("simulate: no sensor model for \"{}\"", sensor));
    }
    return *info;
}

}  // namespace

const char* groupName(Group group) {
    return kGroupNames[static_cast<size_t>(group)];
}

// Only the fields assigned here come from the declaration; the latencies, minFrameLength and the
// other pixel values keep the defaults of ModelDescription.
ModelDescription builtinModel(const std::string& sensor) {
    const quorlen::ModelDefaults& m = knownSensor(sensor).model();
    ModelDescription d;
    d.sensor = sensor;
    d.lineTimeUs = m.lineTimeUs;
    d.frameLength = m.frameLength;
    d.maxFrameLength = m.maxFrameLength;
    d.frameMargin = knownSensor(sensor).frameMarginLines();
    d.channelResponse = {{m.channelResponse[0], m.channelResponse[1], m.channelResponse[2]}};
    return d;
}

// The sensor's name is not written, because modelFromJson takes it as a separate argument. A key
// added here must also be added to the matching checkKeys list, or reading the result back throws.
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
    // The negated comparison refuses NaN as well as zero and negatives, and the upper bound keeps
    // infinity out.
    if (!v.is_number() || !(v.get<double>() > 0.0) || v.get<double>() > 1e12) {
        throw HostError(fmt::format("{}.{}: expected a positive number, got {}", where, key,
                                    jsonKindText(v)));
    }
    return v.get<double>();
}

// Throws on an unlisted key, so a misspelt field is reported instead of silently leaving the
// default in force.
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
        // write() dates a setting frame + latency - 1, so latency 1 before frame 10 means frame 10
        // itself. A latency of 0 would give frame 9, and before frame 0 the unsigned subtraction
        // would wrap to a frame that is practically never reached.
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
    // Zero is a valid read noise (a noiseless sensor), but positiveNumber refuses it, so it is
    // handled first.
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
    // A given 0 is raised to 1 rather than refused, since a sample averages at least one pixel.
    d.pixelsPerSample =
            std::max(1u, uintFieldOr(p, "pixelsPerSample", d.pixelsPerSample, 1u << 20, at));
    d.activeLines = uintFieldOr(p, "activeLines", d.activeLines, 1u << 20, at);
    d.baseIso = positiveNumber(p, "baseIso", d.baseIso, at);
}

}  // namespace

ModelDescription modelFromJson(const std::string& sensor, const Json& j, const std::string& where) {
    // Starting from the built-in description lets an absent key keep its value, and makes an
    // unknown sensor throw before any JSON is read.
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
    // Checked after all three are merged, so overriding one can fail against the built-in others:
    // frameLength 80 alone is refused because minFrameLength stays at 100.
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
        // The geometry is fixed: the fields may only restate it, and nothing is copied into the
        // description.
        if (uintFieldOr(t, "width", 64, 0xFFFF, where) != 64 ||
            uintFieldOr(t, "height", 48, 0xFFFF, where) != 48 ||
            uintFieldOr(t, "planes", 4, 0xFFFF, where) != 4) {
            throw HostError(where + ".thumb: the footer carries 64 x 48 samples in four planes");
        }
    }
    return d;
}

// The initializers rely on the members' declaration order: d_ is filled first because
// `description` has been moved from, and decoder_ must exist before registers_ asks it for the
// power-on values. With a frame length of 3300 the model starts with 825 lines exposed.
SensorModel::SensorModel(ModelDescription description, const SensorRegisterMap& map)
    : d_(std::move(description)),
      frameLengthAddr_(map.frameLengthLinesAddr & 0xFFFF),
      linesAddr_(map.coarseIntegrationTimeAddr & 0xFFFF),
      gainAddr_(map.globalGainAddr & 0xFFFF),
      digitalAddr_(map.digitalGainAddr & 0xFFFF),
      pairs_(knownSensor(d_.sensor).mapRegistersArePairs()),
      decoder_(knownSensor(d_.sensor).decoder(map)),
      // Power-on values: the mode's frame length, a quarter of it exposed, unity gains.
      registers_(decoder_->powerOn(d_.frameLength, d_.frameLength / 4)) {}

// The decoder is cloned because land() can change its state; sharing it would let a page select in
// one model steer the writes of the other. Copying order_ with pending_ keeps later writes
// numbered after the queued ones.
SensorModel::SensorModel(const SensorModel& other)
    : d_(other.d_),
      frameLengthAddr_(other.frameLengthAddr_),
      linesAddr_(other.linesAddr_),
      gainAddr_(other.gainAddr_),
      digitalAddr_(other.digitalAddr_),
      pairs_(other.pairs_),
      decoder_(other.decoder_->clone()),
      registers_(other.registers_),
      pending_(other.pending_),
      order_(other.order_),
      labels_(other.labels_) {}

SensorModel& SensorModel::operator=(const SensorModel& other) {
    if (this != &other) {
        // The copy is finished before anything is moved in, so an exception while cloning or
        // allocating leaves this model unchanged.
        SensorModel copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Group SensorModel::groupOf(uint32_t address) const {
    return decoder_->groupOf(address);
}

// Fills the mutable cache even though it is const; an empty label is cached too. The reference
// survives later insertions, as std::map does not move its elements.
const std::string& SensorModel::registerLabel(uint32_t address) const {
    const auto known = labels_.find(address);
    if (known != labels_.end()) {
        return known->second;
    }
    return labels_.emplace(address, labelOf(address)).first->second;
}

// The sensor's own register name wins over the map's role; an address with neither gives an empty
// string.
std::string SensorModel::labelOf(uint32_t address) const {
    std::string name = knownSensor(d_.sensor).registerName(address);
    if (!name.empty()) {
        return name;
    }
    const struct {
        uint32_t address;
        const char* name;
    } roles[] = {{frameLengthAddr_, "frame_length_lines"},
                 {linesAddr_, "coarse_integration_time"},
                 {gainAddr_, "global_gain"},
                 {digitalAddr_, "digital_gain_c"}};
    for (const auto& r : roles) {
        if (address == r.address) {
            // In a paired map the role's address holds the high byte and the next one the low
            // byte: with linesAddr_ at 0x0202, 0x0202 is labelled coarse_integration_time_hi and
            // 0x0203 coarse_integration_time_lo.
            return pairs_ ? std::string(r.name) + "_hi" : std::string(r.name);
        }
        if (pairs_ && address == r.address + 1) {
            return std::string(r.name) + "_lo";
        }
    }
    return "";
}

void SensorModel::write(const RegisterSettingList& list, uint32_t frame, uint32_t extraLatency) {
    // Bounds the loop by the array's capacity, so an oversized count cannot read past `entries`.
    const uint32_t count = std::min<uint32_t>(list.count, kRegisterListCapacity);
    for (uint32_t i = 0; i < count; ++i) {
        const RegisterSetting& s = list.entries[i];
        Write w;
        w.address = s.registerAddr & 0xFFFF;
        w.dataSize = s.dataSize == 1 ? 1 : 2;
        // The registers hold 8 or 16 bits: wider data loses its upper bits on the bus.
        w.value = s.registerData & (w.dataSize == 1 ? 0xFFu : 0xFFFFu);
        // A page select takes effect at once: it steers the writes that follow.
        const std::optional<uint32_t> key = decoder_->land(w.address, w.value);
        // Without a key there is no register to change later, so nothing is queued.
        if (!key) {
            continue;
        }
        // The group is looked up by the bus address, so this has to come before w.address is
        // replaced by the key.
        const Group group = groupOf(w.address);
        uint32_t latency = d_.latency[static_cast<size_t>(group)];
        // Only the exposure groups are delayed further; white balance, mode and other registers
        // keep their own latency.
        if (group == Group::kLines || group == Group::kFrameLength || group == Group::kAnalogGain ||
            group == Group::kDigitalGain || group == Group::kShift) {
            latency += extraLatency;
        }
        w.address = *key;
        // With the default latency of 2 for lines, a write before frame 10 falls due on frame 11,
        // or on frame 12 with extraLatency 1.
        pending_.push_back({frame + latency - 1, order_++, w});
    }
}

// Takes everything due up to and including `frame`, so skipping frame numbers loses no write.
std::vector<Write> SensorModel::advanceTo(uint32_t frame) {
    std::vector<Write> applied;
    std::vector<Pending> later;
    std::vector<Pending> due;
    for (const Pending& p : pending_) {
        (p.frame <= frame ? due : later).push_back(p);
    }
    // Hand-over order decides, not the due frame: when two due writes hit the same register, the
    // one written later stays, even if it fell due earlier.
    std::sort(due.begin(), due.end(),
              [](const Pending& a, const Pending& b) { return a.order < b.order; });
    for (const Pending& p : due) {
        registers_[p.write.address] = p.write.value;
        // The register file is indexed by the decoder's full key, while the caller gets a copy cut
        // back to the 16-bit bus address.
        Write shown = p.write;
        shown.address &= 0xFFFF;
        applied.push_back(shown);
    }
    pending_ = std::move(later);
    return applied;
}

// Decodes only applied writes; those still pending do not show.
SensorState SensorModel::state() const {
    return decoder_->decode(registers_);
}

}  // namespace sensorhost::sim
