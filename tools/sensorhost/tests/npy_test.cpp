// SPDX-License-Identifier: Apache-2.0
// NumPy's .npy layout as the exports write it: the magic, the version, a header that ends on a
// 64-byte boundary with a newline, the data little-endian in C order; and the refusals.
#include "host/npy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host_error.h"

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

}  // namespace
}  // namespace sensorhost
