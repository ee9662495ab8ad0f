// SPDX-License-Identifier: Apache-2.0
// The statistics footer's layout and its bounds-checked view, as the sensor whose frames carry a
// footer declares them: the parser's own header, shared as is, so the host reads footers by the
// same offsets, tags and bounds as the plug-in. The rest of the tool reaches it only through here.
#pragma once

#include "../../../../sensors/varnik/footer_format.h"

namespace sensorhost {

namespace footer_layout = ::varnik::footer;

}  // namespace sensorhost
