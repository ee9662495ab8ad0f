// SPDX-License-Identifier: Apache-2.0
// The white-balance list shared by varnik and teloma.
#include "white_balance.h"

#include "register_list.h"

namespace quorlen {

void fillWhiteBalanceList(RegisterSettingList* list, uint32_t code0, uint32_t code1,
                          uint32_t code2) {
    setGeneratedEntry(list->entries[0], kRegWhiteBalanceGain0, code0, kDataSize16);
    setGeneratedEntry(list->entries[1], kRegWhiteBalanceGain1, code1, kDataSize16);
    setGeneratedEntry(list->entries[2], kRegWhiteBalanceGain2, code2, kDataSize16);
    list->count = 3;
}

}  // namespace quorlen
