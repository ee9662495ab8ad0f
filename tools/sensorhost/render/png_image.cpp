// SPDX-License-Identifier: Apache-2.0
// libpng writing and reading of greyscale pictures, with errors reported as HostError.
#include "render/png_image.h"

#include <fmt/format.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "host/io/host_error.h"
#include "host/io/input_file.h"
#include "host/io/output_file.h"

namespace sensorhost {

namespace {

struct FileCloser {
    void operator()(FILE* f) const {
        if (f != nullptr) {
            std::fclose(f);
        }
    }
};
using File = std::unique_ptr<FILE, FileCloser>;

// The largest side of a picture sensorhost reads, and the most a PNG file of one may hold: a
// 16384 x 16384 16-bit picture barely compressed.
constexpr uint32_t kMaxPngSide = 16384;
constexpr uint64_t kPngFileMaxBytes = uint64_t{1} << 30;

// libpng reports errors by longjmp. The functions that call setjmp hold only plain data, so
// nothing with a destructor lives in a frame that a longjmp leaves.
struct PngError {
    char message[256];
};

void pngError(png_structp png, png_const_charp message) {
    auto* error = static_cast<PngError*>(png_get_error_ptr(png));
    std::snprintf(error->message, sizeof(error->message), "%s", message);
    png_longjmp(png, 1);
}
void pngWarning(png_structp, png_const_charp) {}

// Returns false with error->message set when libpng fails.
void writeToOutput(png_structp png, png_bytep data, png_size_t length) {
    if (!static_cast<OutputFile*>(png_get_io_ptr(png))->writeNoThrow(data, length)) {
        png_error(png, "write failed");
    }
}
void flushNothing(png_structp) {}

bool writePngRows(OutputFile* file, uint32_t width, uint32_t height, int depth, png_bytepp rows,
                  int significantBits, PngError* error) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, error, pngError, pngWarning);
    if (png == nullptr) {
        std::snprintf(error->message, sizeof(error->message), "libpng could not start");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, file, writeToOutput, flushNothing);
    png_set_IHDR(png, info, width, height, depth, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (significantBits > 0) {
        png_color_8 bits{};
        bits.gray = static_cast<png_byte>(significantBits);
        png_set_sBIT(png, info, &bits);
    }
    png_write_info(png, info);
    png_write_rows(png, rows, height);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// A PNG being read: libpng's state and the file, plain data only, so that the functions below
// may call setjmp. The owner destroys it (pngClose) whatever happened.
struct PngRead {
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngError error{};
};

void pngClose(PngRead* r) {
    if (r->png != nullptr) {
        png_destroy_read_struct(&r->png, r->info != nullptr ? &r->info : nullptr, nullptr);
    }
}

// Starts the read and takes the header; false with r->error set when libpng fails or the picture
// is not one sensorhost reads.
bool pngStart(PngRead* r, FILE* file, PngShape* shape, size_t* rowBytes) {
    r->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r->error, pngError, pngWarning);
    if (r->png == nullptr) {
        std::snprintf(r->error.message, sizeof(r->error.message), "libpng could not start");
        return false;
    }
    r->info = png_create_info_struct(r->png);
    if (r->info == nullptr || setjmp(png_jmpbuf(r->png)) != 0) {
        return false;
    }
    png_init_io(r->png, file);
    png_read_info(r->png, r->info);
    shape->width = png_get_image_width(r->png, r->info);
    shape->height = png_get_image_height(r->png, r->info);
    shape->bitDepth = png_get_bit_depth(r->png, r->info);
    png_color_8p sig = nullptr;
    shape->significantBits =
            png_get_sBIT(r->png, r->info, &sig) != 0 && sig != nullptr ? sig->gray : 0;
    *rowBytes = png_get_rowbytes(r->png, r->info);
    if (png_get_color_type(r->png, r->info) != PNG_COLOR_TYPE_GRAY ||
        (shape->bitDepth != 8 && shape->bitDepth != 16) || shape->width == 0 ||
        shape->height == 0 || shape->width > kMaxPngSide || shape->height > kMaxPngSide) {
        std::snprintf(r->error.message, sizeof(r->error.message),
                      "not an 8- or 16-bit greyscale picture of at most %u x %u", kMaxPngSide,
                      kMaxPngSide);
        return false;
    }
    // Rows of an interlaced picture come in seven passes over the whole picture: read one at a
    // time they would need it all in memory.
    if (png_get_interlace_type(r->png, r->info) != PNG_INTERLACE_NONE) {
        std::snprintf(r->error.message, sizeof(r->error.message),
                      "an interlaced picture; save it without interlacing");
        return false;
    }
    return true;
}

bool pngRow(PngRead* r, uint8_t* row) {
    if (setjmp(png_jmpbuf(r->png)) != 0) {
        return false;
    }
    png_read_row(r->png, row, nullptr);
    return true;
}

bool pngEnd(PngRead* r) {
    if (setjmp(png_jmpbuf(r->png)) != 0) {
        return false;
    }
    png_read_end(r->png, nullptr);
    return true;
}

void writePng(const std::string& path, uint32_t width, uint32_t height, int depth,
              std::vector<uint8_t>& rows, int significantBits) {
    OutputFile file(path, "PNG picture");
    const size_t stride = size_t{width} * (depth / 8);
    std::vector<png_bytep> rowPointers(height);
    for (uint32_t y = 0; y < height; ++y) {
        rowPointers[y] = rows.data() + y * stride;
    }
    PngError error{};
    if (!writePngRows(&file, width, height, depth, rowPointers.data(), significantBits, &error)) {
        // A failed write is named by the system's reason, anything else by libpng's.
        file.close();
        throw HostError(path + ": cannot write PNG: " + error.message);
    }
    file.close();
}

}  // namespace

void writeSamplesPng(const std::string& path, uint32_t width, uint32_t height,
                     const std::vector<uint16_t>& samples) {
    std::vector<uint8_t> rows(size_t{width} * height * 2);
    for (size_t i = 0; i < size_t{width} * height; ++i) {
        const uint16_t s = i < samples.size() ? static_cast<uint16_t>(samples[i] & 0xFFF) : 0;
        const uint16_t stored = static_cast<uint16_t>((s << 4) | (s >> 8));
        rows[2 * i] = static_cast<uint8_t>(stored >> 8);  // PNG is big-endian
        rows[2 * i + 1] = static_cast<uint8_t>(stored);
    }
    writePng(path, width, height, 16, rows, 12);
}

void writeGreyPng(const std::string& path, const GreyImage& image) {
    std::vector<uint8_t> rows = image.pixels;
    writePng(path, image.width, image.height, 8, rows, 0);
}

void readGreyPngRows(const std::string& path, const char* kind,
                     const std::function<void(const PngShape&)>& shape,
                     const std::function<void(uint32_t y, const uint16_t* values)>& row) {
    uint64_t size = 0;
    const int fd = openInputFile(path, InputKind{kind, kPngFileMaxBytes}, &size);
    File file(fdopen(fd, "rb"));
    if (!file) {
        close(fd);
        throw HostError(fmt::format("{}: cannot open: {}", path, std::strerror(errno)))
                .withPath(path);
    }
    struct Reading {
        PngRead r;
        ~Reading() { pngClose(&r); }
    } reading;
    PngRead* r = &reading.r;
    const auto fail = [&]() {
        return HostError(fmt::format("{}: not a readable PNG: {}", path, r->error.message))
                .withPath(path);
    };
    PngShape header;
    size_t rowBytes = 0;
    if (!pngStart(r, file.get(), &header, &rowBytes)) {
        throw fail();
    }
    shape(header);
    std::vector<uint8_t> bytes(rowBytes);
    std::vector<uint16_t> values(header.width);
    for (uint32_t y = 0; y < header.height; ++y) {
        if (!pngRow(r, bytes.data())) {
            throw fail();
        }
        for (uint32_t x = 0; x < header.width; ++x) {
            values[x] = header.bitDepth == 16
                                ? static_cast<uint16_t>((bytes[2 * x] << 8) | bytes[2 * x + 1])
                                : bytes[x];
        }
        row(y, values.data());
    }
    if (!pngEnd(r)) {
        throw fail();
    }
}

DecodedPng readGreyPng(const std::string& path) {
    DecodedPng out;
    readGreyPngRows(
            path, "PNG picture",
            [&](const PngShape& shape) {
                out.width = shape.width;
                out.height = shape.height;
                out.bitDepth = shape.bitDepth;
                out.significantBits = shape.significantBits;
                out.values.resize(size_t{out.width} * out.height);
            },
            [&](uint32_t y, const uint16_t* values) {
                std::copy(values, values + out.width,
                          out.values.begin() + static_cast<std::ptrdiff_t>(size_t{y} * out.width));
            });
    return out;
}

}  // namespace sensorhost
