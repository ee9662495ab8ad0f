// SPDX-License-Identifier: Apache-2.0
// teloma's FillAutoWhiteBalanceSettings: the shared three-register list, never mode-scaled.
#include "white_balance.h"

#include "plugin_abi.h"
#include "sensor.h"

// teloma has no sensor-mode state, so the same gains always give the same codes.
int FillAutoWhiteBalanceSettings(RegisterSettingList* list, float gain0, float gain1, float gain2) {
    if (list == nullptr) {
        return 0;
    }
    quorlen::fillWhiteBalanceList<teloma::kWhiteBalanceRows>(
            *list, quorlen::whiteBalanceCode(gain0), quorlen::whiteBalanceCode(gain1),
            quorlen::whiteBalanceCode(gain2));
    return 1;
}
