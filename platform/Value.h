#pragma once
// Reference-counted immutable values (null, boolean, integer, real, string,
// array, dictionary) that the hardware layer takes and returns: aggregate
// descriptions, device names and UIDs, sub-device lists. An object reference
// is one pointer wide, as property reads of object values expect.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::platform::value {

enum class Kind { null, boolean, integer, real, string, array, dictionary };

class Object;

// Ownership: every make* returns a +1 reference; release it once.
// boolean() and null() are immortal (retain/release are no-ops on them).
const Object* retain(const Object* object) noexcept;
void release(const Object* object) noexcept; // null allowed
Kind kindOf(const Object* object) noexcept;  // null pointer -> Kind::null
long referenceCount(const Object* object) noexcept;

const Object* nullValue() noexcept;
const Object* boolean(bool v) noexcept;
const Object* makeInt(std::int64_t v);
const Object* makeReal(double v);
// Null when the bytes are not valid UTF-8 (or the pointer is null).
const Object* makeString(const char* utf8);
const Object* makeString(std::string_view utf8);

// Copies the string as UTF-8 with a terminator; false (buffer zeroed when
// capacity > 0) when it is not a string or does not fit.
bool copyUtf8(const Object* string, char* buffer, std::size_t capacity) noexcept;
// The string's bytes; empty for anything else.
std::string text(const Object* string);

const Object* makeArray(const Object* const* items, std::size_t count); // retains each item
std::size_t arraySize(const Object* array) noexcept;
const Object* arrayAt(const Object* array, std::size_t index) noexcept; // borrowed, null when out of range

// A dictionary is mutable only while it is being built. Keys are strings;
// setting an existing key replaces its value and keeps its position.
Object* makeDictionary();
bool dictionarySet(Object* dictionary, const Object* key, const Object* value); // retains both
bool dictionarySet(Object* dictionary, std::string_view key, const Object* value);
const Object* dictionaryGet(const Object* dictionary, std::string_view key) noexcept; // borrowed
std::size_t dictionarySize(const Object* dictionary) noexcept;
const Object* dictionaryKeyAt(const Object* dictionary, std::size_t index) noexcept;

// Boolean, or a number other than zero; `missing` for null or another kind.
bool truthy(const Object* object, bool missing) noexcept;
bool asInt(const Object* object, std::int64_t* out) noexcept;   // integers, whole reals, booleans
bool asReal(const Object* object, double* out) noexcept;
// Deep equality; strings compare byte for byte, 1 equals 1.0, true equals true only.
bool equal(const Object* a, const Object* b) noexcept;

// Owns one reference (null allowed).
class Holder
{
public:
    Holder() noexcept = default;
    explicit Holder(const Object* adopted) noexcept : object_(adopted) {}
    Holder(const Holder& other) noexcept : object_(retain(other.object_)) {}
    Holder(Holder&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Holder& operator=(Holder other) noexcept
    {
        std::swap(object_, other.object_);
        return *this;
    }
    ~Holder() { release(object_); }
    const Object* get() const noexcept { return object_; }
    const Object* take() noexcept { return std::exchange(object_, nullptr); }
    explicit operator bool() const noexcept { return object_ != nullptr; }
    static Holder retained(const Object* borrowed) noexcept { return Holder(retain(borrowed)); }

private:
    const Object* object_ = nullptr;
};

} // namespace velmora::platform::value
