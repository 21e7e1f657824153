/*
 * Parses JSON text into a Json tree, reads typed fields from that tree, and writes values back as
 * text. The parser keeps one byte position that each routine advances past what it consumed, with
 * value() choosing the routine by the next character and array() and object() calling value()
 * again for their contents. The field readers build on get(), so a missing key and a wrong kind
 * fail in the same way for them. On the writing side the member helpers combine a separator, a key
 * and one of the value writers.
 */
#include "core/profile/Json.h"

#include <charconv>
#include <cmath>
#include <locale>
#include <stdexcept>

namespace velmora::core {

namespace {

// Takes vertical tab and form feed along with JSON's own four whitespace characters, and unlike
// std::isspace does not depend on the locale.
bool isJsonWhitespace(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// Keeps the nesting count right on every way out of an array or object.
class DepthGuard {
public:
    // The count goes up before the depth test, so with a limit of 256 the 257th open bracket is
    // the one refused. The destructor also runs when fail() throws.
    explicit DepthGuard(std::size_t& depth) : depth_(depth) { ++depth_; }
    ~DepthGuard() { --depth_; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

private:
    std::size_t& depth_;
};

}  // namespace

void Parser::skipWhitespace() noexcept {
    while (pos_ < text_.size() && isJsonWhitespace(text_[pos_])) ++pos_;
}

// Reports the current position, which is where scanning stopped and may lie just past the
// offending character, because several callers advance before they compare.
void Parser::fail(const std::string& message) const {
    throw std::runtime_error(message + " at byte " + std::to_string(pos_));
}

// A document is exactly one value, which may be a bare number or text as well as an object.
// Whitespace may follow it; anything else is an error, so "1 2" is refused.
Json Parser::parse() {
    Json root = value();
    skipWhitespace();
    if (pos_ != text_.size()) fail("Trailing JSON data");
    return root;
}

Json Parser::value() {
    skipWhitespace();
    if (pos_ >= text_.size()) fail("Unexpected end");
    switch (text_[pos_]) {
        case '"': return Json(string());
        // The opening bracket is consumed here, so array() and object() begin inside it. A quote
        // is left in place because string() checks for it itself.
        case '[': ++pos_; return array();
        case '{': ++pos_; return object();
        case 't': literal("true"); return Json(true);
        case 'f': literal("false"); return Json(false);
        case 'n': literal("null"); return Json(nullptr);
        // Any other character is tried as a number, so a stray letter, or the ] in "[1,]", is
        // reported as "Invalid number".
        default: return Json(number());
    }
}

Json Parser::array() {
    DepthGuard guard(depth_);
    if (depth_ > maximumDepth) fail("JSON nesting too deep");
    JsonArray elements;
    skipWhitespace();
    if (pos_ < text_.size() && text_[pos_] == ']') {
        ++pos_;
        return Json(std::move(elements));
    }
    for (;;) {
        elements.push_back(value());
        skipWhitespace();
        if (pos_ < text_.size() && text_[pos_] == ']') {
            ++pos_;
            return Json(std::move(elements));
        }
        if (pos_ >= text_.size() || text_[pos_] != ',') fail("Expected comma");
        ++pos_;
    }
}

Json Parser::object() {
    DepthGuard guard(depth_);
    if (depth_ > maximumDepth) fail("JSON nesting too deep");
    JsonObject members;
    skipWhitespace();
    if (pos_ < text_.size() && text_[pos_] == '}') {
        ++pos_;
        return Json(std::move(members));
    }
    for (;;) {
        // A name is required after the opening brace and after each comma, so {"a":1,} fails with
        // "Expected string" at the closing brace.
        std::string name = string();
        skipWhitespace();
        if (pos_ >= text_.size() || text_[pos_] != ':') fail("Expected colon");
        ++pos_;
        Json member = value();
        // A repeated key keeps its first value; later ones must still be well formed.
        members.emplace(std::move(name), std::move(member));
        skipWhitespace();
        if (pos_ < text_.size() && text_[pos_] == '}') {
            ++pos_;
            return Json(std::move(members));
        }
        if (pos_ >= text_.size() || text_[pos_] != ',') fail("Expected comma");
        ++pos_;
    }
}

std::string Parser::string() {
    skipWhitespace();
    if (pos_ >= text_.size()) fail("Expected string");
    if (text_[pos_++] != '"') fail("Expected string");
    std::string result;
    for (;;) {
        if (pos_ >= text_.size()) fail("Unterminated string");
        const char c = text_[pos_++];
        if (c == '"') return result;
        if (c != '\\') {
            result.push_back(c);
            continue;
        }
        if (pos_ >= text_.size()) fail("Invalid escape");
        switch (text_[pos_++]) {
            case '"': result.push_back('"'); break;
            case '\\': result.push_back('\\'); break;
            case '/': result.push_back('/'); break;
            case 'b': result.push_back('\b'); break;
            case 'f': result.push_back('\f'); break;
            case 'n': result.push_back('\n'); break;
            case 'r': result.push_back('\r'); break;
            case 't': result.push_back('\t'); break;
            default: fail("Unsupported JSON escape");
        }
    }
}

// Checks the letters and not what follows them: for "truex" this succeeds, and the caller then
// stops at the x.
void Parser::literal(const char* word) {
    skipWhitespace();
    for (const char* w = word; *w != '\0'; ++w) {
        if (pos_ >= text_.size()) fail("Invalid JSON literal");
        if (text_[pos_++] != *w) fail("Invalid JSON literal");
    }
}

// First finds the extent of the number, then converts that range. The scan is looser than JSON's
// grammar: leading zeros pass, so "007" reads as 7.
double Parser::number() {
    skipWhitespace();
    const std::size_t start = pos_;
    const std::size_t size = text_.size();
    if (pos_ < size && text_[pos_] == '-') ++pos_;
    while (pos_ < size && isDigit(text_[pos_])) ++pos_;
    if (pos_ < size && text_[pos_] == '.') {
        ++pos_;
        while (pos_ < size && isDigit(text_[pos_])) ++pos_;
    }
    if (pos_ < size && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        ++pos_;
        if (pos_ < size && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        while (pos_ < size && isDigit(text_[pos_])) ++pos_;
    }
    // from_chars is locale-independent and takes the longest leading number
    // of the scanned text (so "1e" reads as 1); it refuses a leading plus.
    double result = 0.0;
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    const auto [end, ec] = std::from_chars(first, last, result, std::chars_format::general);
    // A lone minus sign gives no number at all, and 1e999 is out of range for a double; both are
    // refused.
    if (ec != std::errc() || end == first) fail("Invalid number");
    return result;
}

const Json& get(const Json& json, const std::string& key) {
    const auto& members = std::get<JsonObject>(json.value);
    const auto found = members.find(key);
    if (found == members.end()) throw std::runtime_error("Missing profile field: " + key);
    return found->second;
}

bool has(const Json& json, const std::string& key) {
    const auto& members = std::get<JsonObject>(json.value);
    return members.find(key) != members.end();
}

// Only absence gives the empty string. A member holding null or a number still throws
// std::bad_variant_access.
std::string optionalText(const Json& json, const std::string& key) {
    const auto& members = std::get<JsonObject>(json.value);
    const auto found = members.find(key);
    if (found == members.end()) return {};
    return std::get<std::string>(found->second.value);
}

std::vector<std::string> texts(const Json& json, const std::string& key) {
    const auto& elements = std::get<JsonArray>(get(json, key).value);
    std::vector<std::string> result;
    result.reserve(elements.size());
    for (const Json& element : elements) result.push_back(std::get<std::string>(element.value));
    return result;
}

// Each element must be a number: a null inside the list throws instead of being skipped, so
// positions always match the stored array.
std::vector<double> nums(const Json& json, const std::string& key) {
    const auto& elements = std::get<JsonArray>(get(json, key).value);
    std::vector<double> result;
    result.reserve(elements.size());
    for (const Json& element : elements) result.push_back(std::get<double>(element.value));
    return result;
}

// The reference points into the Json tree and lasts only as long as that tree is alive and
// unchanged.
const std::string& textField(const Json& json, const std::string& key) {
    return std::get<std::string>(get(json, key).value);
}

double numberField(const Json& json, const std::string& key) {
    return std::get<double>(get(json, key).value);
}

bool boolField(const Json& json, const std::string& key) {
    return std::get<bool>(get(json, key).value);
}

std::uint32_t toUnsigned32(double value, const std::string& key) {
    const double truncated = std::trunc(value);
    // Only values whose conversion to a 64-bit integer is defined are taken;
    // within that range the stored low 32 bits are kept (-1 reads as 4294967295).
    if (!(truncated >= -9223372036854775808.0 && truncated < 9223372036854775808.0))
        throw std::runtime_error("Number out of range for integer field: " + key);
    // Going through the signed 64-bit type makes negative values wrap in a defined way. The upper
    // bits are dropped, so 4294967297 becomes 1.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(truncated)));
}

std::int32_t toSigned32(double value, const std::string& key) {
    const double truncated = std::trunc(value);
    // The negated form also catches NaN, for which both comparisons are false. The test follows
    // truncation, so 2147483647.9 is accepted as 2147483647.
    if (!(truncated >= -2147483648.0 && truncated <= 2147483647.0))
        throw std::runtime_error("Number out of range for integer field: " + key);
    return static_cast<std::int32_t>(truncated);
}

std::uint32_t unsignedField(const Json& json, const std::string& key) {
    return toUnsigned32(numberField(json, key), key);
}

std::int32_t intField(const Json& json, const std::string& key) {
    return toSigned32(numberField(json, key), key);
}

std::ostringstream makeJsonStream() {
    std::ostringstream os;
    setUpJsonStream(os);
    return os;
}

// These settings matter for values inserted directly with <<, such as an integer that another
// locale would write with digit grouping. num() formats by itself and does not rely on them.
void setUpJsonStream(std::ostream& os) {
    os.imbue(std::locale::classic());
    os.precision(17);
    os << std::boolalpha;
}

// Called when the scratch area is full: its bytes are added to the total and the area is reused.
// The character c is counted but never stored. Writing 257 single bytes gives 256 from the scratch
// area plus 1 here.
JsonCountingBuffer::int_type JsonCountingBuffer::overflow(int_type c) {
    counted_ += static_cast<std::size_t>(pptr() - pbase());
    restart();
    if (!traits_type::eq_int_type(c, traits_type::eof())) ++counted_;
    return traits_type::not_eof(c);
}

// The escapes written here are all ones Parser::string() resolves, and other bytes go out
// unchanged, so the text reads back identically.
void str(std::ostream& os, const std::string& text) {
    os << '"';
    for (const char c : text) {
        switch (c) {
            case '\t': os << "\\t"; break;
            case '\n': os << "\\n"; break;
            case '\r': os << "\\r"; break;
            case '"': os << "\\\""; break;
            case '\\': os << "\\\\"; break;
            default: os << c; break;
        }
    }
    os << '"';
}

void key(std::ostream& os, const std::string& name) {
    str(os, name);
    os << ':';
}

void num(std::ostream& os, double value) {
    if (!std::isfinite(value))
        throw std::runtime_error("Cannot write a non-finite number to a document");
    // The general notation with 17 significant digits, formed without the
    // stream's locale or flags so that one value always has one text.
    char buffer[32];
    // Seventeen significant digits are enough to restore any double exactly; 0.1 becomes
    // 0.10000000000000001, while 3.0 is just 3. The longest result takes 24 characters, so the
    // 32-byte buffer is sufficient.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 17);
    os.write(buffer, result.ptr - buffer);
}

void numbers(std::ostream& os, const std::vector<double>& list) {
    os << '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i != 0) os << ',';
        num(os, list[i]);
    }
    os << ']';
}

void strings(std::ostream& os, const std::vector<std::string>& list) {
    os << '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i != 0) os << ',';
        str(os, list[i]);
    }
    os << ']';
}

namespace {

// The caller must pass first for exactly the first member of an object; nothing here remembers
// what was already written.
void memberKey(std::ostream& os, const char* name, bool first) {
    if (!first) os << ',';
    key(os, name);
}

}  // namespace

void textMember(std::ostream& os, const char* name, const std::string& value, bool first) {
    memberKey(os, name, first);
    str(os, value);
}

void numberMember(std::ostream& os, const char* name, double value, bool first) {
    memberKey(os, name, first);
    num(os, value);
}

void boolMember(std::ostream& os, const char* name, bool value, bool first) {
    memberKey(os, name, first);
    os << (value ? "true" : "false");
}

void numbersMember(std::ostream& os, const char* name, const std::vector<double>& values, bool first) {
    memberKey(os, name, first);
    numbers(os, values);
}

void stringsMember(std::ostream& os, const char* name, const std::vector<std::string>& values, bool first) {
    memberKey(os, name, first);
    strings(os, values);
}

// The key is written even without a value, because optionalNumber() requires it. Zero stays
// distinct from absent: one is written as 0, the other as null.
void optionalNumberMember(std::ostream& os, const char* name, const std::optional<double>& value, bool first) {
    memberKey(os, name, first);
    if (value)
        num(os, *value);
    else
        os << "null";
}

std::optional<double> optionalNumber(const Json& json, const std::string& key) {
    const Json& value = get(json, key);
    if (value.isNull()) return std::nullopt;
    // A member that is neither null nor a number throws std::bad_variant_access here.
    return value.number();
}

}  // namespace velmora::core
