// SPDX-License-Identifier: Apache-2.0
// One frame of the closed loop after another: the host's mode switch and white balance, the
// controller's exposure, the plug-in's codes and sensitivity, the writes reaching the modelled
// sensor and the frame it gives, the statistics the controller steers by, the frame's record.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "host/catalog/catalog.h"
#include "host/io/json_values.h"
#include "host/plugin/session.h"
#include "sim/awb.h"
#include "sim/controller.h"
#include "sim/exposure_render.h"
#include "sim/frame.h"
#include "sim/frame_calls.h"
#include "sim/mains_detect.h"
#include "sim/model.h"
#include "sim/record_writer.h"
#include "sim/simulation.h"
#include "sim/statistics.h"

namespace sensorhost::sim {

// floatJson's text of a value that mostly repeats from frame to frame, the last one kept.
class FloatJsonMemo {
  public:
    const std::string& operator()(float value) {
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        if (!last_ || *last_ != bits) {
            last_ = bits;
            text_ = floatJson(value).dump();
        }
        return text_;
    }

  private:
    std::optional<uint32_t> last_;
    std::string text_;
};

class ClosedLoop {
  public:
    ClosedLoop(Session& session, const SimOptions& options);
    // Frame `frame` (frames go in order from 0): its record, one line of the trace, written into
    // `line` (replacing what it held).
    void step(uint32_t frame, std::string& line);
    // The run's facts and phases, once the last frame has been stepped.
    SimRun finish();

  private:
    // What the host asks of the plug-in for a frame, B and C after their ratios in 3HDR.
    struct Request {
        ExposureChoice choice;
        double ratioB = 0.0;
        double ratioC = 0.0;
        float gain = 0.0f;
        float gainB = 0.0f;
        float gainC = 0.0f;
        uint32_t linesB = 0;
        uint32_t linesC = 0;
    };
    // The sensor's side of a frame: the writes applied, the registers in effect.
    struct SensorSide {
        std::vector<Write> applied;
        SensorState state;
        std::optional<uint64_t> extendedFrom;  // the register's frame length, when stretched
    };

    bool modeSwitch(uint32_t frame, uint32_t mode, FrameCallsIn& in);
    bool whiteBalance(uint32_t frame, FrameCallsIn& in);
    Request exposure(uint32_t frame, bool hdr, FrameCallsIn& in);
    void handOver(uint32_t frame, const FrameCallsIn& in, const Request& request);
    SensorSide sensor(uint32_t frame);
    FrameStatistics statistics(uint32_t frame, const SensorState& state);
    std::optional<AntibandingSwitch> detectMains(uint32_t frame, const FrameFacts& facts,
                                                 const SensorState& state);
    void refuseWhatDoesNothing() const;
    void writeExposureList(uint32_t frame, const RegisterSettingList& list);
    const RegisterSettingList& alignedList(uint32_t frame, const RegisterSettingList& list);
    void deliverStatistics(uint32_t frame, const Metered& levels);
    void realised(uint32_t frame, const Request& request, const SensorState& state,
                  FrameFacts& facts);

    // What the frame's line of the trace is written from.
    struct FrameStep {
        uint32_t frame;
        bool hdr;
        bool switched;
        bool whiteBalanced;
        const Request& request;
        const SensorSide& side;
        const FrameStatistics& stats;
    };
    void collectFacts(const FrameStep& step, FrameFacts& facts);
    // The line itself, from the step and the facts alone.
    void writeRecord(const FrameStep& step, const FrameFacts& facts, RecordWriter& w) const;
    void writeEvents(const FrameStep& step, const FrameFacts& facts, RecordWriter& w) const;
    void requestedJson(const Request& request, RecordWriter& w) const;
    void codesJson(const FrameFacts& facts, RecordWriter& w) const;
    void realisedJson(const SensorState& state, const FrameFacts& facts, RecordWriter& w) const;
    void appliedJson(const std::vector<Write>& applied, RecordWriter& w) const;

    const SimOptions& o_;
    const ModelDescription& md_;
    Plugin& plugin_;
    // A sensor with footers delivers its statistics through StatsParse; one with a 3HDR mode is
    // switched into it by the host.
    const SensorInfo& sensor_;
    bool withFooter_;
    std::optional<int> hdrMode_;
    bool whiteBalance_;
    SensorRegisterMap map_{};
    SensorModel model_;
    Controller controller_;
    RatioControl ratios_;
    Random random_;
    ExposureRenderer renderer_;
    std::unique_ptr<Frame> frame_;
    std::vector<uint8_t> footer_;
    FooterStatistics footers_;
    std::unique_ptr<FrameCallsOut> calls_;
    std::optional<GreyWorldAwb> awb_;
    std::array<double, 3> wbGains_{{1.0, 1.0, 1.0}};  // the last gains written
    std::optional<MainsDetector> mains_;              // anti-banding's auto
    double antibandingHz_ = 0.0;
    uint32_t hostMode_ = 0;
    double startUs_ = 0.0;
    // Each frame's request as the controller made it: lines, total gain, the ISP's residual.
    std::vector<double> requestedLines_;
    std::vector<double> requestedGain_;
    std::vector<double> requestedIsp_;
    std::vector<std::array<double, 2>> requestedRatios_;   // B's and C's, in 3HDR
    std::vector<std::array<uint32_t, 2>> requestedCodes_;  // A's analog and digital codes
    // The last exposure lists by frame (frame % size), for the groups held back; the list of the
    // frame as it reaches the sensor.
    std::array<std::pair<uint32_t, RegisterSettingList>, kGroupCount + 1> pastLists_{};
    RegisterSettingList aligned_{};
    // Statistics on their way to the controller (processing-delay): due frame, frame, level.
    std::vector<std::tuple<uint32_t, uint32_t, Metered>> inFlight_;
    mutable std::array<FloatJsonMemo, 3> floats_;  // the calculation's gains, the residual
    SimRun run_;
};

}  // namespace sensorhost::sim
