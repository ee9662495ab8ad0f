// SPDX-License-Identifier: Apache-2.0
// The picture of a gain sweep: analog, digital, residual and the sensor's total over the
// requested gains, as an SVG document.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/sweep.h"

namespace sensorhost {

std::string sweepChartSvg(const std::string& sensor, uint32_t modeIndex, float from, float to,
                          const std::vector<SweepPoint>& points);

}  // namespace sensorhost
