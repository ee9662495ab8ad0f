// SPDX-License-Identifier: Apache-2.0
// The thumbnail text dump's grammar: per plane 48 lines of 64 "%d\t" values, then "\n\n\n".
#include "host/footer/thumb_text.h"

#include <fmt/format.h>

#include "host/io/host_error.h"

namespace sensorhost {

namespace {

// The empty lines after each plane's 48.
constexpr uint32_t kThumbBlankLines = 3;

}  // namespace

uint32_t thumbTextLine(uint32_t plane, uint32_t row) {
    return plane * (kThumbLines + kThumbBlankLines) + row + 1;
}

// Judges by the character set alone, and empty input is refused. It also lets through '-' and
// '\r', which parseThumbText rejects, so true doesn't promise that the text will parse.
bool looksLikeThumbText(const std::string& bytes) {
    if (bytes.empty()) {
        return false;
    }
    for (char c : bytes) {
        if (!(c == '\t' || c == '\n' || c == '\r' || (c >= '0' && c <= '9') || c == '-')) {
            return false;
        }
    }
    return true;
}

std::array<std::vector<uint16_t>, 4> parseThumbText(const std::string& text,
                                                    const std::string& name) {
    std::array<std::vector<uint16_t>, 4> planes;
    size_t pos = 0;
    size_t lineNumber = 0;
    // Hands out one line without its newline and advances pos and lineNumber, which the error
    // messages rely on. A last line without a newline still counts, and a newline at the very end
    // doesn't produce an extra empty line.
    auto nextLine = [&](std::string& line) {
        if (pos >= text.size()) {
            return false;
        }
        const size_t end = text.find('\n', pos);
        line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? text.size() : end + 1;
        ++lineNumber;
        return true;
    };
    std::string line;
    for (uint32_t plane = 0; plane < 4; ++plane) {
        planes[plane].reserve(kThumbColumns * kThumbLines);
        for (uint32_t row = 0; row < kThumbLines; ++row) {
            if (!nextLine(line)) {
                throw HostError(fmt::format("{}: ends after line {}: plane {} has {} of {} lines",
                                            name, lineNumber, plane, row, kThumbLines));
            }
            uint32_t values = 0;
            size_t at = 0;
            while (at < line.size()) {
                const size_t tab = line.find('\t', at);
                if (tab == std::string::npos) {
                    throw HostError(fmt::format("{}: line {}: value {} is not followed by a tab",
                                                name, lineNumber, values + 1));
                }
                const std::string field = line.substr(at, tab - at);
                // The length test stands before stoi so that a long run of digits can't make it
                // throw out of range. Leading zeros pass within four digits: "0012" is 12, "00012"
                // is refused.
                if (field.empty() || field.find_first_not_of("0123456789") != std::string::npos ||
                    field.size() > 4 || std::stoi(field) > 4095) {
                    throw HostError(
                            fmt::format("{}: line {}: value {} \"{}\" is not a 12-bit sample", name,
                                        lineNumber, values + 1, field));
                }
                planes[plane].push_back(static_cast<uint16_t>(std::stoi(field)));
                ++values;
                // The last value of a row needs its tab too; the loop ends once that tab is the
                // line's final character.
                at = tab + 1;
            }
            if (values != kThumbColumns) {
                throw HostError(fmt::format("{}: line {}: {} values, expected {}", name, lineNumber,
                                            values, kThumbColumns));
            }
        }
        for (uint32_t blank = 0; blank < kThumbBlankLines; ++blank) {
            // The fourth plane needs its three empty lines as well, so a dump cut off right after
            // the last row is refused.
            if (!nextLine(line) || !line.empty()) {
                throw HostError(
                        fmt::format("{}: line {}: expected the blank lines that end "
                                    "plane {}",
                                    name, lineNumber, plane));
            }
        }
    }
    // Even one extra newline after those closing lines counts as trailing text.
    if (pos < text.size()) {
        throw HostError(
                fmt::format("{}: text after the fourth plane (line {})", name, lineNumber + 1));
    }
    return planes;
}

}  // namespace sensorhost
