// SPDX-License-Identifier: Apache-2.0
// Scenarios: an ordered list of host calls in JSON, checked as a whole, then run against the
// loaded plug-ins with every call's inputs and outputs going to a trace.
#pragma once

#include <functional>
#include <string>

#include "host/json_values.h"
#include "host/session.h"
#include "host/trace.h"

namespace sensorhost {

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
    Json root_;
    std::string name_;
    std::string baseDir_;
    std::string description_;
};

}  // namespace sensorhost
