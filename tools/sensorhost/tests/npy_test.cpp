// SPDX-License-Identifier: Apache-2.0
// NumPy's .npy layout as the exports write it: the magic, the version, a header that ends on a
// 64-byte boundary with a newline, the data little-endian in C order; and the refusals.
#include "host/io/npy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "host/io/host_error.h"
#include "host/trace/trace_arrays.h"

namespace sensorhost {
namespace {

struct Parsed {
    int major = 0;
    std::string header;
    std::string data;
};

Parsed parse(const std::string& bytes) {
    Parsed p;
    EXPECT_EQ(bytes.substr(0, 6), "\x93NUMPY");
    p.major = bytes[6];
    const size_t lengthBytes = p.major == 1 ? 2 : 4;
    size_t length = 0;
    for (size_t i = 0; i < lengthBytes; ++i) {
        length |= size_t{static_cast<uint8_t>(bytes[8 + i])} << (8 * i);
    }
    const size_t start = 8 + lengthBytes;
    p.header = bytes.substr(start, length);
    p.data = bytes.substr(start + length);
    EXPECT_EQ((start + length) % 64, 0u);
    EXPECT_EQ(p.header.back(), '\n');
    return p;
}

TEST(NpyTest, HeaderAndDataAreNumpysLayout) {
    NpyTable wide(1);
    // A table with so many columns that its dtype passes the 65535 bytes of a version 1 header.
    for (int c = 0; c < 3000; ++c) {
        wide.addNumbers("a_rather_long_column_name_" + std::to_string(c), NpyType::kU8, {1});
    }
    NpyTable mixed(2);
    mixed.addNumbers("frame", NpyType::kU32, {100, 200});
    mixed.addStrings("label", {"2x2", "3HDR"});
    mixed.addNumbers("gain", NpyType::kF32, {1.5, -2});
    struct Case {
        const char* name;
        NpyArray array;
        int major;
        std::string headerStart;
        std::string data;
    };
    const Case cases[] = {
            {"uint16 grid", npyUint16("p", {1, 0x0203, 0xFFFF, 4, 5, 6}, {2, 3}), 1,
             "{'descr': '<u2', 'fortran_order': False, 'shape': (2, 3), }",
             std::string("\x01\x00\x03\x02\xFF\xFF\x04\x00\x05\x00\x06\x00", 12)},
            {"one dimension", npyUint8("b", {7, 8}, {2}), 1,
             "{'descr': '|u1', 'fortran_order': False, 'shape': (2,), }", "\x07\x08"},
            {"structured rows", mixed.array("t"), 1,
             "{'descr': [('frame', '<u4'), ('label', '|S4'), ('gain', '<f4')], "
             "'fortran_order': False, 'shape': (2,), }",
             std::string("\x64\x00\x00\x00"
                         "2x2\0"
                         "\x00\x00\xC0\x3F"
                         "\xC8\x00\x00\x00"
                         "3HDR"
                         "\x00\x00\x00\xC0",
                         24)},
            {"header beyond 64 KiB", wide.array("w"), 2,
             "{'descr': [('a_rather_long_column_name_0'", std::string(3000, '\x01')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed p = parse(npyBytes(c.array));
        EXPECT_EQ(p.major, c.major);
        EXPECT_EQ(p.header.rfind(c.headerStart, 0), 0u) << p.header.substr(0, 200);
        EXPECT_EQ(p.data, c.data);
    }
}

TEST(NpyTest, RefusesColumnsOfAnotherLengthAndTwinNames) {
    NpyTable t(2);
    EXPECT_THROW(t.addNumbers("x", NpyType::kU8, {1}), HostError);
    EXPECT_THROW(t.addStrings("s", {"a", "b", "c"}), HostError);
    const std::vector<NpyArray> twins = {npyUint8("a", {1}, {1}), npyUint8("a", {2}, {1})};
    EXPECT_THROW(npzBytes(twins), HostError);
    // An archive is a zip: its first member's local header.
    EXPECT_EQ(npzBytes({npyUint8("a", {1}, {1})}).substr(0, 4), "PK\x03\x04");
}

TEST(NpyTest, RecordColumnsAreTypedByTheirValues) {
    // Three per-frame lines: B's level only in the last, C's in none, a float with its bits.
    const std::vector<Json> lines = {
            Json::parse(R"({"frame": 0, "level": 0.5, "b": null, "c": null, "ok": true,)"
                        R"( "gain": {"f32": 1.5, "bits": "0x3FC00000"}, "tag": "parsed",)"
                        R"( "applied": [1, 2]})"),
            Json::parse(R"({"frame": 1, "level": 1, "b": null, "c": null, "ok": false,)"
                        R"( "gain": {"f32": 2.0, "bits": "0x40000000"}, "tag": "dropped"})"),
            Json::parse(R"({"frame": 2, "level": 0.25, "b": 3, "c": null, "ok": true,)"
                        R"( "gain": {"f32": 0.5, "bits": "0x3F000000"}, "tag": "parsed"})"),
    };
    const NpyArray a = recordsArray("frames", lines, {"applied"});
    EXPECT_EQ(a.shape, std::vector<size_t>{3});
    EXPECT_EQ(a.descr,
              "[('frame', '<i8'), ('level', '<f8'), ('b', '<f8'), ('c', '<f8'), ('ok', '|b1'), "
              "('gain', '<f4'), ('tag', '|S7')]");
    // Row 0: frame, level, b and c NaN, ok, the float's own bits, the text padded.
    const size_t rowBytes = 8 + 8 + 8 + 8 + 1 + 4 + 7;
    ASSERT_EQ(a.data.size(), 3 * rowBytes);
    for (const size_t at : {16, 24}) {
        double v = 0;
        std::memcpy(&v, a.data.data() + at, 8);
        EXPECT_TRUE(std::isnan(v)) << "field at byte " << at;
    }
    uint32_t gain0 = 0;
    std::memcpy(&gain0, a.data.data() + 33, 4);
    EXPECT_EQ(gain0, 0x3FC00000u);
    EXPECT_EQ(a.data.substr(37, 7), std::string("parsed\0", 7));
}

}  // namespace
}  // namespace sensorhost
