// SPDX-License-Identifier: Apache-2.0
// The footer files sensorhost reads (footer dumps and their thumbnail text), each below the cap
// of what the plug-in may read of a footer.
#pragma once

#include <cstdint>

#include "host/io/input_file.h"
#include "runner/footer_layout.h"

namespace sensorhost {

// A footer file holds at most what the plug-in may read of a footer (the format's bound).
constexpr uint64_t kFooterFileMaxBytes = footer_layout::kMaxFooterBytes;
constexpr InputKind kFooterFile{"footer file", kFooterFileMaxBytes};
// A footer_thumb_*.txt dump: the four planes as text, far below a footer's cap.
constexpr InputKind kThumbTextFile{"thumbnail text dump", kFooterFileMaxBytes};

}  // namespace sensorhost
