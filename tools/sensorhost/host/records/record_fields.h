// SPDX-License-Identifier: Apache-2.0
// Field tables of the host records, so that records and register lists print generically: a
// word that still holds the host's marker was not written and shows as null.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host/io/json_values.h"
#include "quorlen/sensor/api_table.h"

namespace sensorhost {

// Every host record sensorhost passes starts filled with this byte.
constexpr uint8_t kHostMarker = 0x5C;

template <typename T>
void fillHostMarker(T& record) {
    std::memset(static_cast<void*>(&record), kHostMarker, sizeof(T));
}

enum class FieldKind { U32, S32, F32, U16, U8 };

struct FieldInfo {
    const char* name;
    size_t offset;
    FieldKind kind;
};

const std::vector<FieldInfo>& exposureCalcRequestFields();
const std::vector<FieldInfo>& exposureCalcResultFields();
const std::vector<FieldInfo>& exposureSettingsRequestFields();
const std::vector<FieldInfo>& statsParseResultFields();

// True when every byte of the field still holds the marker.
bool fieldUntouched(const void* record, const FieldInfo& field);
// The field's value as JSON (floats exact), or null when untouched.
Json fieldJson(const void* record, const FieldInfo& field);
// {"name": value-or-null, ...} over the table.
Json recordJson(const void* record, const std::vector<FieldInfo>& fields);
// Fields whose value differs between two copies of a record: {"name": after}.
Json changedFields(const void* before, const void* after, const std::vector<FieldInfo>& fields);

// {"returned": r, "count": n, "entries": [...], "writtenPastCount": k} of a list that started
// marker-filled. Entries show addr (hex), addrSize, dataSize, auxWord, data, and reserved0/1;
// any of them null when the builder left the host's word.
Json registerListJson(const RegisterSettingList& list);
// The register address of one of those entries, 0 where its addr is null.
uint32_t entryAddress(const Json& entry);

}  // namespace sensorhost
