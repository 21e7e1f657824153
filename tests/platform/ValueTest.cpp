/*
 * Exercises the reference-counted values behind the platform layer: strings, numbers, booleans,
 * arrays and dictionaries. A Holder takes over the reference a make function returns and releases
 * it at the end of its scope, while containers keep references of their own. The tests read the
 * counts to show who still owns a value.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/Value.h"

namespace value = velmora::platform::value;

TEST(Value, StringsConvertThroughABufferOnlyWhenTheyFitWithTheirTerminator)
{
    char buffer[4096];
    // The terminator needs a byte too: 4095 characters fill the 4096-byte buffer exactly, and one
    // more is refused, leaving an empty string.
    for (auto [length, fits] : {std::pair{4095u, true}, std::pair{4096u, false}, std::pair{0u, true}})
    {
        value::Holder s(value::makeString(std::string(length, 'a')));
        ASSERT_TRUE(s);
        EXPECT_EQ(value::copyUtf8(s.get(), buffer, sizeof buffer), fits) << length;
        if (fits)
            EXPECT_EQ(std::string(buffer).size(), length);
        else
            EXPECT_EQ(buffer[0], '\0');
    }
    // Multi-byte characters count in bytes.
    value::Holder e(value::makeString("\xC3\xA9"));
    // The two-byte character needs three bytes with its terminator, so the second buffer is one
    // short.
    char three[3], two[2];
    EXPECT_TRUE(value::copyUtf8(e.get(), three, sizeof three));
    EXPECT_FALSE(value::copyUtf8(e.get(), two, sizeof two));
    EXPECT_FALSE(value::copyUtf8(nullptr, three, sizeof three));
    value::Holder number(value::makeInt(3));
    EXPECT_FALSE(value::copyUtf8(number.get(), three, sizeof three));
}

TEST(Value, InvalidUtf8MakesNoString)
{
    // In order: a lead byte without its continuation, an overlong form, a surrogate half, and a
    // byte that UTF-8 never uses.
    for (const char* bad : {"\xC3", "\xC0\x80", "\xED\xA0\x80", "a\xFF"})
        EXPECT_EQ(value::makeString(bad), nullptr) << bad;
    EXPECT_EQ(value::makeString(static_cast<const char*>(nullptr)), nullptr);
}

TEST(Value, DictionariesKeepInsertionOrderAndReplaceInPlace)
{
    auto* d = value::makeDictionary();
    value::Holder dict(d);
    value::Holder one(value::makeInt(1)), two(value::makeInt(2));
    value::dictionarySet(d, "a", one.get());
    value::dictionarySet(d, "b", one.get());
    // The new value takes over the existing slot, so "a" stays at index 0 and its reference to one
    // is dropped: the count goes from 3 back to 2.
    value::dictionarySet(d, "a", two.get());
    ASSERT_EQ(value::dictionarySize(d), 2u);
    EXPECT_EQ(value::text(value::dictionaryKeyAt(d, 0)), "a");
    std::int64_t v = 0;
    EXPECT_TRUE(value::asInt(value::dictionaryGet(d, "a"), &v));
    EXPECT_EQ(v, 2);
    EXPECT_EQ(value::dictionaryGet(d, "missing"), nullptr);
    EXPECT_EQ(value::referenceCount(one.get()), 2); // held by us and by "b"
}

TEST(Value, BooleansAndNumbersReadTheSameWayAndMissingValuesTakeTheDefault)
{
    value::Holder one(value::makeInt(1)), zero(value::makeInt(0)), half(value::makeReal(0.5)), text(value::makeString("1"));
    // Most checks pass a default opposite to the expected answer, so falling back to it would fail
    // the test.
    EXPECT_TRUE(value::truthy(value::boolean(true), false));
    EXPECT_FALSE(value::truthy(value::boolean(false), true));
    EXPECT_TRUE(value::truthy(one.get(), false));
    EXPECT_FALSE(value::truthy(zero.get(), true));
    EXPECT_TRUE(value::truthy(half.get(), false));
    EXPECT_FALSE(value::truthy(nullptr, false));
    EXPECT_TRUE(value::truthy(text.get(), true)); // not a boolean: the default
}

TEST(Value, EqualityIsDeep)
{
    auto make = [](const char* uid) {
        value::Holder u(value::makeString(uid));
        // The array keeps its own reference to the string, which therefore outlives the local
        // holder u.
        const value::Object* items[] = {u.get(), value::boolean(true)};
        return value::Holder(value::makeArray(items, 2));
    };
    auto a = make("X"), b = make("X"), c = make("Y");
    EXPECT_TRUE(value::equal(a.get(), b.get()));
    EXPECT_FALSE(value::equal(a.get(), c.get()));
    value::Holder i(value::makeInt(1)), r(value::makeReal(1.0));
    // Integers and reals compare by numeric value, but a number never equals a boolean, not even 1
    // and true.
    EXPECT_TRUE(value::equal(i.get(), r.get()));
    EXPECT_FALSE(value::equal(i.get(), value::boolean(true)));
    EXPECT_FALSE(value::equal(i.get(), nullptr));
}

TEST(Value, ReleasingTheLastReferenceFreesContainedValues)
{
    value::Holder s(value::makeString("held"));
    {
        const value::Object* items[] = {s.get()};
        value::Holder array(value::makeArray(items, 1));
        EXPECT_EQ(value::referenceCount(s.get()), 2);
        // Copying a Holder shares the array and does not duplicate it: the array's count rises to
        // 2 while the string's stays as it was.
        value::Holder copy = array;
        EXPECT_EQ(value::referenceCount(array.get()), 2);
    }
    // Both array holders are gone, so the array was freed and gave up its reference, leaving only
    // s.
    EXPECT_EQ(value::referenceCount(s.get()), 1);
    value::release(nullptr);
    value::release(value::boolean(true)); // immortal
    EXPECT_TRUE(value::truthy(value::boolean(true), false));
}
