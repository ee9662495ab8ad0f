// SPDX-License-Identifier: Apache-2.0
// The kernel trace reader and the bursts it gives: the same capture in the kernel's formats gives
// the same writes; other devices, SMBus traffic, unordered CPUs and damaged lines are counted.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/bus/bus_bursts.h"
#include "host/bus/ftrace_reader.h"

namespace sensorhost::bus {
namespace {

// Feeds trace files from the data directory through FtraceReader and BurstBuilder, then compares
// the bursts and counters that come out with fixed values. readBursts is the path the file-based
// tests share: events are pulled one by one, added to the builder, handed back as bursts through a
// callback, and the counters are copied after finish(). parseTraceLine and messageWrites are also
// called directly, on text and bytes written in the tests. The last test checks what the reader's
// constructor does with a FIFO.
const std::string kData = SENSORHOST_BUS_DATA_DIR;

// Carries results out of readBursts, since the reader and the builder that own the counters end
// with that call.
struct Result {
    std::vector<Burst> bursts;
    ReadCounts read;
    SelectionCounts selected;
};

Result readBursts(const std::string& file, uint32_t address = 0x10) {
    Result r;
    BurstOptions options;
    options.address = address;
    // The first callback gives a width of two bytes whatever the register, so values are taken as
    // 16-bit words. The second captures r by reference, which is why r is declared before the
    // builder.
    BurstBuilder builder(
            options, [](uint32_t) { return 2u; },
            [&](Burst&& b) { r.bursts.push_back(std::move(b)); });
    FtraceReader reader(kData + "/" + file);
    BusEvent e;
    while (reader.next(&e))
        builder.add(e);
    // The last burst of a capture has no frame event after it, so the builder has to be told that
    // the input is over before the bursts and counters are used.
    builder.finish();
    r.read = reader.counts();
    r.selected = builder.counts();
    return r;
}

// frame, then (address, value) of every write.
using Expected = std::vector<std::pair<uint32_t, std::vector<std::pair<uint32_t, uint32_t>>>>;

// Eight register writes in three frames. The device test below counts seven write messages for the
// sensor, so at least one message carries more than one register, as 0x0202 and 0x0204 can when
// two-byte values follow each other.
const Expected kCapture = {
        {7, {{0x0340, 3300}, {0x0202, 825}, {0x0204, 32}, {0x020E, 256}}},
        {8, {{0x0202, 1650}, {0x0204, 64}}},
        {9, {{0x0202, 1650}, {0x0204, 128}}},
};

TEST(BusReader, TheKernelsFormatsGiveTheSameBursts) {
    const struct {
        const char* file;
        // These two counters are set per file because the damage and the SMBus traffic differ
        // between the captures, while the bursts must not.
        uint64_t unreadable;
        uint64_t smbus;
    } cases[] = {
            {"ftrace_irqflags.txt", 0, 1},
            {"tracecmd_report.txt", 0, 1},
            {"pipe_unordered.txt", 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Result r = readBursts(c.file);
        // Fatal, because the loop below and the checks on bursts[0] and bursts[2] index by this
        // size.
        ASSERT_EQ(r.bursts.size(), kCapture.size());
        for (size_t i = 0; i < kCapture.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_TRUE(r.bursts[i].frame.has_value());
            EXPECT_EQ(*r.bursts[i].frame, kCapture[i].first);
            std::vector<std::pair<uint32_t, uint32_t>> writes;
            for (const RegisterWrite& w : r.bursts[i].writes)
                writes.emplace_back(w.address, w.value);
            EXPECT_EQ(writes, kCapture[i].second);
        }
        // Two frame events separate three bursts: the first is closed by one of them, the last by
        // the end of the input and so has no end time.
        EXPECT_TRUE(r.bursts[0].endedByFrameAtUs.has_value());
        EXPECT_FALSE(r.bursts[2].endedByFrameAtUs.has_value());
        EXPECT_EQ(r.read.unreadable, c.unreadable);
        EXPECT_EQ(r.read.smbus, c.smbus);
        EXPECT_EQ(r.selected.frameEvents, 2u);
    }
}

TEST(BusReader, UnreadableLinesAreQuotedWithTheirNumbers) {
    const Result r = readBursts("pipe_unordered.txt");
    ASSERT_EQ(r.read.unreadableQuoted.size(), 2u);
    EXPECT_EQ(r.read.unreadableQuoted[0], "6: this is not a trace line");
    // Four characters cover the two-digit line number, the colon and the space; the quoted text
    // itself is left unchecked here.
    EXPECT_EQ(r.read.unreadableQuoted[1].substr(0, 4), "11: ");
    // Shows that the file really exercises reordering; the exact number is not fixed.
    EXPECT_GT(r.read.reordered, 0u);
}

TEST(BusReader, AnotherDeviceOnTheBusIsKeptApart) {
    const Result r = readBursts("ftrace_irqflags.txt", 0x50);
    // The other device only reads (an address write, then the read and its reply).
    size_t reads = 0, writes = 0;
    for (const Burst& b : r.bursts) {
        reads += b.reads.size();
        writes += b.writes.size();
        for (const RegisterRead& read : b.reads) {
            // This is the register address sent in the write before the read, not the device's bus
            // address 0x50.
            EXPECT_EQ(read.address, 0x0010u);
            EXPECT_EQ(read.bytes, (std::vector<uint8_t>{0xde, 0xad, 0xbe, 0xef}));
        }
    }
    EXPECT_EQ(reads, 1u);
    // A message that holds just a register address must set up the read and not appear as a
    // register write.
    EXPECT_EQ(writes, 0u);
    // The sensor's seven write messages are another device's to this selection.
    EXPECT_EQ(r.selected.otherAddress, 7u);
}

TEST(BusReader, LinesParsedOneByOne) {
    const struct {
        const char* name;
        const char* line;
        // When this is false, the kind, time and bytes of the row are fillers and are not
        // compared.
        bool event;
        EventKind kind;
        // The fraction is read as decimal digits of a second, so 1.5 is 1500000 and not 1000005.
        // Digits past the microsecond are cut off, not rounded: 7.123456789 gives 7123456.
        uint64_t timeUs;
        // For a write, l= has to agree with the bracketed bytes: l=0 with [] is accepted and l=3
        // with [01-02] is refused. A read line gives a length without bytes and is still an event.
        std::vector<uint8_t> bytes;
    } cases[] = {
            {"irq flags",
             " task-1 [000] d..1. 12.000034: i2c_write: i2c-0 #0 a=010 f=0000 l=3 [01-02-03]",
             true,
             EventKind::kI2cWrite,
             12000034,
             {1, 2, 3}},
            {"tgid column",
             " task-1 (  600) [003] .... 1.5: i2c_write: i2c-0 #0 a=010 f=0000 l=0 []",
             true,
             EventKind::kI2cWrite,
             1500000,
             {}},
            {"nanosecond clock",
             " t-9 [001] 7.123456789: i2c_read: i2c-1 #1 a=010 f=0001 l=2",
             true,
             EventKind::kI2cRead,
             7123456,
             {}},
            {"negative result",
             " t-9 [001] 7.1: i2c_result: i2c-1 n=0 ret=-121",
             true,
             EventKind::kI2cResult,
             7100000,
             {}},
            {"length differs from bytes",
             " t-9 [001] 7.1: i2c_write: i2c-1 #0 a=010 f=0000 l=3 [01-02]",
             false,
             EventKind::kI2cWrite,
             0,
             {}},
            {"three-digit byte",
             " t-9 [001] 7.1: i2c_write: i2c-1 #0 a=010 f=0000 l=1 [123]",
             false,
             EventKind::kI2cWrite,
             0,
             {}},
            {"no timestamp",
             " t-9 [001] i2c_write: i2c-1 #0 a=010 f=0000 l=1 [12]",
             false,
             EventKind::kI2cWrite,
             0,
             {}},
            {"other event",
             " t-9 [001] 7.1: sched_switch: prev_comm=a",
             false,
             EventKind::kI2cWrite,
             0,
             {}},
            {"header", "# tracer: nop", false, EventKind::kI2cWrite, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BusEvent e;
        ReadCounts counts;
        EXPECT_EQ(parseTraceLine(c.line, 1, &e, &counts), c.event);
        if (c.event) {
            EXPECT_EQ(e.kind, c.kind);
            EXPECT_EQ(e.timeUs, c.timeUs);
            EXPECT_EQ(e.bytes, c.bytes);
        }
    }
}

TEST(BusReader, MessagesSplitByRegisterWidths) {
    BusEvent m;
    // The first two bytes are the register address, high byte first. The other five are split as 1
    // + 2 + 2, and the address advances by each width: 0x0104, 0x0105, 0x0107.
    m.bytes = {0x01, 0x04, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
    // 0x0104 a byte, 0x0105 a word, then bytes: 0x0107 a word cut short.
    const auto widths = [](uint32_t a) { return a == 0x0105 || a == 0x0107 ? 2u : 1u; };
    const std::vector<RegisterWrite> w = messageWrites(m, widths);
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0].address, 0x0104u);
    EXPECT_EQ(w[0].value, 0xAAu);
    EXPECT_EQ(w[1].address, 0x0105u);
    EXPECT_EQ(w[1].value, 0xBBCCu);
    EXPECT_EQ(w[2].address, 0x0107u);
    EXPECT_EQ(w[2].value, 0xDDEEu);
    EXPECT_FALSE(w[2].partial);
    // Without 0xEE a single byte is left for the two-byte register 0x0107, so the last write must
    // be marked partial.
    m.bytes.pop_back();
    EXPECT_TRUE(messageWrites(m, widths).back().partial);
}

TEST(BusReader, AFifoIsRefusedNotWaitedOn) {
    // A name left by an earlier run would make mkfifo fail, so it is removed before the FIFO is
    // made.
    const std::string fifo = ::testing::TempDir() + "/bus-fifo";
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
    // reader that simply opened it would hang the test instead of throwing.
    EXPECT_ANY_THROW(FtraceReader reader(fifo));
    ::unlink(fifo.c_str());
}

}  // namespace
}  // namespace sensorhost::bus
