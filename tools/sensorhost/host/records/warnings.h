// SPDX-License-Identifier: Apache-2.0
// What a device would get wrong although the call succeeded: register values wider than their
// registers, integrations longer than the frame, zero digital codes, unusable ISP gains, gains and
// 3HDR ratios that the codes do not realise. Collected from a record after the call, appended
// after the answer.
#pragma once

#include <string>

#include "host/io/json_values.h"

namespace sensorhost {

// {"code", "message", "register"?}, one per finding, in list order.
using Warnings = Json;

// Values wider than the sheet's width of their register, in every register list of `record`
// (any object with "entries" below it). `sensor` names the sheet.
Warnings registerWidthWarnings(const std::string& sensor, const Json& record);

// The exposure record's own findings (an exposure call's record as callExposure gives it, with
// its list named): integration against frame length, digital codes, the ISP gain, realised
// gains and ratios.
Warnings exposureWarnings(const std::string& sensor, const Json& record);

// Values of the settings request wider than 16 bits that the list's writes spell only in part
// (a line count split over two byte registers), unless `found` names their register already.
Warnings splitValueWarnings(const Json& record, const Warnings& found);

// Every warning of a record: its lists' widths, and for an exposure record its own findings.
Warnings recordWarnings(const Json& record);

// The text form: "warning: MESSAGE" lines.
std::string warningLines(const Warnings& warnings);

}  // namespace sensorhost
