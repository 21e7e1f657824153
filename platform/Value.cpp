/*
 * Builds and reads a small tree of tagged values whose nodes are shared by reference count.
 * Containers retain what is put into them, and dropping the last reference to a container releases
 * its children in turn, so a whole tree goes away from its root. Null and the two booleans are
 * shared objects that live as long as the process. Readers check the kind first and answer a
 * mismatch with a null pointer, zero, false or the caller's fallback. Nothing here locks: only the
 * count is atomic, so a dictionary has to be filled before other threads read it.
 */
#include "platform/Value.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

namespace velmora::platform::value {

class Object
{
public:
    explicit Object(Kind k) : kind(k) {}
    Kind kind;
    // Mutable because callers hold const pointers, yet retain and release must still change the
    // count. It starts at 1, which is the reference the make functions hand to their caller.
    mutable std::atomic<long> refs{1};
    bool immortal = false;
    bool boolValue = false;
    std::int64_t intValue = 0;
    double realValue = 0.0;
    std::string bytes;
    // Each entry is a retained reference and never a null pointer, since makeArray stores
    // nullValue() in place of one.
    std::vector<const Object*> items;                          // array entries
    // Kept in insertion order and searched linearly. Keys are string objects and unique by bytes,
    // which equal() relies on.
    std::vector<std::pair<const Object*, const Object*>> entries; // dictionary entries

    // Runs when release() drops the last reference. It recurses through nested containers, so the
    // stack depth follows the nesting depth.
    ~Object()
    {
        for (auto* o : items)
            release(o);
        for (auto& [k, v] : entries)
        {
            release(k);
            release(v);
        }
    }
};

namespace {

Object* immortalObject(Kind k, bool b)
{
    auto* o = new Object(k);
    o->immortal = true;
    o->boolValue = b;
    return o;
}

// Decodes each sequence to its code point so that malformed forms can be refused. E2 82 AC has n =
// 2 and starts with cp = 2, which becomes 0x82 and then 0x20AC. Empty input is valid, and so is a
// zero byte inside the text.
bool validUtf8(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size())
    {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) { ++i; continue; }
        if ((c & 0xE0) == 0xC0) { n = 1; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { n = 2; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { n = 3; cp = c & 0x07; }
        else return false;
        // i + n is the index of the last continuation byte, so a sequence cut off by the end of
        // the input is refused before it is read.
        if (i + n >= s.size()) return false;
        for (std::size_t k = 1; k <= n; ++k)
        {
            auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Refuses overlong forms, values past the Unicode range and surrogates. C0 80 decodes to 0
        // with n = 1, which is below 0x80 and therefore fails.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF
            || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

} // namespace

const Object* retain(const Object* o) noexcept
{
    if (o != nullptr && !o->immortal)
        o->refs.fetch_add(1, std::memory_order_relaxed);
    return o;
}

void release(const Object* o) noexcept
{
    if (o == nullptr || o->immortal)
        return;
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
    // The acquire-release order makes other threads' earlier use of the object visible before it
    // is deleted.
    if (o->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete o;
}

Kind kindOf(const Object* o) noexcept { return o == nullptr ? Kind::null : o->kind; }
long referenceCount(const Object* o) noexcept { return o == nullptr ? 0 : o->refs.load(); }

const Object* nullValue() noexcept
{
    // Built on first use; the language makes the initialisation of a local static safe across
    // threads.
    static const Object* n = immortalObject(Kind::null, false);
    return n;
}

const Object* boolean(bool v) noexcept
{
    static const Object* t = immortalObject(Kind::boolean, true);
    static const Object* f = immortalObject(Kind::boolean, false);
    return v ? t : f;
}

const Object* makeInt(std::int64_t v)
{
    auto* o = new Object(Kind::integer);
    o->intValue = v;
    return o;
}

const Object* makeReal(double v)
{
    auto* o = new Object(Kind::real);
    o->realValue = v;
    return o;
}

const Object* makeString(const char* utf8)
{
    if (utf8 == nullptr)
        return nullptr;
    return makeString(std::string_view(utf8));
}

const Object* makeString(std::string_view utf8)
{
    if (!validUtf8(utf8))
        return nullptr;
    auto* o = new Object(Kind::string);
    o->bytes.assign(utf8);
    return o;
}

bool copyUtf8(const Object* s, char* buffer, std::size_t capacity) noexcept
{
    // Cleared before any check, so a failed call leaves an empty string instead of old contents.
    // "abc" needs a capacity of 4.
    if (buffer != nullptr && capacity > 0)
        std::memset(buffer, 0, capacity);
    if (s == nullptr || s->kind != Kind::string || buffer == nullptr || s->bytes.size() + 1 > capacity)
        return false;
    std::memcpy(buffer, s->bytes.data(), s->bytes.size());
    buffer[s->bytes.size()] = '\0';
    return true;
}

std::string text(const Object* s)
{
    return (s != nullptr && s->kind == Kind::string) ? s->bytes : std::string();
}

const Object* makeArray(const Object* const* items, std::size_t count)
{
    auto* o = new Object(Kind::array);
    o->items.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        o->items.push_back(retain(items[i] != nullptr ? items[i] : nullValue()));
    return o;
}

std::size_t arraySize(const Object* a) noexcept
{
    return (a != nullptr && a->kind == Kind::array) ? a->items.size() : 0;
}

const Object* arrayAt(const Object* a, std::size_t i) noexcept
{
    return (a != nullptr && a->kind == Kind::array && i < a->items.size()) ? a->items[i] : nullptr;
}

Object* makeDictionary() { return new Object(Kind::dictionary); }

bool dictionarySet(Object* d, const Object* key, const Object* v)
{
    if (d == nullptr || d->kind != Kind::dictionary || key == nullptr || key->kind != Kind::string)
        return false;
    v = v != nullptr ? v : nullValue();
    for (auto& [k, old] : d->entries)
        if (k->bytes == key->bytes)
        {
            // Retain comes before release because v may be the very object being replaced, and
            // releasing it first could delete it.
            retain(v);
            release(old);
            old = v;
            return true;
        }
    d->entries.emplace_back(retain(key), retain(v));
    return true;
}

bool dictionarySet(Object* d, std::string_view key, const Object* v)
{
    // The dictionary retains the key only when it adds a new entry. The Holder drops the creating
    // reference either way, and is empty when the key is not valid UTF-8.
    Holder k(makeString(key));
    return k && dictionarySet(d, k.get(), v);
}

const Object* dictionaryGet(const Object* d, std::string_view key) noexcept
{
    if (d == nullptr || d->kind != Kind::dictionary)
        return nullptr;
    for (auto& [k, v] : d->entries)
        if (k->bytes == key)
            return v;
    return nullptr;
}

std::size_t dictionarySize(const Object* d) noexcept
{
    return (d != nullptr && d->kind == Kind::dictionary) ? d->entries.size() : 0;
}

const Object* dictionaryKeyAt(const Object* d, std::size_t i) noexcept
{
    return (d != nullptr && d->kind == Kind::dictionary && i < d->entries.size()) ? d->entries[i].first : nullptr;
}

// Strings and containers are not interpreted, so even the string "0" gives the fallback.
bool truthy(const Object* o, bool missing) noexcept
{
    if (o == nullptr)
        return missing;
    switch (o->kind)
    {
        case Kind::boolean: return o->boolValue;
        case Kind::integer: return o->intValue != 0;
        case Kind::real: return o->realValue != 0.0;
        case Kind::null:
        case Kind::string:
        case Kind::array:
        case Kind::dictionary: return missing;
    }
    return missing;
}

bool asInt(const Object* o, std::int64_t* out) noexcept
{
    if (o == nullptr || out == nullptr)
        return false;
    switch (o->kind)
    {
        case Kind::boolean: *out = o->boolValue ? 1 : 0; return true;
        case Kind::integer: *out = o->intValue; return true;
        case Kind::real:
            // The bound lies just under 2^63, about 9.223e18, so the cast cannot overflow. 3.0
            // gives 3, while 2.5, infinities and NaN are refused.
            if (std::isfinite(o->realValue) && std::floor(o->realValue) == o->realValue && std::fabs(o->realValue) < 9.2e18)
            {
                *out = static_cast<std::int64_t>(o->realValue);
                return true;
            }
            return false;
        case Kind::null:
        case Kind::string:
        case Kind::array:
        case Kind::dictionary: return false;
    }
    return false;
}

bool asReal(const Object* o, double* out) noexcept
{
    if (o == nullptr || out == nullptr)
        return false;
    if (o->kind == Kind::integer) { *out = double(o->intValue); return true; }
    if (o->kind == Kind::real) { *out = o->realValue; return true; }
    return false;
}

// A null pointer equals only another null pointer, not the object from nullValue(), although
// kindOf() reports the same kind for both.
bool equal(const Object* a, const Object* b) noexcept
{
    if (a == b)
        return true;
    if (a == nullptr || b == nullptr)
        return false;
    const bool aNum = a->kind == Kind::integer || a->kind == Kind::real;
    const bool bNum = b->kind == Kind::integer || b->kind == Kind::real;
    if (aNum && bNum)
    {
        // Two integers are compared exactly, because as doubles 9007199254740993 and
        // 9007199254740992 would become the same number. A mixed pair does go through double.
        if (a->kind == Kind::integer && b->kind == Kind::integer)
            return a->intValue == b->intValue;
        double x = 0, y = 0;
        asReal(a, &x);
        asReal(b, &y);
        return x == y;
    }
    if (a->kind != b->kind)
        return false;
    switch (a->kind)
    {
        case Kind::null: return true;
        case Kind::boolean: return a->boolValue == b->boolValue;
        case Kind::string: return a->bytes == b->bytes;
        case Kind::array:
            if (a->items.size() != b->items.size())
                return false;
            for (std::size_t i = 0; i < a->items.size(); ++i)
                if (!equal(a->items[i], b->items[i]))
                    return false;
            return true;
        case Kind::dictionary:
            if (a->entries.size() != b->entries.size())
                return false;
            // With equal sizes and unique keys, finding each key of a in b is enough, and order
            // does not matter. A missing key yields a null pointer, which never equals a stored
            // value.
            for (auto& [k, v] : a->entries)
                if (!equal(v, dictionaryGet(b, k->bytes)))
                    return false;
            return true;
        case Kind::integer:
        case Kind::real: return false;
    }
    return false;
}

} // namespace velmora::platform::value
