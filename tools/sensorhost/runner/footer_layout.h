// SPDX-License-Identifier: Apache-2.0
// The statistics footer's layout and its bounds-checked view, as the sensor whose frames carry a
// footer declares them: the parser's own header, shared as is, so that the runner and the host
// read footers by the plug-in's own offsets, tags and bounds. The tool reaches it only from here.
#pragma once

#include "../../../sensors/varnik/footer_format.h"

namespace sensorhost {

namespace footer_layout = ::varnik::footer;

}  // namespace sensorhost
