// SPDX-License-Identifier: Apache-2.0
// libpng writing and reading of greyscale pictures, with errors reported as HostError.
#include "render/png_image.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "host/io/host_error.h"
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

struct PngHeader {
    uint32_t width;
    uint32_t height;
    int bitDepth;
    int colorType;
    int significantBits;
    size_t rowBytes;
};

// Reads the header, sizes the row storage, then reads every row into it.
bool readPngRows(FILE* file, PngHeader* header, std::vector<uint8_t>* storage, PngError* error) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, error, pngError, pngWarning);
    if (png == nullptr) {
        std::snprintf(error->message, sizeof(error->message), "libpng could not start");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    header->width = png_get_image_width(png, info);
    header->height = png_get_image_height(png, info);
    header->bitDepth = png_get_bit_depth(png, info);
    header->colorType = png_get_color_type(png, info);
    header->rowBytes = png_get_rowbytes(png, info);
    png_color_8p sig = nullptr;
    header->significantBits = png_get_sBIT(png, info, &sig) != 0 && sig != nullptr ? sig->gray : 0;
    if (header->colorType != PNG_COLOR_TYPE_GRAY ||
        (header->bitDepth != 8 && header->bitDepth != 16) || header->width == 0 ||
        header->height == 0 || header->width > 16384 || header->height > 16384) {
        std::snprintf(error->message, sizeof(error->message),
                      "not an 8- or 16-bit greyscale picture");
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    storage->resize(header->rowBytes * header->height);
    for (uint32_t y = 0; y < header->height; ++y) {
        png_read_row(png, storage->data() + y * header->rowBytes, nullptr);
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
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

DecodedPng readGreyPng(const std::string& path) {
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        throw HostError(path + ": cannot open: " + std::strerror(errno));
    }
    PngHeader header{};
    std::vector<uint8_t> rows;
    PngError error{};
    if (!readPngRows(file.get(), &header, &rows, &error)) {
        throw HostError(path + ": not a readable PNG: " + error.message);
    }
    DecodedPng out;
    out.width = header.width;
    out.height = header.height;
    out.bitDepth = header.bitDepth;
    out.significantBits = header.significantBits;
    out.values.resize(size_t{out.width} * out.height);
    for (uint32_t y = 0; y < out.height; ++y) {
        const uint8_t* row = rows.data() + y * header.rowBytes;
        for (uint32_t x = 0; x < out.width; ++x) {
            out.values[size_t{y} * out.width + x] =
                    out.bitDepth == 16 ? static_cast<uint16_t>((row[2 * x] << 8) | row[2 * x + 1])
                                       : row[x];
        }
    }
    return out;
}

}  // namespace sensorhost
