// SPDX-License-Identifier: Apache-2.0
// The warnings a record carries: read from the record's inputs, results and named register
// lists after the call, as a device would meet them.
#include "host/records/warnings.h"

#include <fmt/format.h>

#include <cmath>
#include <optional>

#include "host/catalog/catalog.h"
#include "host/records/record_fields.h"

namespace sensorhost {

namespace {

// The sheet's width of a register in bits, 0 when the sheet does not name it.
int registerWidth(const SensorInfo* sensor, uint32_t address) {
    // The 0 for an unknown sensor makes collectWidths fall back to the width of the write itself.
    return sensor != nullptr ? sensor->registerWidth(address) : 0;
}

// A library of no known sensor is held to the default sensor's margin and code scale.
// Lines a frame needs beyond the integration.
uint32_t frameMarginLines(const SensorInfo* sensor) {
    return (sensor != nullptr ? *sensor : defaultSensor()).frameMarginLines();
}

// The digital code of unity gain: the step a code changes the gain by is the analog gain over it.
double digitalCodePerUnit(const SensorInfo* sensor) {
    return (sensor != nullptr ? *sensor : defaultSensor()).digitalCodePerUnit();
}

// The "register" key is present only when a name was given. splitValueWarnings matches on it to
// avoid reporting the same register twice.
Json warning(const std::string& code, const std::string& message,
             const std::string& reg = std::string()) {
    Json w = {{"code", code}, {"message", message}};
    if (!reg.empty()) {
        w["register"] = reg;
    }
    return w;
}

// A float of a record ({"f32", "bits"}), or nothing where the field was not written.
std::optional<float> floatOf(const Json& object, const char* key) {
    // The key is tested before it is read, because indexing a const JSON object with a missing key
    // is not allowed.
    if (!object.is_object() || !object.contains(key)) {
        return std::nullopt;
    }
    const Json& v = object[key];
    if (!v.is_object() || !v["bits"].is_string()) {
        return std::nullopt;
    }
    // The value is rebuilt from its stored bits rather than from decimal text, so the comparisons
    // below see exactly the float in the record, NaN and infinity included.
    return floatFromBits(
            static_cast<uint32_t>(std::stoul(v["bits"].get<std::string>(), nullptr, 16)));
}

// Keeps "not written" apart from 0: a null field gives no value, while a written 0 gives a code of
// 0, which exposureWarnings reports.
std::optional<uint32_t> codeOf(const Json& object, const char* key) {
    if (!object.is_object() || !object.contains(key) || !object[key].is_number_unsigned()) {
        return std::nullopt;
    }
    return object[key].get<uint32_t>();
}

// Walks the record recursively and treats any object with an "entries" array as a register list,
// wherever it sits. A new list in a record is therefore checked without changes here.
void collectWidths(const SensorInfo* sensor, const Json& node, Warnings& out) {
    if (node.is_object()) {
        if (node.contains("entries") && node["entries"].is_array()) {
            for (const Json& e : node["entries"]) {
                if (!e.is_object() || !e["data"].is_number_unsigned()) {
                    continue;
                }
                const uint32_t address = entryAddress(e);
                // The sheet's width takes precedence over the write's: a 10-bit register written
                // with two bytes is held to 10 bits. Only a register the sheet does not name is
                // judged by dataSize times 8.
                int width = registerWidth(sensor, address);
                if (width == 0 && e["dataSize"].is_number_unsigned()) {
                    width = static_cast<int>(e["dataSize"].get<uint32_t>()) * 8;
                }
                const uint64_t data = e["data"].get<uint64_t>();
                // A width of 64 or more is left out because shifting a 64-bit one that far is
                // undefined. For an 8-bit register the limit is 256: 255 passes, while 511 is
                // reported with 0xFF as the part kept, printed with width / 4 = 2 digits.
                if (width <= 0 || width >= 64 || data < (uint64_t{1} << width)) {
                    continue;
                }
                const std::string name =
                        e["name"].is_string() ? e["name"].get<std::string>() : hexText(address);
                out.push_back(warning(
                        "value-too-wide",
                        fmt::format(
                                "{} ({}) is {} bits wide: {} ({}) does not fit, the sensor "
                                "keeps {}",
                                name, hexText(address), width, data, hexText(data),
                                hexText(static_cast<uint32_t>(data & ((uint64_t{1} << width) - 1)),
                                        width / 4)),
                        name));
            }
        }
        // Nested lists are reached through the other members. "entries" is skipped because its
        // items were handled above.
        for (const auto& item : node.items()) {
            if (item.key() != "entries") {
                collectWidths(sensor, item.value(), out);
            }
        }
    } else if (node.is_array()) {
        for (const Json& item : node) {
            collectWidths(sensor, item, out);
        }
    }
}

// Prefers the shifted count where the list carries one: a register value of 40000 with a shift of
// 1 stands for 80000 lines. Comparing the bare register values would mix different units.
uint64_t linesOf(const Json& value16) {
    return value16.contains("effectiveLines") ? value16["effectiveLines"].get<uint64_t>()
                                              : value16["value"].get<uint64_t>();
}

// The rfind at position 0 is a prefix test, so it accepts numbered or lettered line counts but
// also a name such as line_count_shift. Both callers exclude names containing "shift" themselves.
bool isLineCount(const std::string& name) {
    return name == "coarse_integration_time" || name.rfind("line_count", 0) == 0;
}

void integrationWarnings(const std::string& sensor, const Json& values16, Warnings& out) {
    const SensorInfo* info = findSensor(sensor);
    std::optional<uint64_t> frame;
    // The frame length is looked up in a pass of its own, as it may come after the line counts in
    // the list. If it is written more than once, the last write counts.
    for (const Json& v : values16) {
        if (v["name"] == "frame_length_lines") {
            frame = linesOf(v);
        }
    }
    // Without a frame length in the list there is nothing to measure the integrations against.
    if (!frame) {
        return;
    }
    const uint32_t margin = frameMarginLines(info);
    for (const Json& v : values16) {
        const std::string name = v["name"].get<std::string>();
        if (!isLineCount(name) || name.find("shift") != std::string::npos) {
            continue;
        }
        const uint64_t lines = linesOf(v);
        // The sum is 64-bit, so it cannot wrap. Exactly filling the frame is allowed: with a
        // margin of 20 and a frame of 3000 lines, 2980 passes and 2981 is reported.
        if (lines + margin > *frame) {
            const std::string exposure =
                    v.contains("exposure") ? " of exposure " + v["exposure"].get<std::string>()
                                           : std::string();
            out.push_back(warning(
                    "integration-exceeds-frame",
                    fmt::format("{}{} integrates {} lines, but the frame holds {} lines and {} "
                                "needs {} lines beyond the integration",
                                name, exposure, lines, *frame, sensor, margin),
                    name));
        }
    }
}

// A digital code's register: the list's digital-gain write serving the exposure.
std::string digitalRegister(const Json& values16, const std::string& exposure) {
    // One write may serve several exposures, so the letter is searched within the text: "B" is
    // found in "A+B+C". The first match is returned, and an empty result makes the warning go out
    // without a register.
    for (const Json& v : values16) {
        const std::string name = v["name"].get<std::string>();
        if (name.find("digital_gain") != std::string::npos && v.contains("exposure") &&
            v["exposure"].get<std::string>().find(exposure) != std::string::npos) {
            return name;
        }
    }
    return std::string();
}

// Ties one exposure's letter to its JSON keys. `requested` is looked up in the call's input, the
// other three in the calculated result.
struct ExposureFields {
    const char* name;
    const char* requested;  // field of "in"
    const char* analogGain;
    const char* digitalGain;
    const char* digitalCode;
};

// The order matters. Index 0 must stay A, the reference for the ratio check, and the same index is
// passed to the sensor's digitalCodeField.
constexpr ExposureFields kExposures[] = {
        {"A", "gain", "analogRealGain", "digitalRealGain", "digitalGainCode"},
        {"B", "gainB", "analogRealGainB", "digitalRealGainB", "digitalGainCodeB"},
        {"C", "gainC", "analogRealGainC", "digitalRealGainC", "digitalGainCodeC"},
};

}  // namespace

// The whole record is handed over, so lists under any of its members are checked, not just the
// exposure list.
Warnings registerWidthWarnings(const std::string& sensor, const Json& record) {
    Warnings out = Json::array();
    collectWidths(findSensor(sensor), record, out);
    return out;
}

// Runs the frame check on the register list first, then the gain checks per exposure, and last the
// ratios, which need the realised gains and codes collected on the way.
Warnings exposureWarnings(const std::string& sensor, const Json& record) {
    Warnings out = Json::array();
    const Json& in = record["in"];
    const Json& result = record["out"]["calculate"]["result"];
    const Json& settings = record["out"]["settings"];
    // A record without a named list gets an empty array: the list checks then find nothing, while
    // the gain checks still run on the calculated result.
    const Json values16 = settings.contains("list") && settings["list"].contains("values16")
                                  ? settings["list"]["values16"]
                                  : Json::array();
    integrationWarnings(sensor, values16, out);

    const SensorInfo* info = findSensor(sensor);
    std::optional<float> realised[3];
    std::optional<uint32_t> codes[3];
    const std::optional<float> isp = floatOf(result, "ispDigitalGain");
    // An ISP gain that is absent, zero, negative or not finite is replaced by a factor of 1 below,
    // so one bad value does not also trigger a gain warning for each exposure.
    const bool ispUsable = isp && std::isfinite(*isp) && *isp > 0.0f;
    for (size_t i = 0; i < 3; ++i) {
        const ExposureFields& x = kExposures[i];
        codes[i] = codeOf(result, x.digitalCode);
        // A sensor may return an exposure's digital code in another field (C's in gainCodeC).
        const std::string field = info != nullptr ? info->digitalCodeField(i) : std::string();
        // The other field is consulted only when the regular one was not written. A written 0
        // counts as a value and is not replaced, so it still leads to the zero-code warning.
        if (!codes[i] && !field.empty() && field != x.digitalCode) {
            codes[i] = codeOf(result, field.c_str());
        }
        if (codes[i] && *codes[i] == 0) {
            out.push_back(warning(
                    "digital-code-zero",
                    fmt::format("exposure {}'s digital gain code is 0: the sensor reads black",
                                x.name),
                    digitalRegister(values16, x.name)));
        }
        const auto analog = floatOf(result, x.analogGain);
        const auto digital = floatOf(result, x.digitalGain);
        // Both gains are needed; an exposure the sensor left unwritten is passed over and keeps
        // realised[i] empty, which also takes it out of the ratio check.
        if (analog && digital) {
            // The product is formed in double to keep float rounding out of the comparison. Analog
            // 2.0 times digital 1.5 with no usable ISP gain realises 3.0.
            const double gain = double{*analog} * double{*digital} * (ispUsable ? *isp : 1.0);
            realised[i] = static_cast<float>(gain);
            const auto requested = floatOf(in, x.requested);
            // One digital code step as it shows in the total: scaled by the ISP gain, so that
            // a request far beyond the sensor's range (carried by the ISP) is judged relative to
            // its size, not by a fixed amount that float rounding alone exceeds.
            const double step =
                    double{*analog} / digitalCodePerUnit(info) * (ispUsable ? *isp : 1.0);
            // With analog 2.0, a unity code of 256 and no ISP gain, one step is 2 / 256, about
            // 0.0078. A realised 3.0 is then accepted for a requested 3.005 but reported for 3.01.
            if (requested && std::isfinite(*requested) &&
                std::fabs(gain - double{*requested}) > step) {
                out.push_back(warning(
                        "gain-not-realised",
                        fmt::format("exposure {} realises gain {} for the requested {} (more "
                                    "than one code step, {}, apart)",
                                    x.name, floatText(static_cast<float>(gain)),
                                    floatText(*requested), floatText(static_cast<float>(step)))));
            }
        }
    }
    // Testing isp first separates a gain that was written with an unusable value, which is
    // reported, from one that was never written, which is not.
    if (isp && !ispUsable) {
        out.push_back(warning("isp-gain-unusable",
                              fmt::format("ispDigitalGain is {}: an ISP gain must be a finite "
                                          "positive number",
                                          floatText(*isp))));
    }
    // 3HDR: the ratios of B and C to A as realised, against the requested ones.
    const auto requestedA = floatOf(in, "gain");
    // Starts at 1 because A is the reference that B and C are divided by.
    for (size_t i = 1; i < 3; ++i) {
        const auto requested = floatOf(in, kExposures[i].requested);
        // A ratio is judged only when both exposures have a request, a realised gain and a code.
        // The tests for 0 guard the divisions below, including the two by the codes.
        if (!realised[0] || !realised[i] || !requestedA || !requested || *requestedA == 0.0f ||
            *realised[0] == 0.0f || !codes[0] || !codes[i] || *codes[0] == 0 || *codes[i] == 0) {
            continue;
        }
        const double wanted = double{*requested} / double{*requestedA};
        const double got = double{*realised[i]} / double{*realised[0]};
        // Allows each exposure to be one code step off, which relative to its gain is 1 / code.
        // With codes 256 and 512 that is about 0.00586, so for a wanted ratio of 0.25 the
        // tolerance is about 0.00146: 0.251 passes and 0.252 is reported.
        const double tolerance = wanted * (1.0 / *codes[0] + 1.0 / *codes[i]);
        if (std::isfinite(wanted) && std::fabs(got - wanted) > tolerance) {
            out.push_back(
                    warning("hdr-ratio-not-realised",
                            fmt::format("exposure {} is {} of A as realised, {} as requested",
                                        kExposures[i].name, floatText(static_cast<float>(got)),
                                        floatText(static_cast<float>(wanted)))));
        }
    }
    return out;
}

// Compares the line counts and frame length of the settings request with the 16-bit values read
// back from the list. `found` holds the width warnings already made for the same record.
Warnings splitValueWarnings(const Json& record, const Warnings& found) {
    Warnings out = Json::array();
    const Json& settings = record["out"]["settings"];
    if (!settings.is_object() || !settings.contains("list") ||
        !settings["list"].contains("values16") || !settings.contains("request")) {
        return out;
    }
    const Json& request = settings["request"];
    // Matches by register name, so a register that already has a warning in `found` does not get a
    // second one.
    auto reported = [&](const std::string& name) {
        for (const Json& w : found) {
            if (w.value("register", std::string()) == name) {
                return true;
            }
        }
        return false;
    };
    for (const Json& v : settings["list"]["values16"]) {
        const std::string name = v.value("name", std::string());
        const std::string exposure = v.value("exposure", std::string());
        // Picks the request field a value should have come from, or null when the two cannot be
        // compared. That holds for values with effectiveLines, which are deliberately shifted and
        // so differ from the request. An exposure of "A", a shared one such as "A+B+C" or none at
        // all is compared with lineCount.
        const char* field = name == "frame_length_lines" ? "frameLengthLines"
                            : !isLineCount(name) || name.find("shift") != std::string::npos ||
                                            v.contains("effectiveLines")
                                    ? nullptr
                            : exposure == "B" ? "lineCountB"
                            : exposure == "C" ? "lineCountC"
                                              : "lineCount";
        const std::optional<uint32_t> asked = field ? codeOf(request, field) : std::nullopt;
        // Reports only a plain cut to the low 16 bits. A request for 70000 lines that reads back
        // as 4464, which is 70000 - 65536, is reported; a value limited to 65535 is not, since it
        // differs from the low half.
        if (!asked || *asked <= 0xFFFF || !v["value"].is_number_unsigned() ||
            v["value"].get<uint64_t>() != (*asked & 0xFFFFu) || reported(name)) {
            continue;
        }
        out.push_back(warning(
                "value-too-wide",
                fmt::format("{} ({}) is 16 bits wide: {} ({}) does not fit, the sensor keeps {}",
                            name, v.value("address", std::string()), *asked, hexText(*asked),
                            hexText(*asked & 0xFFFFu, 4)),
                name));
    }
    return out;
}

// The width check runs for each kind of call and comes first, because splitValueWarnings needs its
// findings. The other two apply to exposure calls only, as they read that call's inputs and
// results.
Warnings recordWarnings(const Json& record) {
    const std::string sensor = record.value("sensor", std::string());
    Warnings out = registerWidthWarnings(sensor, record);
    if (record.value("call", std::string()) == "exposure") {
        // A value the plug-in splits over byte registers keeps its low 16 bits without any one
        // write being too wide: the request's value against what the writes spell.
        for (const Json& w : splitValueWarnings(record, out)) {
            out.push_back(w);
        }
        for (const Json& w : exposureWarnings(sensor, record)) {
            out.push_back(w);
        }
    }
    return out;
}

// Gives one line per warning in the order found, and an empty string when there are none, so the
// result can be appended to other output as it is.
std::string warningLines(const Warnings& warnings) {
    std::string text;
    for (const Json& w : warnings) {
        text += "warning: " + w["message"].get<std::string>() + "\n";
    }
    return text;
}

}  // namespace sensorhost
