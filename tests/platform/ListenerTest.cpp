/*
 * Pins down when property listeners are called, how often, on which thread, and which changes they
 * miss. The tests register Counter::proc with a Counter as client, cause a change, then compare
 * the counts. Changes written through the hal calls wait in a queue until deliverNotifications,
 * while changes made through the simulated machine's own methods reach listeners before the method
 * returns. Registrations on the system object outlive a machine reset, so the tests remove those
 * themselves before the Counter on the stack goes away.
 */
#include <chrono>
#include <thread>

#include "tests/platform/MachineFixture.h"
#include "tests/support/Deadlines.h"

using namespace velmora::platform::testing;
namespace sim = velmora::sim;

using Listeners = MachineTest;

TEST_F(Listeners, FireOncePerChangeAfterTheCallThatCausedIt)
{
    m().addHeadphoneDac("DAC", "DAC_UID"); // becomes the output
    auto dac = m().addBlackHole2ch();
    Counter counter;
    ASSERT_EQ(hal::addListener(hal::systemObject, addr(hal::selDefaultOutput), &Counter::proc, &counter), hal::statusOk);
    // The data size 4 is one object id. The new value differs from the current output, so this
    // write queues a notification.
    EXPECT_EQ(hal::setProperty(hal::systemObject, addr(hal::selDefaultOutput), 0, nullptr, 4, &dac), hal::statusOk);
    EXPECT_EQ(counter.calls, 0); // not inside the call
    m().deliverNotifications();
    EXPECT_EQ(counter.calls, 1);
    EXPECT_EQ(counter.lastObject, hal::systemObject);
    // A second delivery with nothing new shows that the first one emptied the queue.
    m().deliverNotifications();
    EXPECT_EQ(counter.calls, 1);
    // Writing the value it already has changes nothing.
    hal::setProperty(hal::systemObject, addr(hal::selDefaultOutput), 0, nullptr, 4, &dac);
    m().deliverNotifications();
    EXPECT_EQ(counter.calls, 1);
    // A reset does not drop registrations on the system object, so leaving this one would keep a
    // pointer to a dead local.
    hal::removeListener(hal::systemObject, addr(hal::selDefaultOutput), &Counter::proc, &counter);
}

TEST_F(Listeners, OneVolumeChangeNotifiesBothVolumePropertiesOnceEach)
{
    m().addHeadphoneDac("DAC", "DAC_UID");
    auto id = m().deviceId("DAC_UID");
    // Four separate clients, so that the exact-address registrations and the wildcard one can be
    // told apart.
    Counter db, scalar, mute, any;
    hal::addListener(id, addr(hal::selVolumeDb, hal::scopeOutput, 0), &Counter::proc, &db);
    hal::addListener(id, addr(hal::selVolumeScalar, hal::scopeOutput, 0), &Counter::proc, &scalar);
    hal::addListener(id, addr(hal::selMute, hal::scopeOutput, 0), &Counter::proc, &mute);
    hal::addListener(id, addr(hal::selectorWildcard, hal::scopeWildcard, hal::elementWildcard), &Counter::proc, &any);
    // No delivery call follows, because a change made on the machine itself notifies before
    // returning.
    m().setVolumeDb("DAC_UID", hal::scopeOutput, 0, -10.0f);
    EXPECT_EQ(db.calls, 1);
    EXPECT_EQ(scalar.calls, 1);
    EXPECT_EQ(mute.calls, 0);
    EXPECT_EQ(any.calls, 1);      // one call per registration per change
    EXPECT_EQ(any.addresses, 2);  // carrying both addresses
    // The mute count rises although no mute value was written, and the volume listener beside it
    // stays at 1.
    m().notifyOnly("DAC_UID", addr(hal::selMute, hal::scopeOutput, 0));
    EXPECT_EQ(mute.calls, 1);
    EXPECT_EQ(db.calls, 1);
}

TEST_F(Listeners, ReadsRegistrationsIoProcsAndStreamUsageDoNotNotify)
{
    m().addUsbInterface("Mic", "MIC_UID", 2, 2);
    m().addHeadphoneDac("DAC", "DAC_UID");
    hal::ObjectId agg = 0;
    auto desc = aggregateDescription("Agg", "AGG_UID", {"MIC_UID", "DAC_UID"}, "DAC_UID", false);
    ASSERT_EQ(hal::createAggregateDevice(desc.get(), &agg), hal::statusOk);
    // Flushes what building the devices and the aggregate queued, so that only the activity below
    // could reach the counter.
    m().deliverNotifications();
    Counter c;
    // Four selectors in three scopes make 12 registrations, and the device list makes 13. All
    // share one counter, so a single zero at the end covers them together.
    for (auto sel : {hal::selStreamConfiguration, hal::selNominalRate, hal::selAlive, hal::selStreams})
        for (auto scope : {hal::scopeGlobal, hal::scopeInput, hal::scopeOutput})
            hal::addListener(agg, addr(sel, scope), &Counter::proc, &c);
    hal::addListener(hal::systemObject, addr(hal::selDevices), &Counter::proc, &c);
    // The result is unused; the call matters because it performs both a size query and a data read
    // on the aggregate.
    channelCount(agg, true);
    hal::hasProperty(agg, addr(hal::selNominalRate));
    hal::IoProcId proc = nullptr;
    auto io = [](hal::ObjectId, const hal::TimeStamp*, const hal::BufferList*, const hal::TimeStamp*, hal::BufferList*,
                 const hal::TimeStamp*, void*) -> hal::Status { return 0; };
    ASSERT_EQ(hal::createIoProc(agg, io, nullptr, &proc), hal::statusOk);
    // The record ends in a run of per-stream flags, so its size depends on the stream count and it
    // is built in a byte buffer.
    std::vector<std::uint8_t> rec(hal::streamUsageBytes(2));
    auto* usage = reinterpret_cast<hal::StreamUsage*>(rec.data());
    // The usage applies to one IO proc, so the proc must have been created before this record is
    // filled in.
    usage->proc = proc;
    usage->count = 2;
    usage->isOn[0] = 1;
    usage->isOn[1] = 0;
    EXPECT_EQ(hal::setProperty(agg, addr(hal::selIoProcStreamUsage, hal::scopeOutput), 0, nullptr,
                               std::uint32_t(rec.size()), rec.data()), hal::statusOk);
    hal::startIo(agg, proc);
    // Runs the IO proc on the virtual clock, so that starting, running and stopping are all
    // covered by the zero below.
    m().advance(0.05);
    hal::stopIo(agg, proc);
    hal::destroyIoProc(agg, proc);
    m().deliverNotifications();
    EXPECT_EQ(c.calls, 0);
    // Must come before the aggregate is destroyed, since that changes the device list this
    // registration watches.
    hal::removeListener(hal::systemObject, addr(hal::selDevices), &Counter::proc, &c);
    hal::destroyAggregateDevice(agg);
}

TEST_F(Listeners, AfterRemovalARegistrationIsNeverCalledAndLaterRegistrationsMissEarlierChanges)
{
    m().addHeadphoneDac("DAC", "DAC_UID");
    Counter early, late;
    hal::addListener(hal::systemObject, addr(hal::selDevices), &Counter::proc, &early);
    // The change is queued; removal before delivery means no call.
    hal::ObjectId agg = 0;
    auto desc = aggregateDescription("Agg", "AGG_UID", {"DAC_UID"}, "DAC_UID", false);
    ASSERT_EQ(hal::createAggregateDevice(desc.get(), &agg), hal::statusOk);
    // Registered after the change but before its delivery. A call therefore needs a registration
    // that existed when the change happened and still exists when it is delivered; early fails the
    // second condition and late the first.
    hal::addListener(hal::systemObject, addr(hal::selDevices), &Counter::proc, &late);
    EXPECT_EQ(hal::removeListener(hal::systemObject, addr(hal::selDevices), &Counter::proc, &early), hal::statusOk);
    m().deliverNotifications();
    EXPECT_EQ(early.calls, 0);
    EXPECT_EQ(late.calls, 0);
    hal::destroyAggregateDevice(agg);
    // Destroying the aggregate is a new change that late was present for, which takes it from 0 to
    // 1.
    m().deliverNotifications();
    EXPECT_EQ(late.calls, 1);
    // Removing the same registration twice reports an error instead of succeeding quietly.
    EXPECT_NE(hal::removeListener(hal::systemObject, addr(hal::selDevices), &Counter::proc, &early), hal::statusOk);
    hal::removeListener(hal::systemObject, addr(hal::selDevices), &Counter::proc, &late);
}

TEST_F(Listeners, ResetKillsDeviceRegistrationsButTheSystemObjectKeepsItsOwn)
{
    auto dac = m().addHeadphoneDac("DAC", "DAC_UID");
    Counter system, device;
    hal::addListener(hal::systemObject, addr(hal::selDevices), &Counter::proc, &system);
    hal::addListener(dac, addr(hal::selName), &Counter::proc, &device);
    m().reset();
    EXPECT_EQ(system.calls, 1); // told at once that the world changed
    // Brings a device with the same UID back. This is the second system call, after the one from
    // the reset; the rename adds none.
    m().addDevice(sim::headphoneDacSpec("DAC", "DAC_UID"));
    m().rename("DAC_UID", "Renamed");
    // The registration belonged to the old device object, so the returning UID does not revive it.
    EXPECT_EQ(device.calls, 0);
    EXPECT_EQ(system.calls, 2);
    EXPECT_NE(hal::removeListener(dac, addr(hal::selName), &Counter::proc, &device), hal::statusOk);
    bool deadSeen = false;
    // A dead registration stays in the machine's list with live cleared, which lets a test tell it
    // from one that was removed.
    for (auto& info : m().listeners())
        deadSeen = deadSeen || (info.object == dac && !info.live);
    EXPECT_TRUE(deadSeen);
    hal::removeListener(hal::systemObject, addr(hal::selDevices), &Counter::proc, &system);
}

TEST_F(Listeners, UnplugTellsTheDeviceItDiedAndTheSystemItsListChanged)
{
    auto dac = m().addHeadphoneDac("DAC", "DAC_UID");
    m().addBuiltInOutput();
    // Making the DAC the default means unplugging it also changes the default output, with the
    // built-in device left to take over.
    m().setDefaultOutput("DAC_UID");
    Counter alive, list, output;
    hal::addListener(dac, addr(hal::selAlive), &Counter::proc, &alive);
    hal::addListener(hal::systemObject, addr(hal::selDevices), &Counter::proc, &list);
    hal::addListener(hal::systemObject, addr(hal::selDefaultOutput), &Counter::proc, &output);
    m().unplug("DAC_UID");
    EXPECT_EQ(alive.calls, 1);
    EXPECT_EQ(list.calls, 1);
    EXPECT_EQ(output.calls, 1);
    // The selector is chosen by comparing pointers, because removal needs the same address, proc
    // and client as registration. The alive registration sat on the device that is now gone.
    for (Counter* c : {&list, &output})
        hal::removeListener(hal::systemObject, addr(c == &list ? hal::selDevices : hal::selDefaultOutput), &Counter::proc, c);
}

TEST_F(Listeners, OnTheNotificationThreadTheyRunOffTheCallingThread)
{
    sim::MachineConfig config;
    config.notifications = sim::NotificationMode::thread;
    // The delivery mode is part of the machine's configuration, so the reset comes before the
    // devices and the listener are added.
    m().reset(config);
    m().addHeadphoneDac("DAC", "DAC_UID");
    auto builtIn = m().addBuiltInOutput();
    Counter c;
    hal::addListener(hal::systemObject, addr(hal::selDefaultOutput), &Counter::proc, &c);
    hal::setProperty(hal::systemObject, addr(hal::selDefaultOutput), 0, nullptr, 4, &builtIn);
    // Delivery is asynchronous here, so the test waits up to two seconds. Once calls is above
    // zero, lastThread can be read, as the proc stores it first.
    ASSERT_TRUE(velmora::test::eventually([&] { return c.calls > 0; }, std::chrono::seconds(2)));
    EXPECT_EQ(c.calls, 1);
    EXPECT_NE(c.lastThread, std::this_thread::get_id());
    EXPECT_EQ(c.lastThread, m().notificationThreadId());
    hal::removeListener(hal::systemObject, addr(hal::selDefaultOutput), &Counter::proc, &c);
}

TEST_F(Listeners, AFailedRegistrationIsNotRecorded)
{
    auto dac = m().addHeadphoneDac("DAC", "DAC_UID");
    // Lets one matching registration through and fails the next with -3, so element 0 registers
    // and element 1 does not.
    m().failAddListener({0, "DAC_UID", hal::selMute}, -3, sim::Times::after(1));
    Counter c;
    EXPECT_EQ(hal::addListener(dac, addr(hal::selMute, hal::scopeOutput, 0), &Counter::proc, &c), hal::statusOk);
    EXPECT_EQ(hal::addListener(dac, addr(hal::selMute, hal::scopeOutput, 1), &Counter::proc, &c), -3);
    // Element 1 has only the failed registration, and the one on element 0 does not match it, so
    // the count stays 0.
    m().setMute("DAC_UID", hal::scopeOutput, 1, true);
    EXPECT_EQ(c.calls, 0);
    m().setMute("DAC_UID", hal::scopeOutput, 0, true);
    EXPECT_EQ(c.calls, 1);
}
