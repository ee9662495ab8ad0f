// SPDX-License-Identifier: Apache-2.0
// A sensor's bus traffic as register writes grouped in bursts (see bus_bursts.h).
#include "host/bus/bus_bursts.h"

#include <algorithm>
#include <tuple>

namespace sensorhost::bus {

namespace {

// Tested on write-kind events too, since the flags come straight from the trace line and a message
// flagged as a read carries no register data to decode.
constexpr uint32_t kReadFlag = 0x0001;  // I2C_M_RD

}  // namespace

// The first two bytes are the register address, high byte first, and the rest is cut up by
// widthOf. With two-byte registers, 02-02-0c-e4 becomes one write of 0x0ce4 to 0x0202. Under three
// bytes there is no data and the result is empty.
std::vector<RegisterWrite> messageWrites(const BusEvent& m, const WidthOf& widthOf) {
    std::vector<RegisterWrite> writes;
    if (m.bytes.size() < 3) {
        return writes;
    }
    uint32_t address = (uint32_t{m.bytes[0]} << 8) | m.bytes[1];
    size_t at = 2;
    while (at < m.bytes.size()) {
        // The clamp keeps the loop moving, since a width of 0 would never advance `at`, and keeps
        // the value within its 32 bits.
        const uint32_t width = std::max<uint32_t>(1, std::min<uint32_t>(4, widthOf(address)));
        RegisterWrite w;
        w.address = address;
        w.timeUs = m.timeUs;
        w.lineNumber = m.lineNumber;
        // A message that ends early leaves the bytes it had in the low end of the value: a lone 0c
        // for a two-byte register gives 0x0c with partial set.
        const size_t take = std::min<size_t>(width, m.bytes.size() - at);
        for (size_t i = 0; i < take; ++i) {
            w.value = (w.value << 8) | m.bytes[at + i];
        }
        w.bytes = static_cast<uint32_t>(take);
        w.partial = take < width;
        writes.push_back(w);
        at += take;
        address = (address + width) & 0xFFFF;
    }
    return writes;
}

BurstBuilder::BurstBuilder(BurstOptions options, WidthOf widthOf, std::function<void(Burst&&)> emit)
    : o_(std::move(options)), widthOf_(std::move(widthOf)), emit_(std::move(emit)) {}

bool BurstBuilder::chosen(const BusEvent& e) {
    if (o_.adapter && e.adapter != *o_.adapter) {
        ++counts_.otherAdapter;
        return false;
    }
    // A result event carries no device address, so it has to be handled before the address
    // comparison and is counted by adapter only.
    if (e.kind == EventKind::kI2cResult) {
        if (e.result < 0)
            ++counts_.failedTransfers;
        return false;
    }
    if (e.address != o_.address) {
        ++counts_.otherAddress;
        return false;
    }
    // The first message to the wanted address fixes the adapter, and from then on the first test
    // turns away the same address on another bus.
    if (!o_.adapter)
        o_.adapter = e.adapter;
    return true;
}

// A frame event emits a burst even when nothing was written, so idle frames still show up. The
// reset is needed because current_ has just been moved from.
void BurstBuilder::close(std::optional<uint64_t> endedAtUs) {
    current_.endedByFrameAtUs = endedAtUs;
    if (open_ || endedAtUs) {
        emit_(std::move(current_));
    }
    current_ = Burst{};
    open_ = false;
}

void BurstBuilder::add(const BusEvent& e) {
    if (e.kind == EventKind::kFrame) {
        if (o_.videoMinor && e.minor != *o_.videoMinor) {
            ++counts_.frameEventsOtherDevice;
            return;
        }
        if (!o_.videoMinor)
            o_.videoMinor = e.minor;
        ++counts_.frameEvents;
        // The burst that this event ends was written for the frame after the previous event.
        current_.frame = lastFrame_ ? *lastFrame_ + 1 : e.sequence;
        // A burst without writes has no times of its own and takes the frame event's.
        if (!open_)
            current_.firstUs = current_.lastUs = e.timeUs;
        close(e.timeUs);
        // Updated only after the close, because the burst's number comes from the event before it:
        // after sequence 41 the writes belong to 42, even if the next event says 44.
        lastFrame_ = e.sequence;
        return;
    }
    if (!chosen(e)) {
        return;
    }
    ++counts_.messagesKept;
    if (e.kind == EventKind::kI2cRead || e.kind == EventKind::kI2cReply) {
        RegisterRead r;
        r.address = pendingReadAddress_.value_or(0);
        r.bytes = e.bytes;
        r.timeUs = e.timeUs;
        r.lineNumber = e.lineNumber;
        // A read request arrives without data and its reply follows as a separate event, so the
        // reply fills the last read that is still empty. A reply with no read in this burst is
        // dropped.
        if (e.kind == EventKind::kI2cReply && !current_.reads.empty() &&
            current_.reads.back().bytes.empty()) {
            current_.reads.back().bytes = e.bytes;
        } else if (e.kind == EventKind::kI2cRead || !current_.reads.empty()) {
            current_.reads.push_back(std::move(r));
        }
        return;
    }
    if (e.flags & kReadFlag) {
        return;
    }
    if (e.bytes.size() < 3) {
        // A register address alone selects what the next read returns.
        if (e.bytes.size() == 2) {
            pendingReadAddress_ = (uint32_t{e.bytes[0]} << 8) | e.bytes[1];
        } else {
            ++counts_.shortMessages;
        }
        return;
    }
    // Without frame events a quiet gap ends a burst.
    if (!lastFrame_ && open_ && e.timeUs > lastWriteUs_ + o_.gapUs) {
        // The comparison is strict: with a gap of 8000 us, a write at 9000 after one at 1000 stays
        // in the burst and one at 9001 starts another.
        close(std::nullopt);
    }
    if (!open_) {
        current_.firstUs = e.timeUs;
        if (lastFrame_)
            current_.frame = *lastFrame_ + 1;
        open_ = true;
    }
    for (RegisterWrite& w : messageWrites(e, widthOf_)) {
        current_.writes.push_back(w);
    }
    current_.lastUs = e.timeUs;
    lastWriteUs_ = e.timeUs;
}

// Must be called after the last event, or writes that no later frame event or gap closed are never
// emitted.
void BurstBuilder::finish() {
    if (open_) {
        if (lastFrame_)
            current_.frame = *lastFrame_ + 1;
        close(std::nullopt);
    }
}

std::vector<AddressScore> scoreAddresses(const std::string& path,
                                         const std::function<bool(uint32_t)>& known,
                                         const WidthOf& widthOf) {
    std::map<std::pair<uint32_t, uint32_t>, AddressScore> scores;
    FtraceReader reader(path);
    BusEvent e;
    while (reader.next(&e)) {
        // The length test matters for the score: a shorter message decodes to no writes, and
        // all_of over an empty list is true, so it would count as known.
        if (e.kind != EventKind::kI2cWrite || (e.flags & kReadFlag) || e.bytes.size() < 3) {
            continue;
        }
        AddressScore& s = scores[{e.adapter, e.address}];
        s.adapter = e.adapter;
        s.address = e.address;
        ++s.messages;
        const std::vector<RegisterWrite> writes = messageWrites(e, widthOf);
        if (std::all_of(writes.begin(), writes.end(),
                        [&](const RegisterWrite& w) { return known(w.address) && !w.partial; })) {
            ++s.known;
        }
    }
    std::vector<AddressScore> out;
    for (auto& [key, s] : scores)
        out.push_back(s);
    // Score and message count are negated so that an ascending sort puts the largest first, while
    // the address stays ascending.
    std::sort(out.begin(), out.end(), [](const AddressScore& a, const AddressScore& b) {
        return std::make_tuple(-a.score(), -static_cast<double>(a.messages), a.address) <
               std::make_tuple(-b.score(), -static_cast<double>(b.messages), b.address);
    });
    return out;
}

}  // namespace sensorhost::bus
