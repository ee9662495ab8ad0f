// SPDX-License-Identifier: Apache-2.0
// Field tables of ExposureCalcResult, ExposureSettingsRequest and StatsParseResult, and the
// generic JSON of records and register lists built from them.
#include "host/records/record_fields.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "quorlen/sensor/function_records.h"

namespace sensorhost {

namespace {

// The member's own spelling becomes both the JSON key and the offset, so renaming a member of the
// struct also renames the key that readers of the record look up.
#define QUORLEN_FIELD(Record, field, kind)               \
    FieldInfo {                                          \
#field, offsetof(Record, field), FieldKind::kind \
    }

// The default branch covers U32, S32 and F32, all four bytes wide. A new kind of another width
// needs its own case here, because both the reading of a value and the untouched check take their
// byte count from this function.
size_t fieldSize(FieldKind kind) {
    switch (kind) {
        case FieldKind::U16:
            return 2;
        case FieldKind::U8:
            return 1;
        default:
            return 4;
    }
}

// Copies the field's bytes into a zeroed word, so a U16 or U8 leaves the remaining bytes 0. This
// gives the plain value where the low byte comes first in memory. Going through memcpy avoids
// alignment and aliasing trouble, and a float arrives as its raw bits.
uint32_t readUnsigned(const void* record, const FieldInfo& field) {
    const auto* bytes = static_cast<const uint8_t*>(record) + field.offset;
    uint32_t value = 0;
    std::memcpy(&value, bytes, fieldSize(field.kind));
    return value;
}

}  // namespace

// The table is a function-local static: it is built on the first call, and the returned reference
// stays valid for the rest of the program.
const std::vector<FieldInfo>& exposureCalcRequestFields() {
    using R = ExposureCalcRequest;
    static const std::vector<FieldInfo> fields = {
            QUORLEN_FIELD(R, realGain, F32),        QUORLEN_FIELD(R, lineCount, U32),
            QUORLEN_FIELD(R, realGainB, F32),       QUORLEN_FIELD(R, lineCountB, U32),
            QUORLEN_FIELD(R, realGainC, F32),       QUORLEN_FIELD(R, lineCountC, U32),
            QUORLEN_FIELD(R, sensorModeIndex, U32),
    };
    return fields;
}

// C's analog-side code is the member gainCodeC, without the "analog" that A and B have. The
// warnings look these keys up by their exact spelling, so the names must stay in step with the
// lookups there.
const std::vector<FieldInfo>& exposureCalcResultFields() {
    using R = ExposureCalcResult;
    static const std::vector<FieldInfo> fields = {
            QUORLEN_FIELD(R, analogRealGain, F32),   QUORLEN_FIELD(R, analogGainCode, U32),
            QUORLEN_FIELD(R, digitalRealGain, F32),  QUORLEN_FIELD(R, digitalGainCode, U32),
            QUORLEN_FIELD(R, analogRealGainC, F32),  QUORLEN_FIELD(R, gainCodeC, U32),
            QUORLEN_FIELD(R, digitalRealGainC, F32), QUORLEN_FIELD(R, digitalGainCodeC, U32),
            QUORLEN_FIELD(R, analogRealGainB, F32),  QUORLEN_FIELD(R, analogGainCodeB, U32),
            QUORLEN_FIELD(R, digitalRealGainB, F32), QUORLEN_FIELD(R, digitalGainCodeB, U32),
            QUORLEN_FIELD(R, ispDigitalGain, F32),   QUORLEN_FIELD(R, lineCount, U32),
            QUORLEN_FIELD(R, lineCountC, U32),       QUORLEN_FIELD(R, lineCountB, U32),
    };
    return fields;
}

const std::vector<FieldInfo>& exposureSettingsRequestFields() {
    using R = ExposureSettingsRequest;
    // A lambda builds this table because the array words need a loop, while the static still has
    // to be initialised exactly once.
    static const std::vector<FieldInfo> fields = [] {
        std::vector<FieldInfo> f = {
                QUORLEN_FIELD(R, analogGainCode, U32),
                QUORLEN_FIELD(R, digitalGainCode, U32),
                QUORLEN_FIELD(R, lineCount, U32),
                QUORLEN_FIELD(R, frameLengthLines, U32),
                QUORLEN_FIELD(R, gainCodeC, U32),
                QUORLEN_FIELD(R, digitalGainCodeC, U32),
                QUORLEN_FIELD(R, notUsed28, U32),
                QUORLEN_FIELD(R, digitalGainCodeB, U32),
                QUORLEN_FIELD(R, lineCountC, U32),
                QUORLEN_FIELD(R, lineCountB, U32),
                QUORLEN_FIELD(R, snapLineCount, S32),
                QUORLEN_FIELD(R, snapLineCountC, S32),
                QUORLEN_FIELD(R, requestedFrameLengthLines, S32),
                QUORLEN_FIELD(R, frameLengthMode, U32),
                QUORLEN_FIELD(R, hdrEnabled, U32),
                QUORLEN_FIELD(R, hdrExposureMode, U32),
        };
        // The unused words are checked too: a plug-in must leave them alone.
        static const char* notUsed52[] = {"notUsed52[0]", "notUsed52[1]", "notUsed52[2]"};
        // Each array element is a 32-bit word, so element i lies 4 * i bytes after the start of
        // the array: element 2 is 8 bytes in.
        for (size_t i = 0; i < 3; ++i) {
            f.push_back({notUsed52[i], offsetof(R, notUsed52) + 4 * i, FieldKind::U32});
        }
        // FieldInfo keeps only a pointer to its name, so the generated strings need static storage
        // to outlive the lambda.
        static std::vector<std::string> names;
        names.reserve(25);
        for (size_t i = 0; i < 25; ++i) {
            names.push_back("notUsed72[" + std::to_string(i) + "]");
        }
        // The pointers are taken in a second loop, once names has stopped growing. A short string
        // can hold its characters inside the string object, so a reallocation after c_str() would
        // leave dangling names in the table.
        for (size_t i = 0; i < 25; ++i) {
            f.push_back({names[i].c_str(), offsetof(R, notUsed72) + 4 * i, FieldKind::U32});
        }
        return f;
    }();
    return fields;
}

const std::vector<FieldInfo>& statsParseResultFields() {
    using R = StatsParseResult;
    // The three buffer kinds are spelled out by hand at byte offsets 0, 4 and 8 of their array, so
    // that each element gets its own key.
    static const std::vector<FieldInfo> fields = {
            {"primaryBufferKinds[0]", offsetof(R, primaryBufferKinds), FieldKind::U32},
            {"primaryBufferKinds[1]", offsetof(R, primaryBufferKinds) + 4, FieldKind::U32},
            {"primaryBufferKinds[2]", offsetof(R, primaryBufferKinds) + 8, FieldKind::U32},
            QUORLEN_FIELD(R, primaryBlockBytes, U32),
            QUORLEN_FIELD(R, primaryStatsCode, U32),
            QUORLEN_FIELD(R, primaryPresent, U16),
            QUORLEN_FIELD(R, primaryReserved, U32),
            QUORLEN_FIELD(R, primarySectionId, U32),
            QUORLEN_FIELD(R, primaryBufferCount, U32),
            QUORLEN_FIELD(R, secondaryBufferKind, U32),
            QUORLEN_FIELD(R, secondaryBlockBytes, U32),
            QUORLEN_FIELD(R, secondaryStatsCode, U32),
            QUORLEN_FIELD(R, secondaryPresent, U16),
            QUORLEN_FIELD(R, secondaryReserved, U32),
            QUORLEN_FIELD(R, secondarySectionId, U32),
            QUORLEN_FIELD(R, secondaryBufferCount, U32),
            QUORLEN_FIELD(R, thumbBufferKind, U32),
            QUORLEN_FIELD(R, thumbParam0, U32),
            QUORLEN_FIELD(R, thumbParam1, U32),
            QUORLEN_FIELD(R, thumbParam2, U32),
            QUORLEN_FIELD(R, thumbParam3, U32),
            QUORLEN_FIELD(R, thumbSampleCount, U32),
            QUORLEN_FIELD(R, thumbSampleBits, U16),
            QUORLEN_FIELD(R, thumbFlags, U32),
    };
    return fields;
}

// The test is on bytes, not on a value, so it works alike for each kind. A field that was really
// written with 0x5C in all its bytes cannot be told from an unwritten one: for a U32 that is the
// value 1549556828.
bool fieldUntouched(const void* record, const FieldInfo& field) {
    const auto* bytes = static_cast<const uint8_t*>(record) + field.offset;
    for (size_t i = 0; i < fieldSize(field.kind); ++i) {
        if (bytes[i] != kHostMarker) {
            return false;
        }
    }
    return true;
}

// The marker check has to come first, since marker bytes would otherwise decode to an
// ordinary-looking number.
Json fieldJson(const void* record, const FieldInfo& field) {
    if (fieldUntouched(record, field)) {
        return nullptr;
    }
    const uint32_t raw = readUnsigned(record, field);
    switch (field.kind) {
        case FieldKind::F32:
            return floatJson(floatFromBits(raw));
        // The same 32 bits are reinterpreted as signed, so 0xFFFFFFFF shows as -1 rather than
        // 4294967295.
        case FieldKind::S32:
            return static_cast<int32_t>(raw);
        default:
            return raw;
    }
}

// The record comes in as an untyped pointer, so the compiler cannot check it against the table.
// The caller must pair each struct with its own field table, or the offsets read unrelated memory.
Json recordJson(const void* record, const std::vector<FieldInfo>& fields) {
    Json out = Json::object();
    for (const FieldInfo& field : fields) {
        out[field.name] = fieldJson(record, field);
    }
    return out;
}

Json changedFields(const void* before, const void* after, const std::vector<FieldInfo>& fields) {
    Json out = Json::object();
    for (const FieldInfo& field : fields) {
        // Raw bits are compared, not numbers: 0.0 and -0.0 count as a change, while a NaN with
        // unchanged bits does not.
        if (readUnsigned(before, field) != readUnsigned(after, field)) {
            out[field.name] = fieldJson(after, field);
        }
    }
    return out;
}

Json registerListJson(const RegisterSettingList& list) {
    using S = RegisterSetting;
    // The code below picks these fields by position: 0 is the address, 3 and 6 are the reserved
    // words, 4 is auxWord and 5 is the data. Reordering the table would put values under the wrong
    // keys without any error.
    static const std::vector<FieldInfo> entryFields = {
            QUORLEN_FIELD(S, registerAddr, U32), QUORLEN_FIELD(S, addrSize, U32),
            QUORLEN_FIELD(S, dataSize, U32),     QUORLEN_FIELD(S, reserved0, U32),
            QUORLEN_FIELD(S, auxWord, U32),      QUORLEN_FIELD(S, registerData, U32),
            QUORLEN_FIELD(S, reserved1, U32),
    };
    Json out = Json::object();
    const FieldInfo countField{"count", offsetof(RegisterSettingList, count), FieldKind::U32};
    out["count"] = fieldJson(&list, countField);
    // An unwritten count still holds marker bytes, a huge number, so it shows no entries. A
    // written count is capped at the capacity, which keeps the loop inside the array even when the
    // builder reports more; "count" itself still shows the uncapped number.
    const uint32_t shown =
            out["count"].is_null() ? 0 : std::min<uint32_t>(list.count, kRegisterListCapacity);
    Json entries = Json::array();
    for (uint32_t i = 0; i < shown; ++i) {
        const S& e = list.entries[i];
        Json entry = Json::object();
        const Json addr = fieldJson(&e, entryFields[0]);
        // The hex text is made from the raw word, so the null has to be decided separately.
        // Otherwise an untouched address would appear as a real register.
        entry["addr"] = addr.is_null() ? Json(nullptr) : Json(hexText(e.registerAddr));
        entry["addrSize"] = fieldJson(&e, entryFields[1]);
        entry["dataSize"] = fieldJson(&e, entryFields[2]);
        entry["auxWord"] = fieldJson(&e, entryFields[4]);
        entry["data"] = fieldJson(&e, entryFields[5]);
        entry["reserved0"] = fieldJson(&e, entryFields[3]);
        entry["reserved1"] = fieldJson(&e, entryFields[6]);
        entries.push_back(entry);
    }
    out["entries"] = entries;
    // Counts slots beyond the shown ones in which at least one field was written. The break makes
    // a slot count once however many of its fields changed. With an unwritten count the scan
    // starts at slot 0, so entries filled without a count still show up here.
    uint32_t writtenPast = 0;
    for (uint32_t i = shown; i < kRegisterListCapacity; ++i) {
        for (const FieldInfo& field : entryFields) {
            if (!fieldUntouched(&list.entries[i], field)) {
                ++writtenPast;
                break;
            }
        }
    }
    out["writtenPastCount"] = writtenPast;
    return out;
}

// Reads back the hex text that registerListJson writes; base 16 accepts the 0x prefix. The entry
// must have an "addr" key, which may be null. A result of 0 therefore means either a null address
// or a real address 0.
uint32_t entryAddress(const Json& entry) {
    return entry["addr"].is_string() ? static_cast<uint32_t>(std::stoul(
                                               entry["addr"].get<std::string>(), nullptr, 16))
                                     : 0;
}

}  // namespace sensorhost
