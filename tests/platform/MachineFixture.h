/*
 * Shared support for tests that run against the simulated audio machine: a fixture that resets it
 * around a test, helpers that read properties through the hal calls, a builder for aggregate
 * descriptions, and a listener client that counts. The readers turn a failed call into an empty or
 * zero result, apart from readScalar, which returns the status. There is one machine per process,
 * reached through sim::machine(), so state left behind by a test would be seen by the next.
 */
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/Hal.h"
#include "platform/Value.h"
#include "platform/sim/Machine.h"

namespace velmora::platform::testing {

namespace hal = velmora::platform::hal;
namespace value = velmora::platform::value;

// Every test starts from an empty machine on the manual clock with manual delivery.
class MachineTest : public ::testing::Test
{
protected:
    void SetUp() override { sim::machine().reset(); }
    // Clears devices for tests that do not use this fixture. Registrations on the system object
    // survive it, so a test has to remove those itself.
    void TearDown() override { sim::machine().reset(); }
    sim::Machine& m() { return sim::machine(); }
};

inline hal::PropertyAddress addr(std::uint32_t selector, std::uint32_t scope = hal::scopeGlobal,
                                 std::uint32_t element = hal::elementMain)
{
    return {selector, scope, element};
}

// Asks for the size, then reads. A failure gives an empty list, which a caller cannot tell from a
// property that has no ids.
inline std::vector<hal::ObjectId> readIds(hal::ObjectId object, hal::PropertyAddress a)
{
    std::uint32_t size = 0;
    if (hal::getPropertySize(object, a, 0, nullptr, &size) != hal::statusOk)
        return {};
    // An id takes 4 bytes, so a size of 8 makes room for two.
    std::vector<hal::ObjectId> ids(size / 4);
    std::uint32_t io = size;
    if (hal::getProperty(object, a, 0, nullptr, &io, ids.data()) != hal::statusOk)
        return {};
    // The read may return fewer bytes than the size query announced, so the list is cut to what
    // was written.
    ids.resize(io / 4);
    return ids;
}

// The bytes land directly in out, so T must have exactly the property's layout.
template <typename T>
hal::Status readScalar(hal::ObjectId object, hal::PropertyAddress a, T& out)
{
    std::uint32_t size = sizeof(T);
    return hal::getProperty(object, a, 0, nullptr, &size, &out);
}

// A failed conversion gives an empty string; pass status to tell a failed read from an empty
// value.
inline std::string readString(hal::ObjectId object, hal::PropertyAddress a, hal::Status* status = nullptr)
{
    const value::Object* s = nullptr;
    std::uint32_t size = sizeof(s);
    auto st = hal::getProperty(object, a, 0, nullptr, &size, &s);
    if (status != nullptr)
        *status = st;
    value::Holder h(s);
    char buffer[4096];
    return value::copyUtf8(h.get(), buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

// Adds up the channels of all buffers in one direction. Two stereo output streams give 2 + 2 = 4.
inline std::uint32_t channelCount(hal::ObjectId device, bool input)
{
    std::uint32_t size = 0;
    auto a = addr(hal::selStreamConfiguration, input ? hal::scopeInput : hal::scopeOutput);
    // Fewer than 4 bytes could not hold the buffer count that is read first.
    if (hal::getPropertySize(device, a, 0, nullptr, &size) != hal::statusOk || size < 4)
        return 0;
    std::vector<std::uint8_t> bytes(size);
    if (hal::getProperty(device, a, 0, nullptr, &size, bytes.data()) != hal::statusOk)
        return 0;
    auto* list = reinterpret_cast<const hal::BufferList*>(bytes.data());
    // The count comes from the data itself, so it is checked against the bytes returned before the
    // loop indexes by it.
    if (hal::bufferListBytes(list->count) > size)
        return 0;
    std::uint32_t n = 0;
    for (std::uint32_t i = 0; i < list->count; ++i)
        n += list->buffers[i].channels;
    return n;
}

// Builds an aggregate description. numbers = true gives numeric "drift" and
// "private" and no "stacked"; false gives booleans and "stacked" false.
inline value::Holder aggregateDescription(const std::string& name, const std::string& uid,
                                          const std::vector<std::string>& subUids, const std::string& master,
                                          bool numbers)
{
    auto* d = value::makeDictionary();
    value::Holder dict(d);
    value::Holder n(value::makeString(name)), u(value::makeString(uid)), ms(value::makeString(master));
    value::dictionarySet(d, "name", n.get());
    value::dictionarySet(d, "uid", u.get());
    // subs holds the sub-dictionaries while raw collects the plain pointers that makeArray takes,
    // so subs has to last until the array is built.
    std::vector<value::Holder> subs;
    std::vector<const value::Object*> raw;
    value::Holder one(value::makeInt(1));
    for (std::size_t i = 0; i < subUids.size(); ++i)
    {
        auto* sd = value::makeDictionary();
        value::Holder su(value::makeString(subUids[i]));
        value::dictionarySet(sd, "uid", su.get());
        // Only the first sub-device gets the drift key; for the others it is absent, not false.
        // The order of subUids therefore matters.
        if (i == 0)
            value::dictionarySet(sd, "drift", numbers ? one.get() : value::boolean(true));
        subs.emplace_back(sd);
        raw.push_back(sd);
    }
    value::Holder array(value::makeArray(raw.data(), raw.size()));
    value::dictionarySet(d, "subdevices", array.get());
    value::dictionarySet(d, "master", ms.get());
    value::dictionarySet(d, "private", numbers ? one.get() : value::boolean(true));
    if (!numbers)
        value::dictionarySet(d, "stacked", value::boolean(false));
    return dict;
}

// Counts listener calls; the client is a Counter.
struct Counter
{
    // Atomic because the proc may run on the notification thread while the test polls.
    std::atomic<int> calls{0};
    // Sum of the address counts over all calls: one call carrying two addresses adds 2 here and 1
    // to calls.
    std::atomic<int> addresses{0};
    std::thread::id lastThread;
    hal::ObjectId lastObject = 0;
    static hal::Status proc(hal::ObjectId object, std::uint32_t count, const hal::PropertyAddress*, void* client)
    {
        auto* c = static_cast<Counter*>(client);
        c->lastThread = std::this_thread::get_id();
        c->lastObject = object;
        c->addresses += int(count);
        // Incremented last, so a thread that sees the new count also sees the thread and object
        // stored above.
        ++c->calls;
        return 0;
    }
};

} // namespace velmora::platform::testing
