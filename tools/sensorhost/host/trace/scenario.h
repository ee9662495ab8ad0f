// SPDX-License-Identifier: Apache-2.0
// Scenarios: an ordered list of host calls in JSON, checked as a whole, then run against the
// loaded plug-ins with every call's inputs and outputs going to a trace.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "host/io/json_values.h"
#include "host/plugin/session.h"
#include "host/trace/trace.h"

namespace sensorhost {

// Frame numbers of a "frames" step, as a footer's 16-bit frame number carries them.
constexpr uint32_t kMaxFrameNumber = 0xFFFF;
// A scenario runs at most this many calls, frame ramps counted call by call: each call's record
// is kept for the trace and its comparison.
constexpr uint64_t kMaxScenarioCalls = 250000;

class Scenario {
  public:
    // Parses and checks the whole scenario before anything runs; `name` is used in messages and
    // `baseDir` resolves the relative file names it contains (footer files, maps).
    Scenario(const std::string& text, const std::string& name, const std::string& baseDir);
    static Scenario fromFile(const std::string& path);

    const std::string& description() const { return description_; }
    size_t stepCount() const;

    // Runs every step in order. Each call's record goes to `trace` and then to `observe`.
    void run(Session& session, TraceWriter& trace,
             const std::function<void(const Json&)>& observe = {}) const;

  private:
    void check() const;
    // Checks step `i` and adds the calls it will make to `calls`.
    void checkStep(size_t i, uint64_t& calls) const;
    Json root_;
    std::string name_;
    std::string baseDir_;
    std::string description_;
};

}  // namespace sensorhost
