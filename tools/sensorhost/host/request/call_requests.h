// SPDX-License-Identifier: Apache-2.0
// One typed request per single call, from the arguments of any front end: the rows of the
// arguments (names, kinds, ranges), one set of rules (ranges, exposures or fields a sensor does
// not have, combinations) and one set of defaults. The command line and the Python module hand
// over what they were given and print or return what comes back.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "host/plugin/calls.h"
#include "host/plugin/gain_sweep.h"
#include "host/request/call_args.h"

namespace sensorhost {

// The rows of every argument. Defaults are stated once, in the request structs below.
namespace arg {
// every single call: the sensor mode switched first (command line)
inline constexpr ArgSpec kSensorMode{"sensor_mode", ArgKind::kInteger, 0, 255};
// exposure
inline constexpr ArgSpec kGain{"gain", ArgKind::kFloat};
inline constexpr ArgSpec kGainB{"gain_b", ArgKind::kFloat};
inline constexpr ArgSpec kGainC{"gain_c", ArgKind::kFloat};
inline constexpr ArgSpec kRatioB{"ratio_b", ArgKind::kFloat};
inline constexpr ArgSpec kRatioC{"ratio_c", ArgKind::kFloat};
inline constexpr ArgSpec kLines{"lines", ArgKind::kInteger, 0, UINT32_MAX};
inline constexpr ArgSpec kLinesB{"lines_b", ArgKind::kInteger, 0, UINT32_MAX};
inline constexpr ArgSpec kLinesC{"lines_c", ArgKind::kInteger, 0, UINT32_MAX};
inline constexpr ArgSpec kModeIndex{"mode_index", ArgKind::kInteger, 0, UINT32_MAX};
inline constexpr ArgSpec kFrameLength{"frame_length", ArgKind::kInteger, 0, UINT32_MAX};
inline constexpr ArgSpec kHdr{"hdr", ArgKind::kFlag};
inline constexpr ArgSpec kRegisterMap{"register_map", ArgKind::kText, 0, 0, 0, "--map"};
inline constexpr ArgSpec kSnapLines{"snap_lines", ArgKind::kInteger, INT32_MIN, INT32_MAX};
inline constexpr ArgSpec kSnapLinesC{"snap_lines_c", ArgKind::kInteger, INT32_MIN, INT32_MAX};
inline constexpr ArgSpec kRequestedFrameLength{"requested_frame_length", ArgKind::kInteger,
                                               INT32_MIN, INT32_MAX};
inline constexpr ArgSpec kFrameLengthMode{"frame_length_mode", ArgKind::kInteger, 0, UINT32_MAX};
// white balance
inline constexpr ArgSpec kGain0{"gain0", ArgKind::kFloat, 0, 0, 0, "G0"};
inline constexpr ArgSpec kGain1{"gain1", ArgKind::kFloat, 0, 0, 0, "G1"};
inline constexpr ArgSpec kGain2{"gain2", ArgKind::kFloat, 0, 0, 0, "G2"};
// sensitivity
inline constexpr ArgSpec kValue{"value", ArgKind::kFloat, 0, 0, 0, "VALUE"};
inline constexpr ArgSpec kIsoOverride{"iso_override", ArgKind::kInteger, INT32_MIN, INT32_MAX, 0,
                                      "--override"};
// tone curve
inline constexpr ArgSpec kRatio{"ratio", ArgKind::kInteger, INT32_MIN, INT32_MAX};
inline constexpr ArgSpec kLevel{"level", ArgKind::kInteger, INT32_MIN, INT32_MAX};
inline constexpr ArgSpec kParams{"params", ArgKind::kIntegers, 0, 0xFFFF, 3};
// mode switch
inline constexpr ArgSpec kMode{"mode", ArgKind::kInteger, 0, 255, 0, "N"};
// StatsParse
inline constexpr ArgSpec kStatsType{"stats_type", ArgKind::kInteger, INT32_MIN, INT32_MAX};
inline constexpr ArgSpec kStatsSubType{"stats_sub_type", ArgKind::kInteger, INT32_MIN, INT32_MAX};
// sweep
inline constexpr ArgSpec kFromGain{"from_gain", ArgKind::kFloat, 0, 0, 0, "--from"};
inline constexpr ArgSpec kToGain{"to_gain", ArgKind::kFloat, 0, 0, 0, "--to"};
inline constexpr ArgSpec kSteps{"steps", ArgKind::kInteger, 2, kMaxSweepSteps};
}  // namespace arg

// The sensor mode the plug-in is in when a call is made without a switch first.
constexpr int kFreshSensorMode = 0;

struct ExposureRequest {
    ExposureInput input;
    // The switch made before the call, -1 for none.
    int sensorMode = -1;
    // Where the register map came from: its file, or "" (inline or the default).
    std::string mapPath;
    bool givenB = false;
    bool givenC = false;
};
// Types, ranges and the register map: the rules that hold for every sensor.
ExposureRequest parseExposure(const CallArgs& args);
// The rules and defaults that depend on the sensor: exposures it does not program, host fields
// it does not read, the three exposures of its 3HDR mode. `modeInEffect` is the sensor mode the
// call is made in (the switch's, or the mode the library is in).
void completeExposure(ExposureRequest& request, const CallArgs& args, const std::string& sensor,
                      int modeInEffect);

struct WhiteBalanceRequest {
    std::array<float, 3> gains = {1.0f, 1.0f, 1.0f};
    int sensorMode = -1;
};
WhiteBalanceRequest parseWhiteBalance(const CallArgs& args);

struct SensitivityRequest {
    float value = 0.0f;
    int32_t isoOverride = -1;  // snap to the ISO series
    int sensorMode = -1;
};
SensitivityRequest parseSensitivity(const CallArgs& args);

struct ToneCurveRequest {
    int32_t ratio = 10000;
    int32_t level = 0;
    std::array<uint16_t, 3> params = {0, 0, 0};
    int sensorMode = -1;
};
ToneCurveRequest parseToneCurve(const CallArgs& args);

struct ModeRequest {
    uint8_t mode = 0;
    int sensorMode = -1;
};
ModeRequest parseMode(const CallArgs& args);

struct StatsParseRequest {
    int32_t statsType = 2;
    int32_t statsSubType = 15;
};
StatsParseRequest parseStatsParse(const CallArgs& args);

struct SweepRequest {
    float from = 1.0f;
    float to = 600.0f;
    uint32_t steps = 40;
    uint32_t modeIndex = 0;
};
SweepRequest parseSweep(const CallArgs& args);

}  // namespace sensorhost
