// SPDX-License-Identifier: Apache-2.0
// A simulation's per-frame trace held against a bus timeline: the writes that take effect on each
// frame, compared frame by frame.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "host/io/json_values.h"

namespace sensorhost::sim {

// A simulation's per-frame trace (simulate --trace) read alongside a bus timeline: the writes
// that take effect on each frame compared, each difference as {"frame", "writtenFrame",
// "register", "address", "trace", "bus"}. The trace is read line by line as frames come.
class TraceExpectation {
  public:
    // `latencyOf`: frames from a register's write to the frame it takes effect on.
    TraceExpectation(const std::string& tracePath, std::function<uint32_t(uint32_t)> latencyOf);
    ~TraceExpectation();
    void compare(const Json& busFrame);
    // The frames the trace has beyond the bus timeline count as differences too.
    void finish();
    size_t differenceCount() const { return count_; }
    const Json& differences() const { return differences_; }

  private:
    struct Reader;
    std::unique_ptr<Reader> reader_;
    std::function<uint32_t(uint32_t)> latencyOf_;
    Json differences_ = Json::array();
    size_t count_ = 0;
};

}  // namespace sensorhost::sim
