// SPDX-License-Identifier: Apache-2.0
// A sensor's traffic on its bus in its own terms: the i2c messages to its address become register
// writes (a 16-bit register address, then data split into registers by their widths, the address
// incrementing), and the writes group into bursts, one per frame when the trace marks frames.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/bus/ftrace_reader.h"

namespace sensorhost::bus {

struct RegisterWrite {
    uint32_t address = 0;
    uint32_t value = 0;
    uint32_t bytes = 2;  // data bytes
    uint64_t timeUs = 0;
    uint64_t lineNumber = 0;
    bool partial = false;  // the message ended inside the register
};

struct RegisterRead {
    uint32_t address = 0;
    std::vector<uint8_t> bytes;  // the reply, when the trace has it
    uint64_t timeUs = 0;
    uint64_t lineNumber = 0;
};

// The writes between two frame events (or, without them, between two gaps). `frame` is the frame
// the burst was written for: the one after the last frame event before it, numbered by that
// event's sequence plus one (the first burst before any event: the first event's sequence).
struct Burst {
    std::optional<uint32_t> frame;
    uint64_t firstUs = 0;
    uint64_t lastUs = 0;
    std::vector<RegisterWrite> writes;
    std::vector<RegisterRead> reads;
    // The frame event that ended it, when one did.
    std::optional<uint64_t> endedByFrameAtUs;
};

// What the selection kept and left.
struct SelectionCounts {
    uint64_t messagesKept = 0;
    uint64_t otherAddress = 0;  // messages to other devices on the chosen adapter
    uint64_t otherAdapter = 0;
    uint64_t failedTransfers = 0;  // i2c_result with a negative ret on the chosen adapter
    uint64_t shortMessages = 0;    // a write shorter than a register address
    uint64_t frameEvents = 0;
    uint64_t frameEventsOtherDevice = 0;
};

// The data width (1 or 2 bytes) of the register at an address, as the sheet states it.
using WidthOf = std::function<uint32_t(uint32_t address)>;

// Splits one write message's bytes into register writes.
std::vector<RegisterWrite> messageWrites(const BusEvent& message, const WidthOf& widthOf);

struct BurstOptions {
    std::optional<uint32_t> adapter;  // none: the adapter the address is seen on first
    uint32_t address = 0x10;
    // Without frame events: a new burst after this long without a write.
    uint64_t gapUs = 8000;
    // Frame events of this video device only (none: the first device that reports a frame).
    std::optional<uint32_t> videoMinor;
};

// Builds bursts from events in time order; `emit` receives each burst as it closes.
class BurstBuilder {
  public:
    BurstBuilder(BurstOptions options, WidthOf widthOf, std::function<void(Burst&&)> emit);
    void add(const BusEvent& event);
    void finish();
    const SelectionCounts& counts() const { return counts_; }
    bool sawFrames() const { return lastFrame_.has_value(); }
    // The adapter chosen, or first seen with the address.
    std::optional<uint32_t> adapter() const { return o_.adapter; }

  private:
    void close(std::optional<uint64_t> endedAtUs);
    bool chosen(const BusEvent& event);

    BurstOptions o_;
    WidthOf widthOf_;
    std::function<void(Burst&&)> emit_;
    SelectionCounts counts_;
    Burst current_;
    bool open_ = false;
    std::optional<uint32_t> lastFrame_;
    std::optional<uint32_t> pendingReadAddress_;
    uint64_t lastWriteUs_ = 0;
};

// One address's score for --address auto: of its write messages, how many decode into
// registers the sheet knows.
struct AddressScore {
    uint32_t adapter = 0;
    uint32_t address = 0;
    uint64_t messages = 0;
    uint64_t known = 0;
    double score() const { return messages == 0 ? 0.0 : double(known) / double(messages); }
};

// Reads the whole trace once and scores every address seen; the best first (ties: more
// messages, then the lower address).
std::vector<AddressScore> scoreAddresses(const std::string& path,
                                         const std::function<bool(uint32_t)>& known,
                                         const WidthOf& widthOf);

}  // namespace sensorhost::bus
