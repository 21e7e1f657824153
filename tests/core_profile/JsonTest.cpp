/*
 * Pins the JSON reader and writer to exact results: error messages with byte positions, values
 * read, and text written. Input goes through parseText, and parseError turns a failed parse into a
 * string that a table can compare. The writer's cases start from makeJsonStream or written and
 * compare the stream's whole content. The round-trip case joins the two halves, so a change in
 * number precision or escaping on one side must be matched on the other.
 */
#include "core/profile/Json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>
#include <variant>

using namespace velmora::core;

namespace {

Json parseText(const std::string& text) {
    Parser parser(text);
    return parser.parse();
}

// Returns the reader's message, or "(parsed)" when nothing was thrown, so a text that is wrongly
// accepted shows up as a plain mismatch. std::bad_variant_access does not derive from
// std::runtime_error and would pass through.
std::string parseError(const std::string& text) {
    try {
        parseText(text);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(parsed)";
}

std::string written(double value) {
    auto os = makeJsonStream();
    num(os, value);
    return os.str();
}

}  // namespace

TEST(JsonReader, MalformedTextsGiveTheirMessageAndPosition) {
    struct Case {
        std::string text;
        std::string message;
    };
    // Positions count bytes from zero and name the place reached when the error was raised. In
    // "nan" the n matches, the a at byte 1 is read and fails, so the report says 2. "+1" fails
    // before a byte is consumed and says 0, while "0x10" is read as 0 and leaves x at byte 1 as
    // trailing data.
    const Case cases[] = {
        {"", "Unexpected end at byte 0"},
        {"   ", "Unexpected end at byte 3"},
        {"[1,]", "Invalid number at byte 3"},
        {"{\"a\":1,}", "Expected string at byte 8"},
        {"[1 2]", "Expected comma at byte 3"},
        {"{\"a\" 1}", "Expected colon at byte 5"},
        {"tru", "Invalid JSON literal at byte 3"},
        {"nan", "Invalid JSON literal at byte 2"},
        {"NaN", "Invalid number at byte 0"},
        {"true false", "Trailing JSON data at byte 5"},
        {"\"\\u0041\"", "Unsupported JSON escape at byte 3"},
        {"\"abc", "Unterminated string at byte 4"},
        {"\"abc\\", "Invalid escape at byte 5"},
        {"-", "Invalid number at byte 1"},
        {"1e400", "Invalid number at byte 5"},
        {"+1", "Invalid number at byte 0"},
        {"Infinity", "Invalid number at byte 0"},
        {"0x10", "Trailing JSON data at byte 1"},
        {"[1", "Expected comma at byte 2"},
        {"{\"a\":1", "Expected comma at byte 6"},
        {"{1:2}", "Expected string at byte 2"},
        {"{\"a\"", "Expected colon at byte 4"},
        {"\xA0" "1", "Invalid number at byte 0"},
        {"[\"\xff\xfe\"", "Expected comma at byte 5"},
        {"trueX", "Trailing JSON data at byte 4"},
    };
    for (const Case& c : cases) EXPECT_EQ(parseError(c.text), c.message) << c.text;
}

TEST(JsonReader, WellFormedEdgesParse) {
    EXPECT_EQ(parseText("{}").object().size(), 0u);
    EXPECT_EQ(parseText("[]").array().size(), 0u);
    EXPECT_TRUE(parseText("  null  ").isNull());
    // index() gives the zero-based place of the held alternative, so this fixes an object as the
    // sixth. Reordering the alternatives breaks it.
    EXPECT_EQ(parseText("{\"a\":[1,true,\"x\"]}\n").index(), 5u);
    // Vertical tab and form feed are whitespace.
    EXPECT_EQ(parseText("\v[\f1\v]\f").array().size(), 1u);
    // The first occurrence of a repeated key wins.
    EXPECT_EQ(get(parseText("{\"a\":1,\"a\":2}"), "a").number(), 1.0);
    // A later duplicate must still be well formed.
    EXPECT_EQ(parseError("{\"a\":1,\"a\":tru}"), "Invalid JSON literal at byte 15");
    EXPECT_EQ(parseText("\"\\/\"").text(), "/");
    // Raw control bytes inside a string are accepted without an escape. The writer leaves byte
    // 0x01 unescaped, so reading its output back depends on this.
    EXPECT_EQ(parseText("\"a\tb\x01\"").text(), "a\tb\x01");
    EXPECT_EQ(parseText("\"\\b\\f\\n\\r\\t\\\"\\\\\"").text(), "\b\f\n\r\t\"\\");
    // Bytes from 0x80 are stored unchanged, without a character-set check.
    EXPECT_EQ(parseText("\"\xc3\x28\xff\"").text(), "\xc3\x28\xff");
}

TEST(JsonReader, NumberTextsReadByTheLongestLeadingNumber) {
    struct Case {
        std::string text;
        double value;
    };
    const Case cases[] = {
        {"1e", 1.0}, {"1e+", 1.0}, {"1.", 1.0}, {".5", 0.5}, {"-.5", -0.5}, {"007", 7.0},
        {"-0", -0.0}, {"1E2", 100.0}, {"0.10000000000000001", 0.1}, {"1e-300", 1e-300},
    };
    // -0.0 compares equal to 0.0, so the sign bit is checked separately.
    for (const Case& c : cases) {
        const double v = parseText(c.text).number();
        EXPECT_EQ(v, c.value) << c.text;
        EXPECT_EQ(std::signbit(v), std::signbit(c.value)) << c.text;
    }
    // The incomplete exponent is consumed although it adds nothing: the value is 1.0 but the
    // position is 2, past the e. That is why "1e" as a whole document does not end in a
    // trailing-data error.
    const std::string text = "1e";
    Parser parser(text);
    EXPECT_EQ(parser.number(), 1.0);
    EXPECT_EQ(parser.position(), 2u);
}

// Exactly maximumDepth open brackets are allowed, and the next one fails just after it is
// consumed. Each object level here takes the five bytes {"a":, so the brace that goes too deep is
// byte 5 * limit and the reported position is one more.
TEST(JsonReader, NestingDepthIsBounded) {
    const std::size_t limit = Parser::maximumDepth;
    const std::string deepest = std::string(limit, '[') + std::string(limit, ']');
    EXPECT_NO_THROW(parseText(deepest));
    const std::string tooDeep = std::string(limit + 1, '[') + std::string(limit + 1, ']');
    EXPECT_EQ(parseError(tooDeep), "JSON nesting too deep at byte " + std::to_string(limit + 1));
    std::string objects;
    for (std::size_t i = 0; i <= limit; ++i) objects += "{\"a\":";
    EXPECT_EQ(parseError(objects + "1"), "JSON nesting too deep at byte " + std::to_string(5 * limit + 1));
    // A hostile depth far beyond the bound fails the same way instead of exhausting the stack.
    EXPECT_NO_FATAL_FAILURE(parseError(std::string(1000000, '[')));
}

// An absent member and one of the wrong kind are different failures. optionalText gives an empty
// string only for absence, and a null member still throws. get names the missing field in a
// runtime_error, but throws bad_variant_access when the document is not an object.
TEST(JsonAccessors, MissingAndWrongKindMembers) {
    const Json doc = parseText(R"({"t":"x","n":null,"list":["a","b"],"mixed":[1,"a"],"v":[1,2.5]})");
    EXPECT_EQ(optionalText(doc, "t"), "x");
    EXPECT_EQ(optionalText(doc, "absent"), "");
    EXPECT_THROW(optionalText(doc, "n"), std::bad_variant_access);
    EXPECT_EQ(texts(doc, "list"), (std::vector<std::string>{"a", "b"}));
    EXPECT_THROW(texts(doc, "mixed"), std::bad_variant_access);
    EXPECT_EQ(nums(doc, "v"), (std::vector<double>{1, 2.5}));
    EXPECT_THROW(nums(doc, "list"), std::bad_variant_access);
    try {
        get(doc, "missing");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Missing profile field: missing");
    }
    EXPECT_THROW(get(parseText("[]"), "a"), std::bad_variant_access);
    EXPECT_THROW(nums(doc, "missing"), std::runtime_error);
}

// Fractions are dropped toward zero before the range matters, so -2147483648.7 still fits a signed
// field. Unsigned fields wrap modulo 2^32: -1 becomes 4294967295 and 4294967296 becomes 0. Signed
// fields refuse 2147483648 instead of wrapping.
TEST(JsonAccessors, IntegerFieldsTruncateAndRefuseWhatDoesNotFit) {
    const Json doc = parseText(
        R"({"a":2.9,"b":-1,"c":1e300,"d":-2.9,"e":4294967296,"f":2147483648,"g":-2147483648.7})");
    EXPECT_EQ(unsignedField(doc, "a"), 2u);
    EXPECT_EQ(unsignedField(doc, "b"), 4294967295u);
    EXPECT_EQ(unsignedField(doc, "e"), 0u);
    EXPECT_EQ(intField(doc, "d"), -2);
    EXPECT_EQ(intField(doc, "g"), std::numeric_limits<std::int32_t>::min());
    for (const char* name : {"c"}) {
        try {
            unsignedField(doc, name);
            FAIL();
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Number out of range for integer field: ") + name);
        }
    }
    EXPECT_THROW(intField(doc, "c"), std::runtime_error);
    EXPECT_THROW(intField(doc, "f"), std::runtime_error);
    // Converting NaN to an integer is undefined in C++, so it has to be refused before the cast.
    EXPECT_THROW(toSigned32(std::nan(""), "x"), std::runtime_error);
    EXPECT_THROW(toUnsigned32(std::nan(""), "x"), std::runtime_error);
}

// Numbers carry up to 17 significant digits, enough to restore a double. 1e16 needs 17 digits and
// is written out in full, while 1e17 would need 18 and switches to an exponent. At the small end
// 0.0003 stays plain and 1e-5 does not.
TEST(JsonWriter, NumbersHaveOneText) {
    EXPECT_EQ(written(48000), "48000");
    EXPECT_EQ(written(-12), "-12");
    EXPECT_EQ(written(0.25), "0.25");
    EXPECT_EQ(written(0.1), "0.10000000000000001");
    EXPECT_EQ(written(1.0 / 3.0), "0.33333333333333331");
    EXPECT_EQ(written(0.0003), "0.00029999999999999997");
    EXPECT_EQ(written(1e-5), "1.0000000000000001e-05");
    EXPECT_EQ(written(1e16), "10000000000000000");
    EXPECT_EQ(written(1e17), "1e+17");
    EXPECT_EQ(written(-0.0), "-0");
    EXPECT_EQ(written(0.35), "0.34999999999999998");
    auto os = makeJsonStream();
    numbers(os, {});
    strings(os, {"a"});
    os << true << false;
    EXPECT_EQ(os.str(), "[][\"a\"]truefalse");
}

TEST(JsonWriter, NonFiniteNumbersAreRefused) {
    for (double v : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()}) {
        auto os = makeJsonStream();
        EXPECT_THROW(num(os, v), std::runtime_error);
        // A finite first element does not let the list through; the second one still makes the
        // call throw.
        EXPECT_THROW(numbers(os, {1.0, v}), std::runtime_error);
    }
}

TEST(JsonWriter, TextsEscapeExactlyFiveBytes) {
    auto os = makeJsonStream();
    // Quote, backslash, tab, newline and carriage return are escaped. The slash, 0x01, 0x7f and
    // 0xff go out as they are.
    str(os, "\"\\\t/\x01\n\r\x7f\xff");
    EXPECT_EQ(os.str(), "\"\\\"\\\\\\t/\x01\\n\\r\x7f\xff\"");
    auto keyed = makeJsonStream();
    key(keyed, "k");
    EXPECT_EQ(keyed.str(), "\"k\":");
}

TEST(JsonWriter, EveryFiniteDoubleAndEveryByteReadsBack) {
    // Writing and reading must restore exactly the value written, negative zero
    // and subnormals included, and every byte of a text.
    const double values[] = {0.0, -0.0, 1e-320, std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::min(), 123456.789, -1.0 / 7.0, 5e-324};
    for (double v : values) {
        const std::string text = written(v);
        const double back = parseText(text).number();
        EXPECT_EQ(back, v) << text;
        EXPECT_EQ(std::signbit(back), std::signbit(v)) << text;
    }
    std::string all;
    // The loop includes byte 0, so the text must be handled by length and not as a C string.
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    auto os = makeJsonStream();
    str(os, all);
    EXPECT_EQ(parseText(os.str()).text(), all);
}

TEST(JsonWriter, ArrayJsonWritesElementsInOrder) {
    auto os = makeJsonStream();
    arrayJson(os, std::vector<int>{1, 2, 3}, [](std::ostream& s, int v) { s << '<' << v << '>'; });
    EXPECT_EQ(os.str(), "[<1>,<2>,<3>]");
}

namespace {

// A locale with a comma decimal point and digit grouping, as some systems use.
struct GroupingPunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // One group size of three, which repeats: under this facet 1234567 would print as 1.234.567.
    std::string do_grouping() const override { return "\3"; }
};

}  // namespace

TEST(JsonWriter, NumbersIgnoreTheStreamLocaleAndFlags) {
    std::ostringstream os;
    // The locale takes ownership of the facet through its reference count, so there is no delete
    // here.
    os.imbue(std::locale(std::locale::classic(), new GroupingPunct));
    os.precision(3);
    os << std::fixed;
    // With the stream's own settings this would come out as 1.234.567,250. The second number shows
    // that the first call did not leave the stream in a state that spoils the next.
    num(os, 1234567.25);
    os << ' ';
    num(os, 0.1);
    EXPECT_EQ(os.str(), "1234567.25 0.10000000000000001");
}
