// SPDX-License-Identifier: Apache-2.0
// The plot of runs over frames: a simulation's levels, gains, lines per exposure, codes, ISO and
// thumbnail levels in panels one above the other, 3HDR shaded, mode switches marked, several runs
// overlaid.
#pragma once

#include <string>
#include <vector>

#include "host/trace/frame_series.h"
#include "render/sweep_chart.h"

namespace sensorhost {

// The panels that hold data, by title, in drawing order.
std::vector<std::string> framePlotPanels(const std::vector<FrameRun>& runs);

// The format a file name asks for by its extension, .png or .svg in either case; throws HostError
// for any other, naming `what` (the option that gave the name).
ChartFormat chartFormatOf(const std::string& path, const std::string& what);

// The picture's bytes (a PNG or an SVG document); throws HostError when cairo fails or there is
// nothing to draw.
std::string renderFramePlot(const std::vector<FrameRun>& runs, ChartFormat format,
                            const std::string& title);

}  // namespace sensorhost
