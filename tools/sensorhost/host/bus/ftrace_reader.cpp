// SPDX-License-Identifier: Apache-2.0
// The kernel's trace text, read event by event (see ftrace_reader.h).
#include "host/bus/ftrace_reader.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/io/host_error.h"
#include "host/io/input_file.h"

namespace sensorhost::bus {

namespace {

// Limits only the quoted samples; the unreadable count goes on past it.
constexpr size_t kQuotedLines = 5;
constexpr size_t kReadBytes = 256 * 1024;

// Carriage return counts as space, so lines ending in CR LF still pass the end-of-line checks.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Returns -1 for any other character, which number() takes as the end of the digits.
int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A cursor over one line's text; every reader fails rather than reading past the end.
class Cursor {
  public:
    // Holds a reference to the text, so the string must outlive the cursor and a temporary must
    // not be passed.
    explicit Cursor(const std::string& text, size_t at = 0) : s_(text), i_(at) {}
    void skipSpaces() {
        while (i_ < s_.size() && isSpace(s_[i_]))
            ++i_;
    }
    bool atEnd() const { return i_ >= s_.size(); }
    size_t at() const { return i_; }
    bool literal(const char* text) {
        const size_t n = std::strlen(text);
        // On a mismatch the cursor stays where it was, so a caller can try another form at the
        // same place, as parseBytes does with "]" and "-".
        if (s_.compare(i_, n, text) != 0)
            return false;
        i_ += n;
        return true;
    }
    // Digits of base 10 or 16 up to a limit of 32 bits.
    bool number(int base, uint32_t* value) {
        // The sum is 64 bits wide so that the digit that goes past 32 bits is seen before anything
        // is lost. Text without a digit fails too.
        uint64_t v = 0;
        size_t digits = 0;
        while (i_ < s_.size()) {
            const int d = base == 16 ? hexDigit(s_[i_]) : (isDigit(s_[i_]) ? s_[i_] - '0' : -1);
            if (d < 0)
                break;
            v = v * base + d;
            if (v > 0xFFFFFFFFu)
                return false;
            ++i_;
            ++digits;
        }
        *value = static_cast<uint32_t>(v);
        return digits > 0;
    }
    bool signedNumber(int32_t* value) {
        const bool negative = literal("-");
        uint32_t magnitude = 0;
        if (!number(10, &magnitude) || magnitude > 0x80000000u)
            return false;
        // The magnitude 2147483648 fits an int32 only with a minus sign. The negation below is
        // done unsigned, where it cannot overflow.
        if (!negative && magnitude == 0x80000000u)
            return false;
        *value = negative ? static_cast<int32_t>(0u - magnitude) : static_cast<int32_t>(magnitude);
        return true;
    }
    // The next run of non-space characters.
    std::string word() {
        const size_t begin = i_;
        while (i_ < s_.size() && !isSpace(s_[i_]))
            ++i_;
        return s_.substr(begin, i_ - begin);
    }

  private:
    const std::string& s_;
    size_t i_;
};

// "1834.276104" (or with more fraction digits, a nanosecond clock) in microseconds.
bool parseTimestamp(const std::string& text, uint64_t* us) {
    // Digits are required on both sides of the dot. At most twelve digits of seconds keep the
    // product with 1000000 well within 64 bits.
    const size_t dot = text.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 >= text.size() || dot > 12)
        return false;
    uint64_t seconds = 0;
    for (size_t i = 0; i < dot; ++i) {
        if (!isDigit(text[i]))
            return false;
        seconds = seconds * 10 + (text[i] - '0');
    }
    uint64_t fraction = 0;
    size_t digits = 0;
    for (size_t i = dot + 1; i < text.size(); ++i) {
        if (!isDigit(text[i]))
            return false;
        // Digits past the sixth are checked but dropped, not rounded: .2761049 gives 276104.
        // Shorter fractions are scaled up below, so .25 gives 250000.
        if (digits < 6) {
            fraction = fraction * 10 + (text[i] - '0');
            ++digits;
        }
    }
    for (; digits < 6; ++digits)
        fraction *= 10;
    *us = seconds * 1000000 + fraction;
    return true;
}

// "[02-02-0c-e4]": the message's bytes as the kernel prints them (%*phD).
bool parseBytes(Cursor& c, uint32_t length, std::vector<uint8_t>* bytes) {
    if (!c.literal("["))
        return false;
    bytes->clear();
    // An empty pair of brackets is valid when the length is 0. Every byte after the first needs a
    // dash before it.
    while (!c.literal("]")) {
        if (!bytes->empty() && !c.literal("-"))
            return false;
        uint32_t value = 0;
        const size_t begin = c.at();
        // Exactly two digits per byte, so "2" or "002" makes the line unreadable instead of
        // shifting the data.
        if (!c.number(16, &value) || c.at() - begin != 2)
            return false;
        bytes->push_back(static_cast<uint8_t>(value));
        if (bytes->size() > length)
            return false;
    }
    // The printed bytes must agree with the l= field, so a line cut short or damaged is not taken
    // for a shorter message.
    return bytes->size() == length;
}

// "i2c-2 #0 a=010 f=0000 l=4 [02-02-0c-e4]" and its variants without bytes; "i2c-2 n=2 ret=2".
bool parseI2c(const std::string& body, size_t at, EventKind kind, BusEvent* e) {
    // Fields are read strictly in the order the kernel prints them, and anything left at the end
    // fails the line. `e` may be partly filled on failure; parseTraceLine then discards it.
    Cursor c(body, at);
    c.skipSpaces();
    if (!c.literal("i2c-") || !c.number(10, &e->adapter))
        return false;
    c.skipSpaces();
    // A result line has a message count and a return code but no address, so it leaves before the
    // message fields.
    if (kind == EventKind::kI2cResult) {
        if (!c.literal("n=") || !c.number(10, &e->message))
            return false;
        c.skipSpaces();
        if (!c.literal("ret=") || !c.signedNumber(&e->result))
            return false;
        c.skipSpaces();
        return c.atEnd();
    }
    if (!c.literal("#") || !c.number(10, &e->message))
        return false;
    c.skipSpaces();
    // 0x3FF is the largest ten-bit i2c address.
    if (!c.literal("a=") || !c.number(16, &e->address) || e->address > 0x3FF)
        return false;
    c.skipSpaces();
    if (!c.literal("f=") || !c.number(16, &e->flags) || e->flags > 0xFFFF)
        return false;
    c.skipSpaces();
    if (!c.literal("l=") || !c.number(10, &e->length) || e->length > 0xFFFF)
        return false;
    c.skipSpaces();
    // A read line is only the request; its data comes in a later i2c_reply.
    if (kind == EventKind::kI2cRead) {
        e->bytes.clear();
        return c.atEnd();
    }
    if (!parseBytes(c, e->length, &e->bytes))
        return false;
    c.skipSpaces();
    return c.atEnd();
}

// The frame events carry "sequence = N" near their end and "minor = M" at their start.
bool parseFrame(const std::string& body, size_t at, BusEvent* e) {
    // Searched for by name because the fields between differ by event. The sequence is required,
    // while a missing or unreadable minor does not fail the line.
    const size_t seq = body.find("sequence = ", at);
    if (seq == std::string::npos)
        return false;
    Cursor c(body, seq + std::strlen("sequence = "));
    if (!c.number(10, &e->sequence))
        return false;
    const size_t minor = body.find("minor = ", at);
    if (minor != std::string::npos) {
        Cursor m(body, minor + std::strlen("minor = "));
        uint32_t value = 0;
        if (m.number(10, &value))
            e->minor = value;
    }
    return true;
}

bool isCommentLine(const std::string& line) {
    size_t i = 0;
    while (i < line.size() && isSpace(line[i]))
        ++i;
    if (i == line.size() || line[i] == '#')
        return true;
    // trace-cmd report's own lines before the events.
    static const char* const kOwn[] = {"version = ", "cpus=", "CPU "};
    for (const char* own : kOwn) {
        // A task name can begin like one of these words, so a line with a "]", as the CPU column
        // has, is still parsed as an event.
        if (line.compare(i, std::strlen(own), own) == 0 && line.find("]") == std::string::npos) {
            return true;
        }
    }
    return false;
}

// Finds "[NNN]" (the CPU column) and returns the position after it; npos when there is none.
size_t findCpuColumn(const std::string& line, uint32_t* cpu) {
    // Task names may contain brackets too, so a match needs one to six digits, a closing bracket
    // and a space before the opening one. In "foo[12]-612 [002]" the first bracket follows a
    // letter and the search moves on to CPU 2.
    size_t from = 0;
    while (true) {
        const size_t open = line.find('[', from);
        if (open == std::string::npos)
            return std::string::npos;
        size_t i = open + 1;
        uint32_t value = 0;
        size_t digits = 0;
        while (i < line.size() && isDigit(line[i]) && digits < 6) {
            value = value * 10 + (line[i] - '0');
            ++i;
            ++digits;
        }
        if (digits > 0 && i < line.size() && line[i] == ']' && open > 0 &&
            isSpace(line[open - 1])) {
            *cpu = value;
            return i + 1;
        }
        from = open + 1;
    }
}

// Control characters become '?' and the text is cut to 120 characters, so that a binary or very
// long line can be shown in a message.
void quote(ReadCounts* counts, uint64_t lineNumber, const std::string& line) {
    ++counts->unreadable;
    if (counts->unreadableQuoted.size() < kQuotedLines) {
        std::string text = line.substr(0, 120);
        for (char& ch : text) {
            if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F)
                ch = '?';
        }
        counts->unreadableQuoted.push_back(fmt::format("{}: {}", lineNumber, text));
    }
}

}  // namespace

// Returns true only for an i2c or frame event that parsed in full. Any other line adds to exactly
// one of the comment, unreadable, smbus or other-event counts, and *event is left untouched.
bool parseTraceLine(const std::string& line, uint64_t lineNumber, BusEvent* event,
                    ReadCounts* counts) {
    ++counts->lines;
    if (isCommentLine(line)) {
        ++counts->comments;
        return false;
    }
    uint32_t cpu = 0;
    const size_t afterCpu = findCpuColumn(line, &cpu);
    if (afterCpu == std::string::npos) {
        quote(counts, lineNumber, line);
        return false;
    }
    // Then, optionally, the irq-flags column ("....", "d..1", "dNh2."), the timestamp with its
    // colon, and the event's name with its colon.
    Cursor c(line, afterCpu);
    c.skipSpaces();
    std::string word = c.word();
    uint64_t timeUs = 0;
    // If the first word is not a timestamp it is taken as the flags column, and the second word
    // must be one: in "[002] ..... 1834.276104:" the dots are passed over.
    if (word.empty() || word.back() != ':' ||
        !parseTimestamp(word.substr(0, word.size() - 1), &timeUs)) {
        c.skipSpaces();
        word = c.word();
        if (word.empty() || word.back() != ':' ||
            !parseTimestamp(word.substr(0, word.size() - 1), &timeUs)) {
            quote(counts, lineNumber, line);
            return false;
        }
    }
    c.skipSpaces();
    std::string name = c.word();
    if (name.size() < 2 || name.back() != ':') {
        quote(counts, lineNumber, line);
        return false;
    }
    name.pop_back();
    BusEvent e;
    e.lineNumber = lineNumber;
    e.timeUs = timeUs;
    e.cpu = cpu;
    bool ok = false;
    if (name == "i2c_write") {
        e.kind = EventKind::kI2cWrite;
        ok = parseI2c(line, c.at(), e.kind, &e);
    } else if (name == "i2c_read") {
        e.kind = EventKind::kI2cRead;
        ok = parseI2c(line, c.at(), e.kind, &e);
    } else if (name == "i2c_reply") {
        e.kind = EventKind::kI2cReply;
        ok = parseI2c(line, c.at(), e.kind, &e);
    } else if (name == "i2c_result") {
        e.kind = EventKind::kI2cResult;
        ok = parseI2c(line, c.at(), e.kind, &e);
    } else if (name == "vb2_v4l2_buf_done" || name == "v4l2_dqbuf") {
        e.kind = EventKind::kFrame;
        e.dequeued = name == "v4l2_dqbuf";
        ok = parseFrame(line, c.at(), &e);
    } else if (name.compare(0, 6, "smbus_") == 0) {
        // SMBus events are counted apart from other events, but not decoded.
        ++counts->smbus;
        return false;
    } else {
        ++counts->otherEvents;
        return false;
    }
    if (!ok) {
        quote(counts, lineNumber, line);
        return false;
    }
    *event = std::move(e);
    return true;
}

FtraceReader::FtraceReader(const std::string& path) : path_(path) {
    uint64_t size = 0;
    fd_ = openInputFile(path, kBusTraceFile, &size);
}

// The reader owns the descriptor from the constructor on.
FtraceReader::~FtraceReader() {
    if (fd_ >= 0)
        ::close(fd_);
}

void FtraceReader::fill() {
    // Text already handed out is dropped first, so the buffer holds only the unread tail plus one
    // new chunk.
    if (start_ > 0) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    const size_t old = buffer_.size();
    buffer_.resize(old + kReadBytes);
    ssize_t got;
    // A read interrupted by a signal has not failed and is tried again.
    do {
        got = ::read(fd_, &buffer_[old], kReadBytes);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        // Saved at once, since later calls may change errno before the message is built.
        const int error = errno;
        buffer_.resize(old);
        throw HostError(fmt::format("reading {}: {}", path_, std::strerror(error)));
    }
    // A read may return less than asked for, so the buffer is cut to what arrived. Only a read of
    // zero bytes means the end of the file.
    buffer_.resize(old + static_cast<size_t>(got));
    if (got == 0)
        ended_ = true;
}

// A line beyond kMaxLineBytes is skipped to its end and reported, never held.
bool FtraceReader::readLine(std::string* line, bool* tooLong) {
    *tooLong = false;
    size_t skipped = 0;
    while (true) {
        const size_t newline = buffer_.find('\n', start_);
        if (newline != std::string::npos) {
            // This newline ends the overlong line, whose remaining text is thrown away; the next
            // call starts on a fresh line.
            if (*tooLong) {
                start_ = newline + 1;
                line->clear();
                return true;
            }
            line->assign(buffer_, start_, newline - start_);
            start_ = newline + 1;
            return true;
        }
        // No newline within the limit: what is held is discarded, and the flag stays set while
        // further chunks are searched for the line's end.
        if (buffer_.size() - start_ > kMaxLineBytes) {
            *tooLong = true;
            skipped += buffer_.size() - start_;
            start_ = buffer_.size();
        }
        if (ended_) {
            // Nothing is left, but an overlong last line still has to be reported once. The flag
            // is cleared on the next call, which then returns false.
            if (start_ >= buffer_.size())
                return *tooLong;
            // The last line without its newline: a capture cut short keeps what it has.
            line->assign(buffer_, start_, buffer_.size() - start_);
            start_ = buffer_.size();
            return true;
        }
        fill();
    }
}

// Keeps up to kReorderWindow parsed events and hands out the oldest. Order is therefore restored
// only within that window: an event that arrives later than that comes out after newer ones.
bool FtraceReader::next(BusEvent* event) {
    std::string line;
    while (window_.size() < kReorderWindow) {
        bool tooLong = false;
        if (!readLine(&line, &tooLong))
            break;
        // Counted for every line, skipped ones included, so that reported numbers match the file.
        ++lineNumber_;
        if (tooLong) {
            // Such a line never reaches parseTraceLine, which counts the others, so it is counted
            // here.
            ++counts_.lines;
            quote(&counts_, lineNumber_, "(a line longer than 64 KiB)");
            continue;
        }
        BusEvent e;
        if (!parseTraceLine(line, lineNumber_, &e, &counts_))
            continue;
        // Keep the window sorted by time, ties in file order: an event older than the newest
        // held is put back in its place.
        if (!window_.empty() && e.timeUs < window_.back().timeUs) {
            ++counts_.reordered;
            auto at = std::upper_bound(
                    window_.begin(), window_.end(), e.timeUs,
                    [](uint64_t t, const BusEvent& held) { return t < held.timeUs; });
            window_.insert(at, std::move(e));
        } else {
            window_.push_back(std::move(e));
        }
    }
    // The window is empty only once the file is used up; until then the remaining events drain one
    // per call.
    if (window_.empty())
        return false;
    *event = std::move(window_.front());
    window_.pop_front();
    ++counts_.events;
    return true;
}

}  // namespace sensorhost::bus
