// SPDX-License-Identifier: Apache-2.0
// StatsParse's gates in the order the parser meets them: selectors, enable property, tag.
#include "host/footer/footer_gate.h"

#include <fmt/format.h>

#include <cstdlib>

#include "runner/footer_layout.h"

namespace sensorhost {

namespace {

// Names the gate that stopped a parse by repeating the parser's tests on the values the host
// passed. The tests run in a fixed order and the first failure returns, so a call with both wrong
// selectors and a wrong tag is put down to the selectors. When all of them pass, the answer says
// that none of these gates explains it.
constexpr int kStatsType = 2;
constexpr int kStatsSubType = 15;
constexpr char kEnableProperty[] = "persist.vendor.camera.3HDR.enable";
constexpr char kEnableDefault[] = "1";

}  // namespace

std::string footerGate(int statsType, int statsSubType, uint32_t tag,
                       const std::vector<std::pair<std::string, std::string>>& properties) {
    if (statsType != kStatsType || statsSubType != kStatsSubType) {
        return fmt::format(
                "the selectors: statsType {} and statsSubType {}, the parser takes {} "
                "and {}",
                statsType, statsSubType, kStatsType, kStatsSubType);
    }
    std::string enable = kEnableDefault;
    bool set = false;
    // No break on a match, so the last setting wins: "1" followed by "0" leaves "0", and the gate
    // is closed.
    for (const auto& [key, value] : properties) {
        if (key == kEnableProperty) {
            enable = value;
            set = true;
        }
    }
    // The parser reads the value with atoi: only a leading 1 enables it.
    if (std::atoi(enable.c_str()) != 1) {
        return fmt::format("the enable property: {} is \"{}\"{}, the parser runs only for 1",
                           kEnableProperty, enable, set ? "" : " (its default)");
    }
    // The width of 6 counts the 0x prefix, so a tag of 1 prints as 0x0001.
    if (tag != footer_layout::kFooterTag) {
        return fmt::format("the tag: {:#06x}, the parser takes {:#06x}", tag,
                           footer_layout::kFooterTag);
    }
    return "none of its gates that the host can see (selectors, enable property, tag)";
}

}  // namespace sensorhost
