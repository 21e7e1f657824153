/*
 * Turns JSON bytes into a juce::var tree by recursive descent, and converts single values of such
 * a tree without wrapping. A file read hands its bytes to the text read, which checks the length,
 * runs one Parser over them and turns a thrown Failure into an error clause. The parse methods
 * share one cursor: each starts on the first character of its item and leaves the cursor just past
 * the last. The converters at the end work on the finished tree, and the integer ones share a
 * single 64-bit conversion.
 */
#include "app/project/JsonTextReader.h"

#include "app/project/FilePaths.h"
#include "core/files/CheckedFile.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace velmora::app {

namespace {

constexpr char32_t replacementCharacter = 0xfffd;

// The lead byte carries the length mark and each later byte six bits: U+00E9 becomes c3 (0xc0 | 3)
// and a9 (0x80 | 0x29). No surrogate arrives here, because escapedCodePoint has already joined or
// replaced them.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

bool isHighSurrogate(char32_t c) {
    return c >= 0xd800 && c <= 0xdbff;
}

bool isLowSurrogate(char32_t c) {
    return c >= 0xdc00 && c <= 0xdfff;
}

// The throw unwinds the whole recursion to readJsonText, so the parse methods return plain values
// and need no error path. The offset counts bytes, not characters.
struct Failure {
    std::size_t offset;
    std::string error;     // empty: a syntax error
    bool located = false;  // the error is followed by where it stands
};

// One Parser reads one document: the cursor is not reset, and the text is only viewed, so it must
// outlive the parser.
class Parser {
public:
    Parser(std::string_view text, int maxDepth) : text_(text), maxDepth_(maxDepth) {}

    juce::var document() {
        // A byte order mark is skipped only at the very start; between values the same bytes are a
        // syntax error.
        if (text_.substr(0, 3) == "\xef\xbb\xbf")
            pos_ = 3;
        skipWhitespace();
        auto value = parseValue(0);
        skipWhitespace();
        // Without this check "1 2" would read as 1.
        if (pos_ != text_.size())
            syntax();
        return value;
    }

private:
    [[noreturn]] void syntax() { throw Failure{pos_, {}}; }

    // The end gives NUL, which no grammar test accepts, so callers can look ahead without a bounds
    // check. A real NUL byte looks the same, which is why the end itself is judged by position.
    char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    bool atEnd() const { return pos_ >= text_.size(); }

    void skipWhitespace() {
        while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            ++pos_;
    }

    void expectWord(std::string_view word) {
        // substr stops at the end of the text, so a cut-off "tru" compares unequal. In "truex" the
        // word matches and the caller then refuses the x.
        if (text_.substr(pos_, word.size()) != word)
            syntax();
        pos_ += word.size();
    }

    // depth is the number of arrays and objects already open around this value; the first
    // character alone decides its kind.
    juce::var parseValue(int depth) {
        switch (peek()) {
        case '{':
            return parseObject(depth + 1);
        case '[':
            return parseArray(depth + 1);
        case '"': {
            const auto text = parseString();
            return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
        }
        case 't':
            expectWord("true");
            return true;
        case 'f':
            expectWord("false");
            return false;
        case 'n':
            expectWord("null");
            return {};
        default:
            return parseNumber();
        }
    }

    void enter(int depth) {
        // Checked before the bracket is consumed or a child is parsed, which is what bounds the
        // recursion. With a maximum of 2, "[[1]]" passes and a third "[" throws.
        if (depth > maxDepth_)
            throw Failure{pos_, "the file nests deeper than " + std::to_string(maxDepth_) + " levels"};
        ++pos_;
        skipWhitespace();
    }

    juce::var parseObject(int depth) {
        enter(depth);
        auto* object = new juce::DynamicObject();
        // The var takes its reference at once, so the object is released if a nested value throws.
        juce::var result(object);
        if (peek() == '}') {
            ++pos_;
            return result;
        }
        for (;;) {
            if (peek() != '"')
                syntax();
            const auto keyOffset = pos_;
            const auto key = parseString();
            // A juce::Identifier must not be empty. The offset kept from before the parse makes
            // the message point at the key's opening quote.
            if (key.empty())
                throw Failure{keyOffset, {}};
            skipWhitespace();
            if (peek() != ':')
                syntax();
            ++pos_;
            skipWhitespace();
            // A repeated key replaces the earlier value: {"a":1,"a":2} leaves a as 2.
            object->setProperty(juce::Identifier(juce::String::fromUTF8(key.data(), static_cast<int>(key.size()))),
                                parseValue(depth));
            skipWhitespace();
            // The next pass insists on a quote, so a comma before the closing brace is refused.
            if (peek() == ',') {
                ++pos_;
                skipWhitespace();
                continue;
            }
            if (peek() != '}')
                syntax();
            ++pos_;
            return result;
        }
    }

    juce::var parseArray(int depth) {
        enter(depth);
        juce::Array<juce::var> items;
        if (peek() == ']') {
            ++pos_;
            return items;
        }
        for (;;) {
            items.add(parseValue(depth));
            skipWhitespace();
            // The next pass insists on a value, so "[1,]" ends as a syntax error in parseNumber.
            if (peek() == ',') {
                ++pos_;
                skipWhitespace();
                continue;
            }
            if (peek() != ']')
                syntax();
            ++pos_;
            return items;
        }
    }

    char32_t hexQuad() {
        // The loop below indexes without a check, so all four digits must be known to be there.
        if (pos_ + 4 > text_.size())
            syntax();
        char32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[pos_++];
            int digit = -1;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            if (digit < 0)
                syntax();
            // Most significant digit first: "00e9" gives 14 * 16 + 9 = 233.
            value = value * 16 + static_cast<char32_t>(digit);
        }
        return value;
    }

    char32_t escapedCodePoint() {
        const char32_t first = hexQuad();
        // A low half is only valid after a high one, and that case is consumed further down.
        if (isLowSurrogate(first))
            return replacementCharacter;
        if (!isHighSurrogate(first))
            return first;
        if (text_.substr(pos_, 2) != "\\u")
            return replacementCharacter;
        const auto secondStart = pos_;
        pos_ += 2;
        const char32_t second = hexQuad();
        if (!isLowSurrogate(second)) {
            pos_ = secondStart;  // read the next escape on its own
            return replacementCharacter;
        }
        // Each half carries ten bits: d83d and de00 give 0x10000 + 0xf400 + 0x200 = 0x1f600.
        return 0x10000 + ((first - 0xd800) << 10) + (second - 0xdc00);
    }

    // Copies one raw UTF-8 sequence, refusing malformed ones.
    void copyRawCharacter(std::string& out) {
        // The lead byte fixes the length, its own payload bits and the smallest code point that
        // needs that length.
        const auto lead = static_cast<unsigned char>(text_[pos_]);
        std::size_t length = 0;
        char32_t value = 0;
        char32_t minimum = 0;
        if (lead < 0x80) {
            length = 1;
            value = lead;
        } else if ((lead & 0xe0) == 0xc0) {
            length = 2;
            value = lead & 0x1f;
            minimum = 0x80;
        } else if ((lead & 0xf0) == 0xe0) {
            length = 3;
            value = lead & 0x0f;
            minimum = 0x800;
        } else if ((lead & 0xf8) == 0xf0) {
            length = 4;
            value = lead & 0x07;
            minimum = 0x10000;
        } else {
            throw Failure{pos_, "the file is not valid UTF-8 text"};
        }
        // Comes before the continuation bytes are indexed, so a sequence cut off by the end of the
        // text is refused.
        if (pos_ + length > text_.size())
            throw Failure{pos_, "the file is not valid UTF-8 text"};
        for (std::size_t i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(text_[pos_ + i]);
            if ((next & 0xc0) != 0x80)
                throw Failure{pos_, "the file is not valid UTF-8 text"};
            value = (value << 6) | (next & 0x3f);
        }
        // A value below the minimum is an overlong form: c0 80 decodes to 0 but needs at least
        // 0x80. Surrogates and values past the last code point are no characters either.
        if (value < minimum || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
            throw Failure{pos_, "the file is not valid UTF-8 text"};
        out.append(text_.substr(pos_, length));
        pos_ += length;
    }

    // Expects the cursor on the opening quote and returns the decoded bytes. Raw control
    // characters other than NUL, line ends included, are taken as they are.
    std::string parseString() {
        ++pos_;  // opening quote
        std::string out;
        for (;;) {
            if (atEnd())
                syntax();
            const char c = text_[pos_];
            if (c == '"') {
                ++pos_;
                return out;
            }
            if (c == '\0')
                syntax();  // a JUCE text ends at its first NUL
            if (c != '\\') {
                copyRawCharacter(out);
                continue;
            }
            ++pos_;
            // A backslash as the last byte gives NUL here and lands in the default case, which
            // steps back two so that the error points at the backslash.
            const char escape = peek();
            ++pos_;
            switch (escape) {
            case '"': case '\\': case '/': case '\'':
                out += escape;
                break;
            case 'a': out += '\a'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                const auto start = pos_ - 2;
                const char32_t code = escapedCodePoint();
                // An escaped NUL would cut the text short just like a raw one, so it is refused at
                // its backslash.
                if (code == 0)
                    throw Failure{start, {}};
                appendUtf8(out, code);
                break;
            }
            default:
                pos_ -= 2;
                syntax();
            }
        }
    }

    void digits() {
        // At least one digit is required, which refuses "-", "1." and "2e".
        if (!(peek() >= '0' && peek() <= '9'))
            syntax();
        while (peek() >= '0' && peek() <= '9')
            ++pos_;
    }

    // The grammar is checked by hand because from_chars alone would also take "01", "inf" or
    // "nan".
    juce::var parseNumber() {
        const auto start = pos_;
        if (peek() == '-')
            ++pos_;
        // A leading zero stands alone: "01" stops after the 0, and the caller refuses the 1.
        if (peek() == '0')
            ++pos_;
        else
            digits();
        bool integral = true;
        if (peek() == '.') {
            ++pos_;
            digits();
            integral = false;
        }
        std::optional<std::size_t> exponentStart;
        if (peek() == 'e' || peek() == 'E') {
            ++pos_;
            exponentStart = pos_;
            if (peek() == '+' || peek() == '-')
                ++pos_;
            digits();
            integral = false;
        }
        const char* first = text_.data() + start;
        const char* last = text_.data() + pos_;
        if (integral) {
            std::int64_t value = 0;
            // The digits are already checked, so the only failure left is the range.
            if (std::from_chars(first, last, value).ec != std::errc{})
                throw Failure{start, "the file holds an integer beyond the 64-bit range", true};
            // The var's type depends on the size: 2147483647 is stored as int and 2147483648 as
            // int64.
            if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max())
                return static_cast<int>(value);
            return static_cast<juce::int64>(value);
        }
        double value = 0.0;
        const auto [end, ec] = std::from_chars(first, last, value);
        // from_chars reports too large and too small with the same code and leaves the value
        // alone, so the result is chosen here: 1e999 becomes infinity and -1e-999 minus zero.
        if (ec == std::errc::result_out_of_range) {
            // Too large reads as infinite, too small as zero, keeping the sign.
            const bool negative = text_[start] == '-';
            const bool overflow = !exponentStart || text_[*exponentStart] != '-';
            value = overflow ? std::numeric_limits<double>::infinity() : 0.0;
            value = negative ? -value : value;
        } else if (ec != std::errc{} || end != last) {
            syntax();
        }
        return value;
    }

    std::string_view text_;
    int maxDepth_;
    std::size_t pos_ = 0;
};

// "line L, column C" of a byte offset, counting characters from 1.
std::string position(std::string_view text, std::size_t offset) {
    std::size_t line = 1;
    std::size_t column = 1;
    // An offset at the end of the text is allowed and gives the place after the last character.
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            ++line;
            // Continuation bytes are not counted, so a two-byte letter moves the column by one.
            column = 1;
        } else if ((c & 0xc0) != 0x80) {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// "8 MiB", or the bytes of a bound that is no whole number of MiB.
std::string sizeText(std::size_t bytes) {
    constexpr std::size_t mebibyte = std::size_t{1} << 20;
    // 8388608 gives "8 MiB" and 65536 gives "65536 bytes".
    return bytes % mebibyte == 0 ? std::to_string(bytes / mebibyte) + " MiB" : std::to_string(bytes) + " bytes";
}

}  // namespace

JsonTextResult readJsonText(std::string_view utf8, const JsonTextLimits& limits) {
    // Tested before parsing, so an oversized text costs no tree.
    if (utf8.size() > limits.maxBytes)
        return {false, {}, "the file is larger than " + sizeText(limits.maxBytes)};
    try {
        return {true, Parser(utf8, limits.maxDepth).document(), {}};
    } catch (const Failure& failure) {
        if (failure.error.empty())
            return {false, {}, "the file is not valid JSON at " + position(utf8, failure.offset)};
        if (failure.located)
            return {false, {}, failure.error + " at " + position(utf8, failure.offset)};
        return {false, {}, failure.error};
    }
}

JsonFileRead readJsonFile(const juce::File& file, const JsonTextLimits& limits) {
    using Status = core::CheckedReadStatus;
    const core::CheckedRead bytes = core::readFileChecked(pathOf(file), limits.maxBytes);
    switch (bytes.status) {
    case Status::absent:
    case Status::folder:
        // A default result already has the kind absent and no reason.
        return {};
    case Status::link:
        return {JsonFileRead::Kind::refused, {}, "the file is a link"};
    case Status::special:
        return {JsonFileRead::Kind::refused, {}, "the file is not a regular file"};
    case Status::tooLarge:
        return {JsonFileRead::Kind::refused, {}, "the file is larger than " + sizeText(limits.maxBytes)};
    case Status::failed:
        return {JsonFileRead::Kind::refused, {}, "the file could not be read"};
    case Status::read:
        break;
    }
    // The same limits apply again, now for the depth.
    JsonTextResult text = readJsonText(bytes.bytes, limits);
    if (!text.ok)
        return {JsonFileRead::Kind::unreadable, {}, std::move(text.error)};
    return {JsonFileRead::Kind::read, std::move(text.value), {}};
}

bool isJsonObject(const juce::var& value) {
    // JUCE gives null here for an array and for plain values.
    return value.getDynamicObject() != nullptr;
}

namespace {

// A text's leading integer as juce::String::getIntValue reads it (white space,
// an optional minus, digits; none gives 0), or empty when it does not fit.
std::optional<std::int64_t> leadingInteger(const juce::String& text) {
    // Reading stops at the first character that is no digit, so "12abc" gives 12 and "abc" gives
    // 0.
    auto p = text.getCharPointer().findEndOfWhitespace();
    const bool negative = *p == '-';
    if (negative)
        ++p;
    // Accumulated as a negative number, whose range is the larger one.
    std::int64_t value = 0;
    for (juce::juce_wchar c = *p; c >= '0' && c <= '9'; c = *++p) {
        const auto digit = static_cast<std::int64_t>(c - '0');
        // Tests the next step before taking it. At -922337203685477580 a digit 8 still fits and
        // reaches the minimum exactly, while for a 9 the bound becomes -922337203685477579 and the
        // text is refused.
        if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    // 2^63 without a minus has no positive counterpart, and negating it would overflow.
    if (value == std::numeric_limits<std::int64_t>::min())
        return std::nullopt;
    return -value;
}

std::optional<std::int64_t> wholeNumber(const juce::var& value) {
    if (value.isInt() || value.isInt64())
        return static_cast<juce::int64>(value);
    if (value.isBool())
        return static_cast<bool>(value) ? 1 : 0;
    if (value.isDouble()) {
        const double whole = std::trunc(static_cast<double>(value));
        // The upper bound is exclusive because 2^63 is an exact double but no longer fits. The
        // negated test also catches NaN, which fails both comparisons.
        if (!(whole >= -9223372036854775808.0 && whole < 9223372036854775808.0))
            return std::nullopt;  // also NaN
        return static_cast<std::int64_t>(whole);
    }
    if (value.isString())
        return leadingInteger(value.toString());
    // Null, objects and arrays count as 0, so an absent property is not told apart from a zero.
    return 0;
}

}  // namespace

std::optional<std::int64_t> jsonInteger(const juce::var& value, std::int64_t minimum, std::int64_t maximum) {
    const auto whole = wholeNumber(value);
    // Empty covers both a value that fits no 64-bit integer and one outside the caller's range.
    if (!whole || *whole < minimum || *whole > maximum)
        return std::nullopt;
    return whole;
}

std::optional<int> jsonInt(const juce::var& value) {
    const auto whole = jsonInteger(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    if (!whole)
        return std::nullopt;
    // The bounds above make this narrowing exact.
    return static_cast<int>(*whole);
}

bool jsonBool(const juce::var& value) {
    // The kinds are listed because JUCE converts a var holding an object to true.
    if (value.isBool() || value.isInt() || value.isInt64() || value.isDouble() || value.isString())
        return static_cast<bool>(value);
    return false;
}

std::string jsonText(const juce::var& value) {
    // JUCE would turn an array into the text "[Array]", which must not pass for a stored text.
    if (value.isString() || value.isInt() || value.isInt64() || value.isDouble() || value.isBool())
        return value.toString().toStdString();
    return {};
}

}  // namespace velmora::app
