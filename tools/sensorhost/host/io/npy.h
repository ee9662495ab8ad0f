// SPDX-License-Identifier: Apache-2.0
// NumPy's own file formats, so that exports load with numpy.load as they are: .npy (the
// documented header, then the data in C order, little-endian) and .npz (a zip of .npy members,
// built with libzip).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sensorhost {

// One array: its member name in an archive (without ".npy"), its dtype as NumPy writes it
// ("<u2", or a structured "[('frame', '<u4'), ...]"), its shape and its bytes.
struct NpyArray {
    std::string name;
    std::string descr;
    std::vector<size_t> shape;
    std::string data;
};

NpyArray npyUint8(const std::string& name, const std::vector<uint8_t>& values,
                  const std::vector<size_t>& shape);
NpyArray npyUint16(const std::string& name, const std::vector<uint16_t>& values,
                   const std::vector<size_t>& shape);

// Column types of a structured array. Numbers are held as doubles, which carry every value of
// these types exactly (integers are refused beyond 2^53 by the callers' ranges, floats are
// float32 values widened).
enum class NpyType { kU8, kU16, kU32, kI8, kI32, kI64, kF32, kF64, kBool };

// A structured array (NumPy's record array) built a column at a time; every column has `rows`
// values.
class NpyTable {
  public:
    explicit NpyTable(size_t rows) : rows_(rows) {}
    size_t rows() const { return rows_; }
    // Throws HostError when the column's length is not the table's.
    void addNumbers(const std::string& name, NpyType type, const std::vector<double>& values);
    // Byte strings ("|S<n>", n the longest value, at least 1).
    void addStrings(const std::string& name, const std::vector<std::string>& values);
    NpyArray array(const std::string& name) const;

  private:
    struct Column {
        std::string name;
        std::string descr;
        size_t width;
        NpyType type;
        bool text;
        std::vector<double> numbers;
        std::vector<std::string> strings;
    };
    size_t rows_;
    std::vector<Column> columns_;
};

// The .npy file of one array (format version 1.0; 2.0 when the header needs more than 65535
// bytes).
std::string npyBytes(const NpyArray& array);
// The .npz archive of the arrays, each member "<name>.npy", deflated. Throws HostError when
// libzip fails or two arrays share a name.
std::string npzBytes(const std::vector<NpyArray>& arrays);

// An array made a row at a time: `rows` rows of `rowBytes` bytes (shape[0] is `rows`), row i's
// bytes put into `out` by `row(i, out)`, in order of i.
struct NpyRows {
    std::string name;
    std::string descr;
    std::vector<size_t> shape;
    uint64_t rows = 0;
    size_t rowBytes = 0;
    std::function<void(uint64_t row, uint8_t* out)> row;
};
// The same .npz archive as npzBytes of the arrays, written to `path` as an export is, with no
// array ever whole in memory: libzip builds the archive in a temporary directory ($TMPDIR or
// /tmp) from the rows as it deflates them, and the archive is copied to `path` in pieces.
void writeNpzFile(const std::string& path, const std::vector<NpyRows>& arrays);

}  // namespace sensorhost
