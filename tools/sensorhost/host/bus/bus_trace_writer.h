// SPDX-License-Identifier: Apache-2.0
// Register writes written out as the kernel traces them: the ftrace text of `events/i2c` and the
// V4L2 buffer events, so that a run made off the device reads back as a device's capture would.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/io/output_file.h"

namespace sensorhost::bus {

struct BusTraceOptions {
    uint32_t adapter = 2;     // i2c-2
    uint32_t address = 0x10;  // 7-bit
    // Consecutive registers in one message (the sensor's address auto-increments) instead of one
    // message per write.
    bool autoIncrement = false;
};

// One write as a list hands it over: a 16-bit register address and 1 or 2 data bytes.
struct ListWrite {
    uint32_t address = 0;
    uint32_t value = 0;
    uint32_t bytes = 2;
};

class BusTraceWriter {
  public:
    // Writes the ftrace header at once.
    BusTraceWriter(OutputFile& out, BusTraceOptions options);
    // The writes of one list as one i2c transfer at `timeUs`: its messages, then its result.
    void transfer(uint64_t timeUs, const std::vector<ListWrite>& writes);
    // A frame buffer completed by the capture driver (vb2_v4l2_buf_done) at `timeUs`.
    void frameDone(uint64_t timeUs, uint32_t sequence);

  private:
    void line(uint64_t timeUs, const char* task, uint32_t cpu, const char* flags,
              const std::string& event);

    OutputFile& out_;
    BusTraceOptions o_;
    uint32_t buffers_ = 0;
};

// "1834.276104": a trace timestamp.
std::string traceTimestamp(uint64_t timeUs);

}  // namespace sensorhost::bus
