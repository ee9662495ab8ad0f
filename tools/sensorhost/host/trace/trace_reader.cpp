// SPDX-License-Identifier: Apache-2.0
// Golden traces in pieces of 64 KiB, split at newlines, each line parsed under the caps.
#include "host/trace/trace_reader.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/io/host_error.h"
#include "host/io/input_file.h"

namespace sensorhost {

namespace {

// Delivers a file as a sequence of JSON objects while holding little more than the current line.
// next() takes raw text from readLine(), which cuts lines out of a buffer and refills it from the
// descriptor, then numbers, parses and counts the line against the caps. Between calls,
// bufferOffset_ + start_ is the file position of the first unread byte, and line offsets rest on
// that. checkGoldenTrace simply drives next() to the end.
constexpr size_t kReadBytes = size_t{64} << 10;

// The values of a parsed line (every scalar, array and object), charged to the file's total.
uint64_t countValues(const Json& value) {
    // Keys are not counted: {"a": [1, 2]} is 4 values, the object, the array and two numbers.
    uint64_t n = 1;
    if (value.is_array() || value.is_object()) {
        for (const Json& item : value) {
            n += countValues(item);
        }
    }
    return n;
}

}  // namespace

TraceLineReader::TraceLineReader(const std::string& path) : path_(path) {
    uint64_t size = 0;
    fd_ = openInputFile(path, kGoldenTraceFile, &size);
}

TraceLineReader::~TraceLineReader() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

bool TraceLineReader::readLine(std::string* text) {
    for (;;) {
        const size_t newline = buffer_.find('\n', start_);
        if (newline != std::string::npos) {
            lineOffset_ = bufferOffset_ + start_;
            text->assign(buffer_, start_, newline - start_);
            start_ = newline + 1;
            return true;
        }
        // Checked before each refill, so a file without newlines cannot grow the buffer without
        // bound. The number is one ahead because next() counts a line only after it has been read.
        if (buffer_.size() - start_ > kTraceLineMaxBytes) {
            throw HostError(fmt::format("{}: line {}: longer than {}; a trace line holds at most "
                                        "that",
                                        path_, lineNumber_ + 1, sizeText(kTraceLineMaxBytes)))
                    .withPath(path_);
        }
        if (ended_) {
            // A file that ends in a newline, or is empty, has nothing left here and yields no
            // extra empty line.
            if (start_ == buffer_.size()) {
                return false;
            }
            // A last line without its newline.
            lineOffset_ = bufferOffset_ + start_;
            text->assign(buffer_, start_, std::string::npos);
            start_ = buffer_.size();
            return true;
        }
        buffer_.erase(0, start_);
        // Must happen before start_ is reset. With "ab\ncd" in the buffer and start_ at 3, "cd"
        // moves to the front and bufferOffset_ grows by 3, so its offset is still 3.
        bufferOffset_ += start_;
        start_ = 0;
        const size_t have = buffer_.size();
        buffer_.resize(have + kReadBytes);
        ssize_t got;
        while ((got = read(fd_, &buffer_[have], kReadBytes)) < 0 && errno == EINTR) {
        }
        if (got < 0) {
            throw HostError(fmt::format("{}: read error: {}", path_, std::strerror(errno)))
                    .withPath(path_);
        }
        // read() may return fewer bytes than asked for; the unused tail is cut off so that it is
        // not searched for newlines. Zero bytes means the end of the file.
        buffer_.resize(have + static_cast<size_t>(got));
        ended_ = got == 0;
    }
}

bool TraceLineReader::next(Json* line) {
    std::string text;
    if (!readLine(&text)) {
        return false;
    }
    ++lineNumber_;
    // Checked before parsing, so a line beyond the cap costs no parse.
    if (lineNumber_ > kTraceMaxLines) {
        throw HostError(
                fmt::format("{}: more than {} lines; a golden trace holds at most that many", path_,
                            kTraceMaxLines))
                .withPath(path_);
    }
    lineLength_ = text.size();
    if (text.empty()) {
        throw HostError(fmt::format("{}: line {} is empty, a trace has one JSON object per line",
                                    path_, lineNumber_))
                .withPath(path_);
    }
    *line = parseJsonText(text, fmt::format("{}: line {}", path_, lineNumber_), path_,
                          lineNumber_ - 1, kJsonMaxLineValues);
    if (!line->is_object()) {
        throw HostError(fmt::format("{}: line {} is not a JSON object", path_, lineNumber_))
                .withPath(path_);
    }
    values_ += countValues(*line);
    if (values_ > kTraceMaxValues) {
        throw HostError(fmt::format("{}: line {}: more than {} values in the trace; a golden "
                                    "trace holds at most that many",
                                    path_, lineNumber_, kTraceMaxValues))
                .withPath(path_);
    }
    return true;
}

size_t checkGoldenTrace(const std::string& path) {
    TraceLineReader reader(path);
    Json line;
    while (reader.next(&line)) {
    }
    // The final next() returned false without advancing the number, so it still is that of the
    // last line, or 0 for an empty file.
    return reader.lineNumber();
}

}  // namespace sensorhost
