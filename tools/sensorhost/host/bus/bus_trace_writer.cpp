// SPDX-License-Identifier: Apache-2.0
// Register writes as the kernel traces them (see bus_trace_writer.h).
#include "host/bus/bus_trace_writer.h"

#include <fmt/format.h>

namespace sensorhost::bus {

namespace {

// The camera host's thread writes the sensor; the capture interrupt completes the buffers.
constexpr const char* kHostTask = "camerahalserver-612";
constexpr const char* kIrqTask = "irq/89-csi-rx-0";
// Buffer indexes cycle through 0 to 3, as a capture queue of four buffers would report them.
constexpr uint32_t kVideoBuffers = 4;

// The layout has to match what parseI2c in ftrace_reader.cpp accepts: hex address and flags, a
// decimal length equal to the byte count, and two hex digits per byte joined by dashes, such as
// l=4 [02-02-0c-e4].
std::string messageText(uint32_t adapter, uint32_t index, uint32_t address,
                        const std::vector<uint8_t>& bytes) {
    std::string data;
    for (size_t i = 0; i < bytes.size(); ++i) {
        data += fmt::format("{}{:02x}", i == 0 ? "" : "-", bytes[i]);
    }
    return fmt::format("i2c_write: i2c-{} #{} a={:03x} f=0000 l={} [{}]", adapter, index, address,
                       bytes.size(), data);
}

}  // namespace

// The fraction is padded to six digits because its position carries the value: 5000042 us is
// 5.000042, while an unpadded 5.42 would read back as 5420000 us.
std::string traceTimestamp(uint64_t timeUs) {
    return fmt::format("{}.{:06}", timeUs / 1000000, timeUs % 1000000);
}

// The output is kept by reference and must outlive the writer. The reader skips these header lines
// because they start with '#'.
BusTraceWriter::BusTraceWriter(OutputFile& out, BusTraceOptions options) : out_(out), o_(options) {
    out_.write(
            "# tracer: nop\n"
            "#\n"
            "#                                _-----=> irqs-off/BH-disabled\n"
            "#                               / _----=> need-resched\n"
            "#                              | / _---=> hardirq/softirq\n"
            "#                              || / _--=> preempt-depth\n"
            "#                              ||| / _-=> migrate-disable\n"
            "#                              |||| /     delay\n"
            "#           TASK-PID     CPU#  |||||  TIMESTAMP  FUNCTION\n"
            "#              | |         |   |||||     |         |\n");
}

void BusTraceWriter::line(uint64_t timeUs, const char* task, uint32_t cpu, const char* flags,
                          const std::string& event) {
    out_.write(fmt::format("{:>22} [{:03}] {} {:>12}: {}\n", task, cpu, flags,
                           traceTimestamp(timeUs), event));
}

// An empty list writes nothing, not even a result line. Otherwise all messages are built first,
// since the result line states their number.
void BusTraceWriter::transfer(uint64_t timeUs, const std::vector<ListWrite>& writes) {
    if (writes.empty()) {
        return;
    }
    std::vector<std::vector<uint8_t>> messages;
    uint32_t next = 0;
    for (const ListWrite& w : writes) {
        // A byte count other than 1 is written as two bytes.
        const uint32_t bytes = w.bytes == 1 ? 1 : 2;
        // A write joins the previous message only if its address is where that one ended: two
        // bytes at 0x0202 are continued by 0x0204, but not by 0x0206.
        if (!o_.autoIncrement || messages.empty() || w.address != next) {
            messages.push_back(
                    {static_cast<uint8_t>(w.address >> 8), static_cast<uint8_t>(w.address & 0xFF)});
        }
        // Data goes out high byte first, the order in which messageWrites puts a value together
        // again.
        if (bytes == 2)
            messages.back().push_back(static_cast<uint8_t>((w.value >> 8) & 0xFF));
        messages.back().push_back(static_cast<uint8_t>(w.value & 0xFF));
        next = (w.address + bytes) & 0xFFFF;
    }
    // A 400 kHz bus moves a four-byte message in about 100 us.
    constexpr uint64_t kMessageUs = 100;
    for (size_t i = 0; i < messages.size(); ++i) {
        line(timeUs + i * kMessageUs, kHostTask, 2, ".....",
             messageText(o_.adapter, static_cast<uint32_t>(i), o_.address, messages[i]));
    }
    // A ret equal to n is the kernel's sign of a complete transfer. Two messages at time t are
    // stamped t and t+100, and the result t+200.
    line(timeUs + messages.size() * kMessageUs, kHostTask, 2, ".....",
         fmt::format("i2c_result: i2c-{} n={} ret={}", o_.adapter, messages.size(),
                     messages.size()));
}

// The three zeros after the time turn microseconds into the nanoseconds of the buffer timestamp.
// The sequence is what the reader takes as the frame number.
void BusTraceWriter::frameDone(uint64_t timeUs, uint32_t sequence) {
    line(timeUs, kIrqTask, 0, "d.h1.",
         fmt::format("vb2_v4l2_buf_done: minor = 0, index = {}, type = VIDEO_CAPTURE_MPLANE, "
                     "bytesused = 0, flags = DONE|TIMESTAMP_MONOTONIC, field = NONE, "
                     "timestamp = {}000, timecode = {{ type = 0, flags = , frames = 0, "
                     "seconds = 0, minutes = 0, hours = 0, userbits = {{ 0 0 0 0 }} }}, "
                     "sequence = {}",
                     buffers_ % kVideoBuffers, timeUs, sequence));
    ++buffers_;
}

}  // namespace sensorhost::bus
