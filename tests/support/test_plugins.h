// SPDX-License-Identifier: Apache-2.0
// Test helpers: open a built plug-in by file name, and marker-filled host records.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "plugin_loader.h"
#include "record_bits.h"

namespace quorlen::test {

inline bool isMarkerWord(const void* field) {
    uint32_t word;
    std::memcpy(&word, field, sizeof(word));
    return word == kMarkerWord;
}

// Loads com.quorlen.sensor.<sensor>.so from the build's plug-in directory; fails the test if not.
class LoadedPlugin {
  public:
    explicit LoadedPlugin(const std::string& sensor) {
        loaded_ = library_.open(pluginFileName(sensor), QUORLEN_PLUGIN_DIR);
        EXPECT_TRUE(loaded_) << library_.error();
    }
    bool ok() const { return loaded_; }
    const SensorLibraryApiTable& table() const { return library_.table(); }
    PluginLibrary& library() { return library_; }

  private:
    PluginLibrary library_;
    bool loaded_ = false;
};

// Switches varnik's sensor mode through the table, as a host does; returns the switch's answer.
inline int switchSensorMode(const SensorLibraryApiTable& table, uint8_t mode) {
    auto list = markerFilled<RegisterSettingList>();
    auto request = markerFilled<ModeSwitchRequest>();
    request.requestedSensorMode = mode;
    return table.modeSwitchingSettings(&list, &request);
}

// A fixture for one plug-in's CalculateExposure: the plug-in loaded (a test stops when it is not)
// and calculate() calling the table's slot.
class ExposureTest : public ::testing::Test {
  protected:
    explicit ExposureTest(const std::string& sensor) : plugin_(sensor) {}
    void SetUp() override { ASSERT_TRUE(plugin_.ok()); }
    int calculate(ExposureCalcResult* result, ExposureCalcRequest* request) {
        return plugin_.table().calculateExposure(result, request);
    }
    // A missing result or request is answered with 0, and neither record is touched.
    void expectNullPointersWriteNothing(ExposureCalcRequest request) {
        const auto requestBefore = request;
        auto result = markerFilled<ExposureCalcResult>();
        const auto resultBefore = result;
        EXPECT_EQ(calculate(nullptr, &request), 0);
        EXPECT_EQ(calculate(&result, nullptr), 0);
        EXPECT_EQ(calculate(nullptr, nullptr), 0);
        EXPECT_EQ(std::memcmp(&request, &requestBefore, sizeof(request)), 0);
        EXPECT_EQ(std::memcmp(&result, &resultBefore, sizeof(result)), 0);
    }
    LoadedPlugin plugin_;
};

}  // namespace quorlen::test
