// SPDX-License-Identifier: Apache-2.0
// .npy headers and data, and the .npz archive of them assembled in memory by libzip.
#include "host/io/npy.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <memory>
#include <set>

#include "host/io/host_error.h"
#include "host/io/output_file.h"

namespace sensorhost {

namespace {

// Turns arrays into NumPy's binary formats: values are laid out low byte first and npyBytes puts a
// padded header before them. Two routes lead to a .npz. npzBytes holds the members and the archive
// in memory, while writeNpzFile gives libzip a callback that makes rows on demand, builds the
// archive in a scratch directory and then copies it to the target. Both rely on libzip reading the
// members during zip_close, so member buffers and row readers must live until that call returns.
void putLittleEndian(std::string& out, uint64_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

// A bar marks the one-byte types, where byte order has no meaning; the others start with < because
// putLittleEndian writes the low byte first. The digit must agree with typeWidth, or a reader of a
// structured array loses its place in the rows.
const char* typeDescr(NpyType type) {
    switch (type) {
        case NpyType::kU8:
            return "|u1";
        case NpyType::kU16:
            return "<u2";
        case NpyType::kU32:
            return "<u4";
        case NpyType::kI8:
            return "|i1";
        case NpyType::kI32:
            return "<i4";
        case NpyType::kI64:
            return "<i8";
        case NpyType::kF32:
            return "<f4";
        case NpyType::kF64:
            return "<f8";
        case NpyType::kBool:
            return "|b1";
    }
    return "|u1";
}

size_t typeWidth(NpyType type) {
    switch (type) {
        case NpyType::kU8:
        case NpyType::kI8:
        case NpyType::kBool:
            return 1;
        case NpyType::kU16:
            return 2;
        case NpyType::kU32:
        case NpyType::kI32:
        case NpyType::kF32:
            return 4;
        case NpyType::kI64:
        case NpyType::kF64:
            return 8;
    }
    return 1;
}

// An integer column's value: integers are exact in a double; anything else (NaN, a fraction
// that should not be there) is written as 0 rather than cast out of range.
int64_t integerOf(double v) {
    // The bound is 2^53, itself still accepted. The test comes before the cast because casting
    // NaN, an infinity or a value outside int64_t is undefined.
    if (!std::isfinite(v) || std::fabs(v) > 9007199254740992.0) {
        return 0;
    }
    return static_cast<int64_t>(v);
}

// Appends exactly typeWidth(type) bytes, which array() depends on to keep its records aligned with
// the descr.
void putNumber(std::string& out, NpyType type, double v) {
    switch (type) {
        case NpyType::kF32: {
            const float f = static_cast<float>(v);
            uint32_t bits;
            // memcpy takes the bit pattern without breaking the aliasing rules; the shifts in
            // putLittleEndian then fix the byte order.
            std::memcpy(&bits, &f, sizeof bits);
            putLittleEndian(out, bits, 4);
            return;
        }
        case NpyType::kF64: {
            uint64_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            putLittleEndian(out, bits, 8);
            return;
        }
        case NpyType::kBool:
            // NaN compares unequal to 0, so it needs its own test to come out as false.
            out.push_back(v != 0 && !std::isnan(v) ? 1 : 0);
            return;
        default:
            // The cast to unsigned keeps the two's complement pattern, of which the low bytes are
            // written: -2 in a kI32 column becomes FE FF FF FF.
            putLittleEndian(out, static_cast<uint64_t>(integerOf(v)), typeWidth(type));
            return;
    }
}

// The shape as a Python tuple: (480, 640) for two dimensions, () for none, and (3,) for one, where
// the comma is what makes it a tuple.
std::string shapeText(const std::vector<size_t>& shape) {
    std::string text = "(";
    for (size_t i = 0; i < shape.size(); ++i) {
        text += (i == 0 ? "" : ", ") + std::to_string(shape[i]);
    }
    return text + (shape.size() == 1 ? ",)" : ")");
}

// The member as NAME.npy, deflated; false when the archive refuses it (the member then freed
// when the archive had not taken it).
bool addNpyMember(zip_t* archive, const std::string& name, zip_source_t* member) {
    const zip_int64_t index =
            zip_file_add(archive, (name + ".npy").c_str(), member, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(member);
        return false;
    }
    // From here the archive owns the member. A false from this call therefore leaves it unfreed,
    // and the caller's zip_discard releases it.
    return zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6) ==
           0;
}

}  // namespace

// The product of shape must equal values.size(): the header states the one and the data holds the
// other.
NpyArray npyUint8(const std::string& name, const std::vector<uint8_t>& values,
                  const std::vector<size_t>& shape) {
    return NpyArray{name, "|u1", shape, std::string(values.begin(), values.end())};
}

NpyArray npyUint16(const std::string& name, const std::vector<uint16_t>& values,
                   const std::vector<size_t>& shape) {
    NpyArray a{name, "<u2", shape, std::string()};
    a.data.reserve(values.size() * 2);
    for (uint16_t v : values) {
        putLittleEndian(a.data, v, 2);
    }
    return a;
}

void NpyTable::addNumbers(const std::string& name, NpyType type,
                          const std::vector<double>& values) {
    if (values.size() != rows_) {
        throw HostError("table column " + name + ": " + std::to_string(values.size()) +
                        " values for " + std::to_string(rows_) + " rows");
    }
    columns_.push_back({name, typeDescr(type), typeWidth(type), type, false, values, {}});
}

void NpyTable::addStrings(const std::string& name, const std::vector<std::string>& values) {
    if (values.size() != rows_) {
        throw HostError("table column " + name + ": " + std::to_string(values.size()) +
                        " values for " + std::to_string(rows_) + " rows");
    }
    // Starting at 1 keeps a column of empty strings, or a table without rows, from getting the
    // type |S0.
    size_t width = 1;
    for (const std::string& v : values) {
        width = std::max(width, v.size());
    }
    // For a text column the width, not the type, decides the layout, so kU8 only fills the field
    // and array() does not read it.
    columns_.push_back({name, "|S" + std::to_string(width), width, NpyType::kU8, true, {}, values});
}

// Writes the columns interleaved, one packed record per row with no padding between fields. A <u4
// column followed by a |S3 column gives 7 bytes a row. Indexing by r is within bounds because both
// add methods refuse a column whose length differs from rows_.
NpyArray NpyTable::array(const std::string& name) const {
    NpyArray a{name, "[", {rows_}, std::string()};
    for (size_t c = 0; c < columns_.size(); ++c) {
        a.descr += (c == 0 ? "" : ", ") + std::string("('") + columns_[c].name + "', '" +
                   columns_[c].descr + "')";
    }
    a.descr += "]";
    for (size_t r = 0; r < rows_; ++r) {
        for (const Column& c : columns_) {
            if (c.text) {
                std::string v = c.strings[r];
                // Shorter strings are filled with zero bytes up to the column width: "ab" in a |S3
                // column is stored as a, b, 0.
                v.resize(c.width, '\0');
                a.data += v;
            } else {
                putNumber(a.data, c.type, c.numbers[r]);
            }
        }
    }
    return a;
}

std::string npyBytes(const NpyArray& array) {
    // A structured descr is already a Python list and goes in bare; a simple one such as <u2 needs
    // quotes to be a Python string.
    const bool structured = !array.descr.empty() && array.descr[0] == '[';
    std::string header = "{'descr': " + (structured ? array.descr : "'" + array.descr + "'") +
                         ", 'fortran_order': False, 'shape': " + shapeText(array.shape) + ", }";
    // The header, padded with spaces and ended by a newline, makes the data start at a multiple
    // of 64 bytes.
    const bool version2 = (10 + header.size() + 1 + 63) / 64 * 64 - 10 > 65535;
    // The prefix is 6 magic bytes, 2 version bytes and the length field of 2 or 4 bytes.
    const size_t prefix = version2 ? 12 : 10;
    // Rounds up to a multiple of 64, with 1 for the newline. A |u1 array of shape (3,) has 57
    // bytes of text: 10 + 57 + 1 = 68 rounds to 128, so 60 spaces are added and the stored length
    // is 118.
    const size_t total = (prefix + header.size() + 1 + 63) / 64 * 64;
    header.append(total - prefix - header.size() - 1, ' ');
    header += '\n';
    std::string out = "\x93NUMPY";
    out.push_back(version2 ? 2 : 1);
    out.push_back(0);
    putLittleEndian(out, header.size(), version2 ? 4 : 2);
    return out + header + array.data;
}

std::string npzBytes(const std::vector<NpyArray>& arrays) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (source == nullptr) {
        throw HostError(std::string("npz: ") + zip_error_strerror(&error));
    }
    // On success the archive takes over the source; on failure it is still ours to free.
    zip_t* archive = zip_open_from_source(source, ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        zip_source_free(source);
        throw HostError(std::string("npz: ") + zip_error_strerror(&error));
    }
    // The archive's bytes stay in the source after the archive is closed.
    zip_source_keep(source);
    // The message is built first because zip_strerror's text belongs to the archive, which
    // zip_discard destroys. The free that follows drops the extra reference taken by
    // zip_source_keep.
    auto fail = [&](const std::string& what) {
        const std::string message = "npz: " + what + ": " + zip_strerror(archive);
        zip_discard(archive);
        zip_source_free(source);
        throw HostError(message);
    };
    std::vector<std::string> members;
    // libzip keeps pointers into these strings without copying them. Without the reserve, growth
    // of the vector would move the strings, and a short one stored inside its own object would
    // change address.
    members.reserve(arrays.size());
    std::set<std::string> names;
    for (const NpyArray& a : arrays) {
        if (!names.insert(a.name).second) {
            zip_discard(archive);
            zip_source_free(source);
            throw HostError("npz: two arrays named " + a.name);
        }
        members.push_back(npyBytes(a));
        const std::string& bytes = members.back();
        // The final 0 tells libzip not to free the bytes, which stay owned by members.
        zip_source_t* member = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        if (member == nullptr) {
            fail(a.name);
        }
        if (!addNpyMember(archive, a.name, member)) {
            fail(a.name);
        }
    }
    // The deflating happens here. If it fails the archive is still open, so fail can read its
    // error and discard it; if it succeeds the archive is gone and only source remains.
    if (zip_close(archive) != 0) {
        fail("close");
    }
    std::string out;
    zip_stat_t stat;
    if (zip_source_open(source) != 0 || zip_source_stat(source, &stat) != 0) {
        zip_source_free(source);
        throw HostError("npz: the archive cannot be read back");
    }
    out.resize(static_cast<size_t>(stat.size));
    // A short read counts as a failure as well, so a truncated archive is not returned.
    const zip_int64_t got = zip_source_read(source, out.data(), out.size());
    zip_source_close(source);
    zip_source_free(source);
    if (got != static_cast<zip_int64_t>(out.size())) {
        throw HostError("npz: the archive cannot be read back");
    }
    return out;
}

namespace {

// libzip's view of one member: the .npy header, then the rows, made as libzip reads them.
struct RowReader {
    // Borrowed from the caller's vector, which must stay unchanged until zip_close returns.
    const NpyRows* array = nullptr;
    std::string header;
    // Header and data bytes together; at is the read position within that same span.
    uint64_t total = 0;
    uint64_t at = 0;
    std::vector<uint8_t> row;
    // The starting value matches no real row, so the first data read fills the buffer.
    uint64_t rowIndex = UINT64_MAX;  // the row `row` holds
    zip_error_t error{};
};

// Serves libzip's commands for one member. Reads run forward from at, first through the header and
// then through the rows, and a request may begin or end in the middle of either.
zip_int64_t readRows(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* r = static_cast<RowReader*>(state);
    switch (command) {
        // Opening rewinds, so a member can be read again from its header.
        case ZIP_SOURCE_OPEN:
            r->at = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            auto* out = static_cast<uint8_t*>(data);
            zip_uint64_t done = 0;
            // An exception must not pass through libzip's C frames, so it becomes an error code
            // that libzip fetches with ZIP_SOURCE_ERROR.
            try {
                while (done < length && r->at < r->total) {
                    if (r->at < r->header.size()) {
                        const size_t n = static_cast<size_t>(
                                std::min<uint64_t>(length - done, r->header.size() - r->at));
                        std::memcpy(out + done, r->header.data() + r->at, n);
                        done += n;
                        r->at += n;
                        continue;
                    }
                    // With a 128-byte header and 10-byte rows, position 135 is data byte 7: row 0,
                    // offset 7, with 3 bytes left in that row. When rowBytes is 0, total equals
                    // the header size and the loop ends before this division.
                    const uint64_t inData = r->at - r->header.size();
                    const uint64_t index = inData / r->array->rowBytes;
                    // A row split over several reads is made once and served from the buffer.
                    if (index != r->rowIndex) {
                        // Bytes that the row function leaves alone come out as zero, not as
                        // leftovers of the previous row.
                        std::fill(r->row.begin(), r->row.end(), 0);
                        r->array->row(index, r->row.data());
                        r->rowIndex = index;
                    }
                    const uint64_t offset = inData % r->array->rowBytes;
                    const size_t n = static_cast<size_t>(
                            std::min<uint64_t>(length - done, r->array->rowBytes - offset));
                    std::memcpy(out + done, r->row.data() + offset, n);
                    done += n;
                    r->at += n;
                }
            } catch (const std::exception&) {
                zip_error_set(&r->error, ZIP_ER_READ, EIO);
                return -1;
            }
            // At the end of the data this is 0, which libzip takes as end of file.
            return static_cast<zip_int64_t>(done);
        }
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* stat = static_cast<zip_stat_t*>(data);
            zip_stat_init(stat);
            stat->size = r->total;
            stat->mtime = time(nullptr);
            stat->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&r->error, data, length);
        // Nothing to release: the reader belongs to the vector in writeNpzFile.
        case ZIP_SOURCE_FREE:
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            // The list ends at -1. Seeking is not offered, so libzip has to read the member from
            // front to back.
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ,
                                                  ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&r->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

// A temporary directory removed with everything in it when the export is done or fails.
class ScratchDirectory {
  public:
    ScratchDirectory() {
        const char* dir = std::getenv("TMPDIR");
        std::string pattern = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") +
                              "/sensorhost-npz-XXXXXX";
        // mkdtemp replaces the XXXXXX in place, so afterwards pattern holds the real directory
        // name.
        if (mkdtemp(pattern.data()) == nullptr) {
            throw HostError(pattern +
                            ": cannot make a temporary directory: " + std::strerror(errno));
        }
        path_ = pattern;
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        // The overload with an error code is used because a throw from a destructor during another
        // exception would end the program.
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would remove the directory while the other object still uses it.
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace

void writeNpzFile(const std::string& path, const std::vector<NpyRows>& arrays) {
    // Declared first so that it is destroyed last, after the descriptor on the archive has been
    // closed.
    const ScratchDirectory scratch;
    const std::string archivePath = scratch.path() + "/archive.npz";
    int code = 0;
    zip_t* archive = zip_open(archivePath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive == nullptr) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const std::string message = std::string("npz: ") + zip_error_strerror(&error);
        zip_error_fini(&error);
        throw HostError(message);
    }
    auto fail = [&](const std::string& what) {
        const std::string message = "npz: " + what + ": " + zip_strerror(archive);
        zip_discard(archive);
        throw HostError(message);
    };
    std::vector<std::unique_ptr<RowReader>> readers;
    std::set<std::string> names;
    for (const NpyRows& a : arrays) {
        if (!names.insert(a.name).second) {
            zip_discard(archive);
            throw HostError("npz: two arrays named " + a.name);
        }
        auto reader = std::make_unique<RowReader>();
        reader->array = &a;
        // Empty data makes npyBytes return the header alone; the rows follow from readRows.
        reader->header = npyBytes(NpyArray{a.name, a.descr, a.shape, ""});
        reader->total = reader->header.size() + a.rows * a.rowBytes;
        reader->row.resize(a.rowBytes);
        zip_error_init(&reader->error);
        zip_source_t* member = zip_source_function(archive, readRows, reader.get());
        if (member == nullptr) {
            fail(a.name);
        }
        // The vector takes the reader before the member is added. libzip holds the raw pointer,
        // which stays valid when the vector grows because only the unique_ptr moves.
        readers.push_back(std::move(reader));
        if (!addNpyMember(archive, a.name, member)) {
            fail(a.name);
        }
    }
    // The row functions run inside this call, so an exception from one of them surfaces here as a
    // close failure.
    if (zip_close(archive) != 0) {
        fail("close");
    }
    // The finished archive, copied through the output file's checks a piece at a time.
    const int fd = open(archivePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw HostError("npz: the archive cannot be read back: " +
                        std::string(std::strerror(errno)));
    }
    // Closes the descriptor on every way out, including a throw from the output file.
    const std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* f) {
        close(*f);
        delete f;
    });
    // Opened, and so truncated, only once the archive is complete: a failed build leaves an
    // existing file at path as it was.
    OutputFile out(path, "export file");
    std::vector<char> piece(size_t{1} << 20);
    for (;;) {
        const ssize_t n = ::read(fd, piece.data(), piece.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw HostError("npz: the archive cannot be read back: " +
                            std::string(std::strerror(errno)));
        }
        if (n == 0) {
            break;
        }
        out.write(piece.data(), static_cast<size_t>(n));
    }
    // Closed explicitly because the destructor would drop a late write error.
    out.close();
}

}  // namespace sensorhost
