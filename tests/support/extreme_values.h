// SPDX-License-Identifier: Apache-2.0
// The extreme inputs every table function must survive: floats, words, oversized map counts.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "test_plugins.h"

namespace quorlen::test {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kDenormMin = std::numeric_limits<float>::denorm_min();

struct FloatInput {
    const char* name;
    float value;
};

// Every float input of a table function is tried at each of these.
inline const FloatInput kExtremeFloats[] = {
        {"NaN", kNaN}, {"+inf", kInf},           {"-inf", -kInf}, {"+0", 0.0f},
        {"-0", -0.0f}, {"denormal", kDenormMin}, {"-1", -1.0f},   {"1e30", 1e30f},
};

struct WordInput {
    std::string name;
    uint32_t value;
};

// Every integer input is tried at these, and at its own thresholds and their neighbours.
inline std::vector<WordInput> extremeWords(std::initializer_list<uint32_t> thresholds = {}) {
    std::vector<WordInput> words;
    auto add = [&words](uint32_t value) {
        for (const WordInput& word : words) {
            if (word.value == value) {
                return;
            }
        }
        std::ostringstream name;
        name << "0x" << std::hex << value;
        words.push_back({name.str(), value});
    };
    for (uint32_t value : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        add(value);
    }
    for (uint32_t threshold : thresholds) {
        add(threshold - 1);
        add(threshold);
        add(threshold + 1);
    }
    return words;
}

// Register-map counts outside the format; every builder reads at most ten slots of each array.
constexpr uint32_t kOversizedCounts[] = {11, 1000, 0xFFFFFFFF};

// A settings count at every kind of word, around the ten slots, and past them.
inline std::vector<WordInput> settingCounts() {
    std::vector<WordInput> counts = extremeWords({10});
    for (uint32_t count : kOversizedCounts) {
        counts.push_back({std::to_string(count), count});
    }
    return counts;
}

// Entries [0, pre) are copies of the map's pre-settings, auxWord included; entries [postFirst,
// postFirst + post) copies of its post-settings, whose auxWord stays the marker; the reserved
// words of all of them stay the marker.
inline void expectSettingsCopies(const RegisterSettingList& list, const SensorRegisterMap& map,
                                 uint32_t pre, uint32_t postFirst, uint32_t post) {
    for (uint32_t i = 0; i < pre; ++i) {
        SCOPED_TRACE(testing::Message() << "pre-setting " << i);
        const RegisterSetting& entry = list.entries[i];
        const RegisterSetting& setting = map.preSettings[i];
        EXPECT_EQ(entry.registerAddr, setting.registerAddr);
        EXPECT_EQ(entry.addrSize, setting.addrSize);
        EXPECT_EQ(entry.dataSize, setting.dataSize);
        EXPECT_EQ(entry.auxWord, setting.auxWord);
        EXPECT_EQ(entry.registerData, setting.registerData);
        EXPECT_TRUE(isMarkerWord(&entry.reserved0));
        EXPECT_TRUE(isMarkerWord(&entry.reserved1));
    }
    for (uint32_t j = 0; j < post; ++j) {
        SCOPED_TRACE(testing::Message() << "post-setting " << j);
        const RegisterSetting& entry = list.entries[postFirst + j];
        const RegisterSetting& setting = map.postSettings[j];
        EXPECT_EQ(entry.registerAddr, setting.registerAddr);
        EXPECT_EQ(entry.addrSize, setting.addrSize);
        EXPECT_EQ(entry.dataSize, setting.dataSize);
        EXPECT_EQ(entry.registerData, setting.registerData);
        EXPECT_TRUE(isMarkerWord(&entry.auxWord));
        EXPECT_TRUE(isMarkerWord(&entry.reserved0));
        EXPECT_TRUE(isMarkerWord(&entry.reserved1));
    }
}

// Bit-exact comparison of floats, NaN included (all NaNs the plug-ins produce are computed, so
// only their NaN-ness is compared).
inline bool sameFloat(float actual, float expected) {
    if (expected != expected) {
        return actual != actual;
    }
    return bitsOf(actual) == bitsOf(expected);
}

// A marker-filled record on the heap at its exact size, so that ASan sees any access past it.
template <typename T>
std::unique_ptr<T> markerRecord() {
    auto record = std::make_unique<T>();
    fillMarker(*record);
    return record;
}

// Every entry from `first` on still holds the marker in all seven words.
inline bool entriesUntouchedFrom(const RegisterSettingList& list, uint32_t first) {
    const auto blank = markerFilled<RegisterSetting>();
    for (uint32_t i = first; i < kRegisterListCapacity; ++i) {
        if (std::memcmp(&list.entries[i], &blank, sizeof(blank)) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace quorlen::test
