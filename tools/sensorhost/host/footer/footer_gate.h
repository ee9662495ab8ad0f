// SPDX-License-Identifier: Apache-2.0
// Which of StatsParse's gates turned a call away, told from what the host passed: the selectors,
// the enable property's value, or the footer's tag.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace sensorhost {

// The gate that explains an untouched record. `properties` are the run's --prop settings, in
// order (the last setting of a key counts); `tag` the footer's tag word.
std::string footerGate(int statsType, int statsSubType, uint32_t tag,
                       const std::vector<std::pair<std::string, std::string>>& properties);

}  // namespace sensorhost
