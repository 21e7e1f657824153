#pragma once

// The core's own JSON layer, shared by the document codecs (profile, capture
// manifest, correction records, legacy import, saved averages). Writing is
// deterministic: one value has exactly one text, so a digest over a document
// can be verified by writing the record again.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

namespace velmora::core {

struct Json;
using JsonArray = std::vector<Json>;
using JsonObject = std::map<std::string, Json>;  // keys in ascending byte order

// A parsed document. The alternative index is part of the model:
// 0 null, 1 boolean, 2 number, 3 text, 4 array, 5 object.
struct Json {
    std::variant<std::nullptr_t, bool, double, std::string, JsonArray, JsonObject> value;

    Json() : value(nullptr) {}
    Json(std::nullptr_t) : value(nullptr) {}
    Json(bool b) : value(b) {}
    Json(double d) : value(d) {}
    Json(std::string s) : value(std::move(s)) {}
    Json(JsonArray a) : value(std::move(a)) {}
    Json(JsonObject o) : value(std::move(o)) {}

    std::size_t index() const noexcept { return value.index(); }
    bool isNull() const noexcept { return value.index() == 0; }
    bool boolean() const { return std::get<bool>(value); }
    double number() const { return std::get<double>(value); }
    const std::string& text() const { return std::get<std::string>(value); }
    const JsonArray& array() const { return std::get<JsonArray>(value); }
    const JsonObject& object() const { return std::get<JsonObject>(value); }
};

// Recursive-descent reader over a text that must outlive it. Every syntax
// error is a runtime_error "<message> at byte <position>".
class Parser {
public:
    // A hostile document must not exhaust the stack: arrays and objects may
    // nest this deep and no deeper.
    static constexpr std::size_t maximumDepth = 256;

    explicit Parser(const std::string& text) : text_(text) {}
    // The parser reads the text in place; a temporary would not outlive it.
    explicit Parser(std::string&&) = delete;

    Json parse();
    Json value();
    std::string string();
    void literal(const char* word);
    double number();
    [[noreturn]] void fail(const std::string& message) const;

    std::size_t position() const noexcept { return pos_; }

private:
    void skipWhitespace() noexcept;
    Json array();
    Json object();

    const std::string& text_;
    std::size_t pos_ = 0;
    std::size_t depth_ = 0;
};

// Field accessors of the document readers. A non-object argument or a member
// of the wrong kind raises std::bad_variant_access; a missing member raises
// runtime_error "Missing profile field: <key>".
const Json& get(const Json& json, const std::string& key);
bool has(const Json& json, const std::string& key);
std::string optionalText(const Json& json, const std::string& key);
std::vector<std::string> texts(const Json& json, const std::string& key);
std::vector<double> nums(const Json& json, const std::string& key);

// Typed member reads by the document conventions.
const std::string& textField(const Json& json, const std::string& key);
double numberField(const Json& json, const std::string& key);
bool boolField(const Json& json, const std::string& key);
// Integer members are stored as numbers and truncated toward zero. A value
// whose truncation is undefined (not finite, or beyond the 64-bit range for
// unsigned members, beyond the 32-bit range for signed ones) is refused with
// runtime_error "Number out of range for integer field: <key>".
std::uint32_t unsignedField(const Json& json, const std::string& key);
std::int32_t intField(const Json& json, const std::string& key);
// The same rule for a number already fetched; `key` only names it in the error.
std::uint32_t toUnsigned32(double value, const std::string& key);
std::int32_t toSigned32(double value, const std::string& key);

// Writer. Every document writer starts from makeJsonStream(): classic locale,
// 17 significant digits in general notation, booleans as words.
std::ostringstream makeJsonStream();
// Sets up any stream as makeJsonStream() sets up its own.
void setUpJsonStream(std::ostream& os);

// Counts the bytes written through it and keeps none of them: with a stream
// set up by setUpJsonStream() over it, a writer gives the size of the text it
// would make without making the text.
class JsonCountingBuffer final : public std::streambuf {
public:
    JsonCountingBuffer() noexcept { restart(); }
    std::size_t count() const noexcept { return counted_ + static_cast<std::size_t>(pptr() - pbase()); }
    // Counts bytes written elsewhere, as by parts of a document written apart.
    void add(std::size_t bytes) noexcept { counted_ += bytes; }

protected:
    int_type overflow(int_type c) override;

private:
    void restart() noexcept { setp(scratch_, scratch_ + sizeof scratch_); }

    char scratch_[256];
    std::size_t counted_ = 0;
};
void str(std::ostream& os, const std::string& text);
void key(std::ostream& os, const std::string& name);
// A double in its one text. Non-finite values have no JSON form, so writing
// one is refused (runtime_error) rather than producing an unreadable document.
void num(std::ostream& os, double value);
void numbers(std::ostream& os, const std::vector<double>& list);
void strings(std::ostream& os, const std::vector<std::string>& list);

// Object members: a separating comma (unless first), the key, the value.
void textMember(std::ostream& os, const char* name, const std::string& value, bool first = false);
void numberMember(std::ostream& os, const char* name, double value, bool first = false);
void boolMember(std::ostream& os, const char* name, bool value, bool first = false);
void numbersMember(std::ostream& os, const char* name, const std::vector<double>& values, bool first = false);
void stringsMember(std::ostream& os, const char* name, const std::vector<std::string>& values, bool first = false);
// An optional number is written as null when absent.
void optionalNumberMember(std::ostream& os, const char* name, const std::optional<double>& value, bool first = false);
// Reads an optional number: the key is required, null means absent.
std::optional<double> optionalNumber(const Json& json, const std::string& key);

template <typename List, typename WriteElement>
void arrayJson(std::ostream& os, const List& list, WriteElement writeElement) {
    os << '[';
    bool first = true;
    for (const auto& element : list) {
        if (!first) os << ',';
        first = false;
        writeElement(os, element);
    }
    os << ']';
}

}  // namespace velmora::core
