// SPDX-License-Identifier: Apache-2.0
// A JSON line written as it is made, field after field into one string kept from line to line:
// the same bytes as Json::dump() of the object built key by key (compact, keys in the order
// written, numbers as nlohmann prints them, strings in its escapes), without building it.
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/io/json_values.h"

namespace sensorhost::sim {

class RecordWriter {
  public:
    // Appends to `out`.
    explicit RecordWriter(std::string& out) : out_(out) {}

    void beginObject() { open('{'); }
    void endObject() { close('}'); }
    void beginArray() { open('['); }
    void endArray() { close(']'); }

    // The key of the next value in an object: a name of the record's own, which JSON writes
    // as it is (no quote, backslash or control character in it).
    void key(std::string_view name) {
        separate();
        out_ += '"';
        out_.append(name);
        out_.append("\":", 2);
        keyed_ = true;
    }

    void number(uint64_t value) {
        separate();
        std::array<char, 24> text;
        const auto end = std::to_chars(text.data(), text.data() + text.size(), value).ptr;
        out_.append(text.data(), end);
    }
    void number(uint32_t value) { number(uint64_t{value}); }
    void number(int64_t value) {
        separate();
        std::array<char, 24> text;
        const auto end = std::to_chars(text.data(), text.data() + text.size(), value).ptr;
        out_.append(text.data(), end);
    }
    void number(int32_t value) { number(int64_t{value}); }
    // A double as nlohmann prints one: the shortest text that reads back to it, "null" when it
    // is not finite.
    void number(double value) {
        separate();
        if (!std::isfinite(value)) {
            out_ += "null";
            return;
        }
        std::array<char, 64> text;
        char* end = nlohmann::detail::to_chars(text.data(), text.data() + text.size(), value);
        out_.append(text.data(), end);
    }
    void number(std::optional<double> value) {
        if (value) {
            number(*value);
        } else {
            null();
        }
    }
    void boolean(bool value) {
        separate();
        out_ += value ? "true" : "false";
    }
    void null() {
        separate();
        out_ += "null";
    }
    void string(std::string_view text) {
        separate();
        quoted(text);
    }
    // hexText(value) as a string: "0x" and at least four upper-case hex digits.
    void hex(uint32_t value) {
        separate();
        static constexpr char kDigits[] = "0123456789ABCDEF";
        std::array<char, 13> text;
        size_t digits = 4;
        while (digits < 8 && (value >> (4 * digits)) != 0) {
            ++digits;
        }
        text[0] = '"';
        text[1] = '0';
        text[2] = 'x';
        for (size_t i = 0; i < digits; ++i) {
            text[3 + i] = kDigits[(value >> (4 * (digits - 1 - i))) & 0xF];
        }
        text[3 + digits] = '"';
        out_.append(text.data(), 4 + digits);
    }
    // A value already in JSON's text (an object or array written before, a dump()).
    void text(std::string_view json) {
        separate();
        out_.append(json);
    }

  private:
    void open(char bracket) {
        separate();
        out_ += bracket;
        first_[depth_++] = true;
    }
    void close(char bracket) {
        --depth_;
        out_ += bracket;
    }
    // The comma before a value or key that is not its container's first; a key's value takes
    // none.
    void separate() {
        if (keyed_) {
            keyed_ = false;
            return;
        }
        if (depth_ > 0) {
            if (!first_[depth_ - 1]) {
                out_ += ',';
            }
            first_[depth_ - 1] = false;
        }
    }
    void quoted(std::string_view text) {
        out_ += '"';
        bool plain = true;
        for (const char c : text) {
            plain &= static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\';
        }
        if (plain) {
            out_.append(text);
            out_ += '"';
            return;
        }
        for (const char c : text) {
            const auto u = static_cast<unsigned char>(c);
            switch (c) {
                case '"':
                    out_ += "\\\"";
                    break;
                case '\\':
                    out_ += "\\\\";
                    break;
                case '\b':
                    out_ += "\\b";
                    break;
                case '\f':
                    out_ += "\\f";
                    break;
                case '\n':
                    out_ += "\\n";
                    break;
                case '\r':
                    out_ += "\\r";
                    break;
                case '\t':
                    out_ += "\\t";
                    break;
                default:
                    if (u < 0x20) {
                        static constexpr char kHex[] = "0123456789abcdef";
                        out_ += "\\u00";
                        out_ += kHex[u >> 4];
                        out_ += kHex[u & 0xF];
                    } else {
                        out_ += c;
                    }
            }
        }
        out_ += '"';
    }

    std::string& out_;
    std::array<bool, 16> first_{};
    size_t depth_ = 0;
    bool keyed_ = false;
};

}  // namespace sensorhost::sim
