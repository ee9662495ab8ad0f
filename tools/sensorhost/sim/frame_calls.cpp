// SPDX-License-Identifier: Apache-2.0
// A frame's calls as one sequence request.
#include "sim/frame_calls.h"

#include <cstddef>

#include "host/io/host_error.h"
#include "runner/wire_records.h"

namespace sensorhost::sim {

namespace {

// Where a result word lies in CalculateExposure's output (after its s32) and where the settings
// request word it feeds lies in FillExposureSettings' input (after its fill word).
struct CodeCopy {
    // Both offsets leave out the 4-byte word that leads each buffer; the patch loop adds it.
    uint32_t resultOffset;
    uint32_t requestOffset;
};
// The result offsets are those of the host's struct, used on the wire bytes, so the two layouts
// must agree for these fields.
constexpr CodeCopy kCodeCopies[] = {
        {offsetof(ExposureCalcResult, analogGainCode), 4},
        {offsetof(ExposureCalcResult, digitalGainCode), 8},
        {offsetof(ExposureCalcResult, gainCodeC), 20},
        {offsetof(ExposureCalcResult, digitalGainCodeC), 24},
        {offsetof(ExposureCalcResult, digitalGainCodeB), 32},
};

void listOut(const Plugin& plugin, const std::vector<uint8_t>& out, int& returned,
             RegisterSettingList& list) {
    wire::Reader r(out.data(), out.size());
    returned = r.s32();
    // Bytes left over after the list are refused just like a list that cannot be read.
    if (!wire::readListOut(r, list, 0) || !r.done()) {
        throw HostError(plugin.sensor() + ": the runner's list answer is malformed");
    }
}

}  // namespace

// Calls are queued in a fixed order and their outputs are read back by index. A HostError can
// leave out partly updated, since the lists are stored before the later answers are checked.
void runFrameCalls(const Plugin& plugin, const FrameCallsIn& in, FrameCallsOut& out) {
    std::vector<Plugin::SequenceCall> calls;
    int modeAt = -1;
    int wbAt = -1;
    if (in.modeSwitch) {
        ModeSwitchRequest request;
        // The fill must come before the assignment; fields not set here go out as 0x5C bytes, not
        // zeros.
        std::memset(&request, 0x5C, sizeof(request));
        request.requestedSensorMode = *in.modeSwitch;
        std::vector<uint8_t> input(wire::kModeSwitchInBytes, 0);
        wire::ModeSwitchRequestWire::toWire(request, input.data() + 4);
        modeAt = static_cast<int>(calls.size());
        calls.push_back({wire::kModeSwitchingSettings, std::move(input), {}});
    }
    if (in.whiteBalance) {
        std::vector<uint8_t> input;
        wire::Writer w(input);
        w.u32(0);
        for (float g : *in.whiteBalance) {
            w.f32(g);
        }
        wbAt = static_cast<int>(calls.size());
        calls.push_back({wire::kFillAutoWhiteBalanceSettings, std::move(input), {}});
    }
    // 0 without the optional calls, 1 with one and 2 with both. The patches name this index, and
    // the reads below expect settings at calcAt + 1 and sensitivity at calcAt + 2, so nothing may
    // be queued between them.
    const auto calcAt = static_cast<uint32_t>(calls.size());
    {
        std::vector<uint8_t> input(wire::kCalcInBytes);
        const ExposureCalcResult zero{};
        wire::CalcResultWire::toWire(zero, input.data());
        wire::CalcRequestWire::toWire(in.calc, input.data() + wire::kCalcResultBytes);
        calls.push_back({wire::kCalculateExposure, std::move(input), {}});
    }
    {
        std::vector<uint8_t> input(wire::kSettingsInBytes, 0);
        wire::SettingsRequestWire::toWire(in.settings, input.data() + 4);
        // The map travels by value behind the request, so registerMap is dereferenced here and
        // must not be null.
        wire::RegisterMapWire::toWire(*in.settings.registerMap,
                                      input.data() + 4 + wire::kSettingsRequestBytes);
        std::vector<Plugin::Patch> patches;
        for (const CodeCopy& c : kCodeCopies) {
            // Four bytes of the calculation's output replace four of this input: the analog gain
            // code lands at byte 4 + 4 = 8, over whatever in.settings held there.
            patches.push_back({calcAt, 4 + c.resultOffset, 4 + c.requestOffset, 4});
        }
        calls.push_back({wire::kFillExposureSettings, std::move(input), std::move(patches)});
    }
    {
        std::vector<uint8_t> input(wire::kSensitivityInBytes);
        SensitivityContext context;
        std::memset(&context, 0x5C, sizeof(context));
        context.isoOverride = -1;
        // The float's bytes are copied as they are, without conversion to an integer.
        std::memcpy(input.data(), &in.isoValue, 4);
        wire::SensitivityContextWire::toWire(context, input.data() + 4);
        calls.push_back({wire::kGetSensitivity, std::move(input), {}});
    }
    const std::vector<std::vector<uint8_t>> outputs = plugin.callSequence(calls);
    // When the call was not made, the caller's earlier modeReturned and modeList stay as they
    // were; white balance behaves alike.
    if (modeAt >= 0) {
        listOut(plugin, outputs[static_cast<size_t>(modeAt)], out.modeReturned, out.modeList);
    }
    if (wbAt >= 0) {
        listOut(plugin, outputs[static_cast<size_t>(wbAt)], out.wbReturned, out.wbList);
    }
    const std::vector<uint8_t>& calc = outputs[calcAt];
    const std::vector<uint8_t>& fill = outputs[calcAt + 1];
    const std::vector<uint8_t>& iso = outputs[calcAt + 2];
    // These two answers are decoded at fixed offsets without a Reader, so their sizes must be
    // checked first.
    if (calc.size() != wire::kCalcOutBytes || iso.size() != wire::kSensitivityOutBytes) {
        throw HostError(plugin.sensor() + ": the runner's sequence answer is malformed");
    }
    wire::CalcResultWire::fromWire(calc.data() + 4, out.result);
    wire::Reader r(fill.data(), fill.size());
    out.filled = r.s32();
    // Starts from the request, so a field that readSettingsOut does not set keeps the value sent.
    out.settings = in.settings;
    uint32_t mapWord = 0;
    if (!wire::readListOut(r, out.list, 0) ||
        !wire::readSettingsOut(r, out.settings, mapWord, nullptr) || !r.done()) {
        throw HostError(plugin.sensor() +
                        ": the runner's FillExposureSettings answer is malformed");
    }
    // The wire's map word goes to mapWord; the pointer is the caller's own, so the map must
    // outlive out.settings.
    out.settings.registerMap = in.settings.registerMap;
    out.iso = static_cast<int32_t>(wire::Reader::load32(iso.data()));
}

}  // namespace sensorhost::sim
