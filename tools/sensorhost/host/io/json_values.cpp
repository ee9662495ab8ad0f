// SPDX-License-Identifier: Apache-2.0
// Exact float encoding, hex text and checked field access for sensorhost's JSON.
#include "host/io/json_values.h"

#include <fmt/format.h>

#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "host/io/host_error.h"

namespace sensorhost {

// Converts between JSON and checked C++ values, and parses JSON text under limits. parseJsonText
// scans the nesting depth first, then feeds the text through CappedSax, which builds the value
// while counting, and turns a stop into a HostError with a place where one is known. Readers of
// the resulting value look a field up, append its key to the path, and pass it to a value reader;
// the integer ones all end in integerValue, which holds the range check. Floats are written with
// their bit pattern, which f32Value prefers when it reads them back.
uint32_t floatBits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// The inverse of floatBits. Copying the bytes avoids the undefined behaviour of reading a float
// through an integer pointer, and no numeric conversion takes place: 0x3f800000 becomes 1.0.
float floatFromBits(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// Nine significant digits are enough to tell any two 32-bit floats apart, so the text reads back
// to the same value: 0.1f gives "0.100000001". Every NaN prints as "nan", so its sign and payload
// survive only in floatBits.
std::string floatText(float value) {
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value > 0 ? "inf" : "-inf";
    }
    return fmt::format("{:.9g}", static_cast<double>(value));
}

Json floatJson(float value) {
    Json j = Json::object();
    if (std::isfinite(value)) {
        // The 9-digit decimal read as a double is the shortest text nlohmann prints for it.
        j["f32"] = std::stod(floatText(value));
    } else {
        // JSON has no literal for NaN or infinity, so these go out as strings, which f32Value
        // accepts.
        j["f32"] = floatText(value);
    }
    // Always eight digits, in the "0x" form that u32Value reads: 1.0f is written as "0x3f800000".
    j["bits"] = fmt::format("0x{:08x}", floatBits(value));
    return j;
}

// `digits` is a minimum width, not a limit: with 4, 0x20E gives "0x020E" and 0x12345 gives
// "0x12345".
std::string hexText(uint32_t value, int digits) {
    return fmt::format("0x{:0{}X}", value, digits);
}

bool hasField(const Json& object, const char* key) {
    return object.is_object() && object.contains(key) && !object.at(key).is_null();
}

std::string jsonKindText(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return value.get<bool>() ? "true" : "false";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            // A number prints in a few characters, whatever the file holds around it.
            return value.dump();
        case Json::value_t::string:
            // Only the kind is told, never the content, since a string from a file can be of any
            // length.
            return value.get_ref<const std::string&>().empty() ? "an empty string" : "a string";
        case Json::value_t::array:
            return "an array";
        case Json::value_t::object:
            return "an object";
        default:
            return "a value of another kind";
    }
}

// The checks come first so that std::stoul cannot throw: at least one digit, at most eight, and
// nothing but hex digits after the prefix. "0x020E" gives 526, while "0x" alone and nine digits
// are refused. On false, `value` is left untouched.
bool hexTextValue(const std::string& text, uint32_t* value) {
    if (text.size() < 3 || text.size() > 10 || text[0] != '0' ||
        (text[1] != 'x' && text[1] != 'X') ||
        text.find_first_not_of("0123456789abcdefABCDEF", 2) != std::string::npos) {
        return false;
    }
    *value = static_cast<uint32_t>(std::stoul(text.substr(2), nullptr, 16));
    return true;
}

// `max` counts bytes of the original text, and the dots come on top: "abcdef" with a max of 3
// gives "abc...".
std::string clippedText(const std::string& text, size_t max) {
    return text.size() <= max ? text : text.substr(0, max) + "...";
}

namespace {

bool isKind(const Json& value, JsonKind kind) {
    switch (kind) {
        case JsonKind::kObject:
            return value.is_object();
        case JsonKind::kArray:
            return value.is_array();
        case JsonKind::kString:
            return value.is_string();
        case JsonKind::kNumber:
            // Integers and floating-point numbers both pass here; a caller that needs a whole
            // number must still check for it.
            return value.is_number();
        case JsonKind::kBool:
            return value.is_boolean();
    }
    return false;
}

const char* kindName(JsonKind kind) {
    switch (kind) {
        case JsonKind::kObject:
            return "an object";
        case JsonKind::kArray:
            return "an array";
        case JsonKind::kString:
            return "a string";
        case JsonKind::kNumber:
            return "a number";
        case JsonKind::kBool:
            return "true or false";
    }
    return "a value";
}

// Shared by requiredField and optionalField. The returned pointer refers into `object`, so it
// holds only while that value lives and is not changed.
const Json* checkedField(const Json& object, const char* key, JsonKind kind,
                         const std::string& where, bool required) {
    if (!object.is_object()) {
        throw HostError(fmt::format("{}: {}, expected an object", where, jsonKindText(object)));
    }
    const auto it = object.find(key);
    // Null is treated as absent only for an optional field. A required field that is null goes on
    // to the kind check and is reported as "is null" instead of "missing".
    if (it == object.end() || (!required && it->is_null())) {
        if (required) {
            throw HostError(fmt::format("{}: field \"{}\" missing", where, key));
        }
        return nullptr;
    }
    if (!isKind(*it, kind)) {
        throw HostError(fmt::format("{}: field \"{}\" is {}, expected {}", where, key,
                                    jsonKindText(*it), kindName(kind)));
    }
    return &*it;
}

}  // namespace

const Json& requiredField(const Json& object, const char* key, JsonKind kind,
                          const std::string& where) {
    // The dereference holds because, with `required` true, checkedField throws where it would
    // otherwise return nullptr.
    return *checkedField(object, key, kind, where, true);
}

const Json* optionalField(const Json& object, const char* key, JsonKind kind,
                          const std::string& where) {
    return checkedField(object, key, kind, where, false);
}

namespace {

// Checks presence only. A null is returned like any other value, and the value reader that
// receives it refuses it with the field's full path.
const Json& field(const Json& object, const char* key, const std::string& where) {
    if (!object.is_object()) {
        throw HostError(where + ": expected an object, got " + jsonKindText(object));
    }
    if (!object.contains(key)) {
        throw HostError(where + ": missing \"" + key + "\"");
    }
    return object.at(key);
}

std::string named(const std::string& where, const char* key) {
    return where + "." + key;
}

std::string rangeText(int64_t min, int64_t max) {
    return fmt::format("{} to {}", min, max);
}

// Being [[noreturn]], it ends the branch that calls it, so integerValue never continues with a
// value it could not convert.
[[noreturn]] void outOfRange(const std::string& where, const std::string& text, int64_t min,
                             int64_t max) {
    throw HostError(fmt::format("{}: {} is out of range ({})", where, text, rangeText(min, max)));
}

// A "0x.." hex integer, all of the text; false when it is not one. `overflow` is set when it is
// one but does not fit 63 bits. Decimal numbers are written as JSON numbers, not strings.
bool parseHexText(const std::string& text, int64_t* value, bool* overflow) {
    *overflow = false;
    if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) {
        return false;
    }
    uint64_t v = 0;
    // The loop runs on after an overflow, because a later character may still show that the text
    // is no hex number at all. That case returns false and is reported as a wrong value, not as
    // out of range.
    for (size_t i = 2; i < text.size(); ++i) {
        if (std::isxdigit(static_cast<unsigned char>(text[i])) == 0) {
            return false;
        }
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
        const uint64_t digit =
                c <= '9' ? static_cast<uint64_t>(c - '0') : static_cast<uint64_t>(c - 'a' + 10);
        // Tests v * 16 + digit against INT64_MAX without computing it, as the product itself could
        // wrap. "0x7fffffffffffffff" fits; for "0x8000000000000000" v is 2^59 before the last
        // digit, one above the limit of 2^59 - 1, so overflow is set.
        if (v > (static_cast<uint64_t>(INT64_MAX) - digit) / 16) {
            *overflow = true;
        } else {
            v = v * 16 + digit;
        }
    }
    *value = static_cast<int64_t>(v);
    return true;
}

}  // namespace

// Each branch sets both the number and its text as the file wrote it, so the range error can quote
// the input. `min` and `max` are both allowed values.
int64_t integerValue(const Json& value, int64_t min, int64_t max, const std::string& where) {
    int64_t v = 0;
    std::string text;
    // Must come before the is_number_integer test, which is also true for unsigned numbers: a
    // value above INT64_MAX would otherwise be converted to int64_t without a check.
    if (value.is_number_unsigned()) {
        const uint64_t u = value.get<uint64_t>();
        if (u > static_cast<uint64_t>(INT64_MAX)) {
            outOfRange(where, value.dump(), min, max);
        }
        v = static_cast<int64_t>(u);
        text = value.dump();
    } else if (value.is_number_integer()) {
        v = value.get<int64_t>();
        text = value.dump();
    } else if (value.is_number_float()) {
        const double d = value.get<double>();
        // A whole number in float notation is accepted: 3.0 and 1e3 pass, 2.5 does not.
        if (std::floor(d) != d) {
            throw HostError(where + ": expected an integer, got " + value.dump());
        }
        // Beyond 2^53 a double is no longer one integer; beyond the range it is refused anyway.
        if (!(std::fabs(d) < 9.0e15)) {
            outOfRange(where, value.dump(), min, max);
        }
        v = static_cast<int64_t>(d);
        text = value.dump();
    } else if (value.is_string()) {
        text = value.get<std::string>();
        bool overflow = false;
        if (!parseHexText(text, &v, &overflow)) {
            throw HostError(where + ": expected an integer, got " + jsonKindText(value));
        }
        if (overflow) {
            // The text may have any number of digits, so the message quotes only the first 40
            // characters.
            outOfRange(where, text.substr(0, 40), min, max);
        }
    } else {
        throw HostError(where + ": expected an integer, got " + jsonKindText(value));
    }
    if (v < min || v > max) {
        outOfRange(where, text, min, max);
    }
    return v;
}

// The lower bound of 0 refuses negative numbers, and as `max` is itself a uint32_t the cast loses
// nothing. With a max of 255, -1 is reported as out of range (0 to 255).
uint32_t uintValue(const Json& value, uint32_t max, const std::string& where) {
    return static_cast<uint32_t>(integerValue(value, 0, max, where));
}

uint32_t u32Value(const Json& value, const std::string& where) {
    return uintValue(value, UINT32_MAX, where);
}

float f32Value(const Json& value, const std::string& where) {
    if (value.is_number()) {
        const double d = value.get<double>();
        // A double beyond the float range has no float: refused rather than cast.
        if (std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max())) {
            throw HostError(fmt::format("{}: {} is out of range for a float (magnitude at most {})",
                                        where, value.dump(), floatText(FLT_MAX)));
        }
        return static_cast<float>(d);
    }
    // "bits" decides alone, and an "f32" beside it is not read. An object written by floatJson
    // therefore comes back bit for bit, NaN payloads included.
    if (value.is_object() && value.contains("bits")) {
        return floatFromBits(u32Value(value.at("bits"), where + ".bits"));
    }
    // Only these three spellings are accepted. Any other string, even "1.5", falls through to the
    // error below.
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        if (text == "nan") {
            return std::numeric_limits<float>::quiet_NaN();
        }
        if (text == "inf") {
            return std::numeric_limits<float>::infinity();
        }
        if (text == "-inf") {
            return -std::numeric_limits<float>::infinity();
        }
    }
    throw HostError(where + ": expected a number, got " + jsonKindText(value));
}

uint32_t u32Field(const Json& object, const char* key, const std::string& where) {
    return u32Value(field(object, key, where), named(where, key));
}

uint32_t u32FieldOr(const Json& object, const char* key, uint32_t fallback,
                    const std::string& where) {
    // The fallback stands in for an absent or null field only. A field that is present but wrong
    // still throws, so a mistake in the file is not hidden by the default.
    return hasField(object, key) ? u32Field(object, key, where) : fallback;
}

uint32_t uintField(const Json& object, const char* key, uint32_t max, const std::string& where) {
    return uintValue(field(object, key, where), max, named(where, key));
}

uint32_t uintFieldOr(const Json& object, const char* key, uint32_t fallback, uint32_t max,
                     const std::string& where) {
    // The fallback is returned as given, without a check against `max`.
    return hasField(object, key) ? uintField(object, key, max, where) : fallback;
}

// A hex string is read as a positive number, not as a two's complement pattern: "0xFFFFFFFF" is
// 4294967295 and is refused, and -1 has to be written as the JSON number -1.
int32_t s32Field(const Json& object, const char* key, const std::string& where) {
    return static_cast<int32_t>(
            integerValue(field(object, key, where), INT32_MIN, INT32_MAX, named(where, key)));
}

int32_t s32FieldOr(const Json& object, const char* key, int32_t fallback,
                   const std::string& where) {
    return hasField(object, key) ? s32Field(object, key, where) : fallback;
}

float f32Field(const Json& object, const char* key, const std::string& where) {
    return f32Value(field(object, key, where), named(where, key));
}

float f32FieldOr(const Json& object, const char* key, float fallback, const std::string& where) {
    return hasField(object, key) ? f32Field(object, key, where) : fallback;
}

std::string stringField(const Json& object, const char* key, const std::string& where) {
    const Json& value = field(object, key, where);
    if (!value.is_string()) {
        throw HostError(named(where, key) + ": expected a string, got " + jsonKindText(value));
    }
    return value.get<std::string>();
}

// Numbers and strings are not taken as truth values: 0, 1 and "true" are refused.
bool boolFieldOr(const Json& object, const char* key, bool fallback, const std::string& where) {
    if (!hasField(object, key)) {
        return fallback;
    }
    const Json& value = object.at(key);
    if (!value.is_boolean()) {
        throw HostError(named(where, key) + ": expected true or false, got " + jsonKindText(value));
    }
    return value.get<bool>();
}

namespace {

// Nesting depth of JSON text, counted before the parse so that no deep value is ever built: the
// parser itself copes, but destroying, printing and comparing a value recurse once per level.
// Returns the byte at which the limit is passed, or npos.
size_t firstTooDeep(const std::string& text, int maxDepth) {
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Brackets inside a string are text and must not count as nesting.
        if (inString) {
            if (c == '\\') {
                // Steps over the escaped character, so that an escaped quote does not end the
                // string and an escaped backslash does not hide the quote after it.
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // The limit itself is allowed: with 64, the 65th bracket open at once is the one whose
            // index is returned. Whether brackets match is left to the parser.
            if (++depth > maxDepth) {
                return i;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return std::string::npos;
}

std::string lineAndColumn(const std::string& text, size_t byte) {
    size_t line = 1;
    size_t column = 1;
    for (size_t i = 0; i < byte && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return fmt::format("line {}, column {}", line, column);
}

}  // namespace

namespace {

// The DOM parser with the caps: at most `maxValues` values in the text and kJsonMaxObjectKeys
// keys in one object (an object finds its keys by a scan, so its size must stay small). A cap
// passed, or a number beyond a double, stops the parse with the byte it happened at.
class CappedSax : public nlohmann::detail::json_sax_dom_parser<Json> {
    using Base = nlohmann::detail::json_sax_dom_parser<Json>;

  public:
    enum class Stop { kNone, kValues, kKeys, kNumber, kSyntax };

    // The false tells the base not to throw on errors, so that parseJsonText can word the message
    // itself.
    CappedSax(Json& root, uint64_t maxValues) : Base(root, false), maxValues_(maxValues) {}

    bool null() { return counted() && Base::null(); }
    bool boolean(bool v) { return counted() && Base::boolean(v); }
    bool number_integer(number_integer_t v) { return counted() && Base::number_integer(v); }
    bool number_unsigned(number_unsigned_t v) { return counted() && Base::number_unsigned(v); }
    bool number_float(number_float_t v, const string_t& s) {
        return counted() && Base::number_float(v, s);
    }
    bool string(string_t& v) { return counted() && Base::string(v); }
    bool binary(binary_t& v) { return counted() && Base::binary(v); }
    // Opens a key counter for this object. If counted() then refuses, the counter stays on the
    // stack, which does no harm because the parse ends there.
    bool start_object(std::size_t n) {
        keys_.push_back(0);
        return counted() && Base::start_object(n);
    }
    bool key(string_t& k) {
        // Counts keys as they are written, so a repeated key counts each time. The 10001st key of
        // one object stops the parse before it is stored.
        if (++keys_.back() > kJsonMaxObjectKeys) {
            stop_ = Stop::kKeys;
            return false;
        }
        return Base::key(k);
    }
    bool end_object() {
        // Uncovers the enclosing object's counter, so its remaining keys are added to its own
        // count.
        keys_.pop_back();
        return Base::end_object();
    }
    bool start_array(std::size_t n) { return counted() && Base::start_array(n); }
    bool end_array() { return Base::end_array(); }
    template <class Exception>
    bool parse_error(std::size_t position, const std::string& token, const Exception& e) {
        position_ = position;
        // Keeps a reason that a cap has already set.
        if (stop_ == Stop::kNone) {
            // 406: a number the lexer read but no double holds ("1e400").
            stop_ = e.id == 406 ? Stop::kNumber : Stop::kSyntax;
        }
        why_ = e.what();
        token_ = token;
        return false;
    }

    Stop stop() const { return stop_; }
    std::size_t position() const { return position_; }
    const std::string& why() const { return why_; }
    uint64_t values() const { return values_; }

  private:
    // Runs before the base callback, so the value that passes the cap is never added to the tree.
    // Containers count as values and keys do not: {"a": [1, 2]} counts 4, for the object, the
    // array and the two numbers.
    bool counted() {
        if (++values_ > maxValues_) {
            stop_ = Stop::kValues;
            return false;
        }
        return true;
    }

    uint64_t maxValues_;
    uint64_t values_ = 0;
    // One key count for each object now open, the innermost last. Arrays have no entry, since
    // their elements are bounded by the value count.
    std::vector<uint32_t> keys_;
    Stop stop_ = Stop::kNone;
    std::size_t position_ = 0;
    std::string why_;
    std::string token_;
};

}  // namespace

// For a text that is a whole file: the name serves as the file too, and no lines come before it.
Json parseJsonText(const std::string& text, const std::string& name, uint64_t maxValues) {
    return parseJsonText(text, name, name, 0, maxValues);
}

Json parseJsonText(const std::string& text, const std::string& name, const std::string& file,
                   size_t lineBefore, uint64_t maxValues) {
    // Has to run before the parse: once a deep value has been built, merely destroying it recurses
    // through its levels.
    const size_t tooDeep = firstTooDeep(text, kJsonMaxDepth);
    if (tooDeep != std::string::npos) {
        throw HostError(fmt::format("{}: nested deeper than {} levels at {}", name, kJsonMaxDepth,
                                    lineAndColumn(text, tooDeep)));
    }
    Json root;
    CappedSax sax(root, maxValues);
    const bool parsed = Json::sax_parse(text, &sax, nlohmann::detail::input_format_t::json, true);
    // `root` is handed out only after a complete parse; after a stop it may hold part of the text.
    if (parsed && sax.stop() == CappedSax::Stop::kNone) {
        return root;
    }
    // The byte the parser stopped at: nlohmann counts the byte after the offending token.
    const size_t byte = sax.position() > 0 ? sax.position() - 1 : 0;
    switch (sax.stop()) {
        // The two cap stops come from callbacks that receive no byte position, so their messages
        // name the text but give no line or column.
        case CappedSax::Stop::kValues:
            throw HostError(fmt::format("{}: more than {} values; a {} holds at most that many",
                                        name, maxValues,
                                        lineBefore == 0 ? "file of this kind" : "trace line"));
        case CappedSax::Stop::kKeys:
            throw HostError(
                    fmt::format("{}: an object with more than {} keys", name, kJsonMaxObjectKeys));
        case CappedSax::Stop::kNumber: {
            // FILE:LINE:COLUMN of the number's first character.
            size_t line = lineBefore + 1;
            size_t lineStart = 0;
            for (size_t i = 0; i < byte && i < text.size(); ++i) {
                if (text[i] == '\n') {
                    ++line;
                    lineStart = i + 1;
                }
            }
            size_t first = std::min(byte, text.size());
            while (first > lineStart &&
                   std::strchr("0123456789+-.eE", text[first - 1]) != nullptr) {
                --first;
            }
            throw HostError(fmt::format("{}:{}:{}: number out of range", file, line,
                                        first - lineStart + 1));
        }
        default:
            break;
    }
    // nlohmann reports a byte position; turn it into a line and column.
    std::string why = sax.why();
    const size_t colon = why.rfind(": ");
    if (colon != std::string::npos) {
        why = why.substr(colon + 2);
    }
    // The reason quotes the last token read, which may be a whole long string.
    if (why.size() > 200) {
        why = why.substr(0, 200) + "...";
    }
    throw HostError(fmt::format("{}: not valid JSON at {}: {}", name,
                                lineAndColumn(text, sax.position()), why));
}

}  // namespace sensorhost
