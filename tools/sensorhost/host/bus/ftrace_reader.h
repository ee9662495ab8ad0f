// SPDX-License-Identifier: Apache-2.0
// The kernel's trace text, read event by event: the ftrace `trace` and `trace_pipe` formats
// (with or without the irq-flags column), `trace-cmd report` lines, and the i2c and V4L2 events
// a camera bring-up enables. Streamed in pieces, so a trace of any size costs bounded memory.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace sensorhost::bus {

enum class EventKind : uint8_t {
    kI2cWrite,   // a message the host sent: its bytes
    kI2cRead,    // a read message queued: no bytes yet
    kI2cReply,   // the bytes a read message brought back
    kI2cResult,  // a transfer's end: messages done, or an error
    kFrame,      // a frame buffer completed (vb2_v4l2_buf_done) or dequeued (v4l2_dqbuf)
};

struct BusEvent {
    EventKind kind = EventKind::kI2cWrite;
    uint64_t lineNumber = 0;  // 1-based, in the file
    uint64_t timeUs = 0;      // the trace clock, in microseconds
    uint32_t cpu = 0;
    uint32_t adapter = 0;  // i2c-N
    uint32_t message = 0;  // the message's index in its transfer (#N)
    uint32_t address = 0;  // 7- or 10-bit address
    uint32_t flags = 0;
    uint32_t length = 0;
    int32_t result = 0;     // i2c_result: ret
    uint32_t sequence = 0;  // a frame's sequence number
    uint32_t minor = 0;     // a frame's video device
    bool dequeued = false;  // a frame seen by v4l2_dqbuf rather than vb2_v4l2_buf_done
    std::vector<uint8_t> bytes;
};

// What the reader met besides the events it returns.
struct ReadCounts {
    uint64_t lines = 0;
    uint64_t events = 0;       // returned
    uint64_t smbus = 0;        // smbus_* events, skipped
    uint64_t otherEvents = 0;  // well-formed events of other kinds, skipped
    uint64_t comments = 0;     // "# ..." header lines and trace-cmd's own lines
    uint64_t unreadable = 0;   // lines that are none of these
    uint64_t reordered = 0;    // events that came after a later timestamp and were put back
    // The first few unreadable lines, as "LINE: text".
    std::vector<std::string> unreadableQuoted;
};

// Parses one line of trace text. Returns true and fills `event` for an i2c or frame event;
// false otherwise, counting what the line was in `counts`.
bool parseTraceLine(const std::string& line, uint64_t lineNumber, BusEvent* event,
                    ReadCounts* counts);

class FtraceReader {
  public:
    // Opens the file as every input (a regular file, never waiting on a FIFO); throws HostError
    // naming it.
    explicit FtraceReader(const std::string& path);
    ~FtraceReader();
    FtraceReader(const FtraceReader&) = delete;
    FtraceReader& operator=(const FtraceReader&) = delete;

    // The next event in timestamp order; false after the last. Events of different CPUs may
    // reach the text out of order (trace_pipe, merged captures): they are held in a window of
    // kReorderWindow events and released oldest first.
    bool next(BusEvent* event);
    const ReadCounts& counts() const { return counts_; }
    const std::string& path() const { return path_; }

    static constexpr size_t kReorderWindow = 4096;
    // A line longer than this is unreadable (an i2c message of the longest length the kernel
    // traces is some 3 KiB of text).
    static constexpr size_t kMaxLineBytes = 64 * 1024;

  private:
    bool readLine(std::string* line, bool* tooLong);
    void fill();

    std::string path_;
    int fd_ = -1;
    std::string buffer_;
    size_t start_ = 0;
    bool ended_ = false;
    uint64_t lineNumber_ = 0;
    std::deque<BusEvent> window_;  // sorted by (time, line)
    ReadCounts counts_;
};

}  // namespace sensorhost::bus
