/*
 * Checks how the simulated HAL builds, reports and destroys aggregate devices. The tests turn a
 * list of sub-device UIDs into a description, create the aggregate from it and read its properties
 * back through the same calls an application would use. The fixture supplies three devices whose
 * ids serve as expected values. Faults set on the machine before creation make the aggregate late,
 * wrong or impossible to create, so the tests also cover what a caller sees when the hardware
 * layer misbehaves.
 */
#include "tests/platform/MachineFixture.h"
#include "platform/ThreadPriority.h"

using namespace velmora::platform::testing;
namespace sim = velmora::sim;

namespace {

// Asks for the size first and the ids second, passing the sub-device class as qualifier so that
// only objects of that class are listed. A failed call and an aggregate without sub-devices both
// give an empty vector, so callers cannot tell the two apart.
std::vector<hal::ObjectId> ownedSubDevices(hal::ObjectId agg)
{
    std::uint32_t cls = hal::classSubDevice, size = 0;
    if (hal::getPropertySize(agg, addr(hal::selOwnedObjects), 4, &cls, &size) != hal::statusOk)
        return {};
    std::vector<hal::ObjectId> ids(size / 4);
    if (hal::getProperty(agg, addr(hal::selOwnedObjects), 4, &cls, &size, ids.data()) != hal::statusOk)
        return {};
    // The second call may report fewer bytes than the first announced, so the vector is cut to
    // what was really delivered.
    ids.resize(size / 4);
    return ids;
}

class Aggregates : public MachineTest
{
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        // The order of these calls matters: the device list is later compared with these ids in
        // the order they were added.
        blackHole = m().addBlackHole2ch();
        mic = m().addUsbInterface("Sim Mic Interface", "MIC_UID", 2, 2);
        dac = m().addHeadphoneDac("Sim Headphone DAC", "DAC_UID", 4);
    }
    hal::ObjectId blackHole = 0, mic = 0, dac = 0;
};

} // namespace

TEST_F(Aggregates, ComposeChannelsStreamsAndSubDevicesInDescriptionOrder)
{
    // Both values of the last argument of aggregateDescription must lead to the same aggregate, so
    // the same checks run twice under separate UIDs.
    for (bool numbers : {true, false})
    {
        auto desc = aggregateDescription("Velmora internal playback", numbers ? "AGG_A" : "AGG_B",
                                         {sim::blackHoleUid, "DAC_UID"}, "DAC_UID", numbers);
        hal::ObjectId agg = 0;
        ASSERT_EQ(hal::createAggregateDevice(desc.get(), &agg), hal::statusOk);
        EXPECT_EQ(readString(agg, addr(hal::selName)), "Velmora internal playback");
        EXPECT_EQ(readString(agg, addr(hal::selDeviceUid)), numbers ? "AGG_A" : "AGG_B");
        std::uint32_t transport = 0;
        readScalar(agg, addr(hal::selTransport), transport);
        EXPECT_EQ(transport, hal::transportAggregate);
        // BlackHole brings 2 output channels and the DAC 4. The 2 input channels come from
        // BlackHole alone.
        EXPECT_EQ(channelCount(agg, false), 2u + 4u);
        EXPECT_EQ(channelCount(agg, true), 2u);

        auto bhOut = m().streams(sim::blackHoleUid, false), dacOut = m().streams("DAC_UID", false);
        // The aggregate reuses the stream ids of its sub-devices, BlackHole's first because it is
        // named first in the description.
        std::vector<hal::ObjectId> expected = bhOut;
        expected.insert(expected.end(), dacOut.begin(), dacOut.end());
        EXPECT_EQ(readIds(agg, addr(hal::selStreams, hal::scopeOutput)), expected);
        EXPECT_EQ(readIds(agg, addr(hal::selActiveSubDevices)), (std::vector<hal::ObjectId>{blackHole, dac}));
        // The main sub-device follows the description's own entry and not the position in the
        // list, where the DAC is second.
        EXPECT_EQ(readString(agg, addr(hal::selMainSubDevice)), "DAC_UID");

        const value::Object* full = nullptr;
        std::uint32_t size = sizeof full;
        ASSERT_EQ(hal::getProperty(agg, addr(hal::selFullSubDevices), 0, nullptr, &size, &full), hal::statusOk);
        value::Holder fullHolder(full);
        ASSERT_EQ(value::arraySize(full), 2u);
        EXPECT_EQ(value::text(value::arrayAt(full, 0)), sim::blackHoleUid);
        EXPECT_EQ(value::text(value::arrayAt(full, 1)), "DAC_UID");

        const value::Object* composition = nullptr;
        // Set again before the call, because the previous one uses size for its result as well as
        // its input.
        size = sizeof composition;
        ASSERT_EQ(hal::getProperty(agg, addr(hal::selComposition), 0, nullptr, &size, &composition), hal::statusOk);
        value::Holder compositionHolder(composition);
        EXPECT_TRUE(value::truthy(value::dictionaryGet(composition, "private"), false));
        EXPECT_FALSE(value::truthy(value::dictionaryGet(composition, "stacked"), false));

        // Sub-devices are objects of their own. Their ids differ in role from the device ids in
        // the active list, which is why they are identified by UID here.
        auto subs = ownedSubDevices(agg);
        ASSERT_EQ(subs.size(), 2u);
        EXPECT_EQ(readString(subs[0], addr(hal::selDeviceUid)), sim::blackHoleUid);
        EXPECT_EQ(readString(subs[1], addr(hal::selDeviceUid)), "DAC_UID");
        double rate = 0;
        readScalar(agg, addr(hal::selNominalRate), rate);
        EXPECT_EQ(rate, 48000.0);

        EXPECT_EQ(hal::destroyAggregateDevice(agg), hal::statusOk);
        // The aggregate must vanish from the list without disturbing the order of the real
        // devices.
        EXPECT_EQ(readIds(hal::systemObject, addr(hal::selDevices)), (std::vector<hal::ObjectId>{blackHole, mic, dac}));
        // Only the status counts in these two reads; drift is just a place to write to. The
        // sub-device objects must die with the aggregate, so an id kept from before is refused
        // too.
        std::uint32_t drift = 0;
        EXPECT_EQ(readScalar(subs[0], addr(hal::selDriftCompensation), drift), hal::statusBadObject);
        EXPECT_EQ(readScalar(agg, addr(hal::selAlive), drift), hal::statusBadObject);
    }
}

TEST_F(Aggregates, AnAggregateIsListedAndItsCreationAndDestructionNotifyTheDeviceList)
{
    Counter c;
    // Registered before the aggregate exists, so that its creation is counted as well as its
    // destruction.
    hal::addListener(hal::systemObject, addr(hal::selDevices), &Counter::proc, &c);
    auto desc = aggregateDescription("Velmora session 0123", "Velmora session 0123", {"MIC_UID", "DAC_UID"}, "DAC_UID", true);
    hal::ObjectId agg = 0;
    ASSERT_EQ(hal::createAggregateDevice(desc.get(), &agg), hal::statusOk);
    EXPECT_EQ(readIds(hal::systemObject, addr(hal::selDevices)).back(), agg);
    // The count is checked only after pending notifications have been delivered. One creation must
    // give exactly one call.
    m().deliverNotifications();
    EXPECT_EQ(c.calls, 1);
    // Inputs first from the microphone device, outputs: the microphone device's, then the DAC's.
    EXPECT_EQ(channelCount(agg, true), 2u);
    EXPECT_EQ(channelCount(agg, false), 2u + 4u);
    hal::destroyAggregateDevice(agg);
    m().deliverNotifications();
    EXPECT_EQ(c.calls, 2);
    // A second destroy with the same id must fail and not hit another device.
    EXPECT_EQ(hal::destroyAggregateDevice(agg), hal::statusBadObject);
    hal::removeListener(hal::systemObject, addr(hal::selDevices), &Counter::proc, &c);
}

TEST_F(Aggregates, SubDevicesMayAppearLateOrNever)
{
    // With 3 the sub-devices show up on the third lookup; with 0 they do not show up within the 20
    // tries made here.
    for (int attempt : {3, 0})
    {
        sim::AggregateFaults faults;
        faults.subDevicesAppearOnAttempt = attempt;
        m().setAggregateFaults(faults);
        auto desc = aggregateDescription("Agg", "AGG_" + std::to_string(attempt), {sim::blackHoleUid, "DAC_UID"},
                                         "DAC_UID", false);
        hal::ObjectId agg = 0;
        ASSERT_EQ(hal::createAggregateDevice(desc.get(), &agg), hal::statusOk);
        // Taken as a difference, so sleeps counted earlier, including those of the previous round,
        // do not matter.
        const double before = m().sleptMilliseconds();
        int tries = 0;
        bool found = false;
        while (tries < 20 && !found)
        {
            ++tries;
            found = !ownedSubDevices(agg).empty();
            if (!found)
                velmora::platform::thread::sleepMs(25);
        }
        if (attempt == 3)
        {
            EXPECT_TRUE(found);
            EXPECT_EQ(tries, 3);
            // Two failed tries with 25 ms after each make 50 ms; the third try succeeds and does
            // not sleep.
            EXPECT_DOUBLE_EQ(m().sleptMilliseconds() - before, 50.0);
        }
        else
        {
            EXPECT_FALSE(found);
            // All 20 tries fail and each is followed by a sleep: 20 * 25 = 500 ms.
            EXPECT_DOUBLE_EQ(m().sleptMilliseconds() - before, 500.0);
        }
        hal::destroyAggregateDevice(agg);
    }
}

TEST_F(Aggregates, OverridesReplaceWhatTheAggregateReports)
{
    sim::AggregateFaults faults;
    // Each override differs from what the description below would give, so a value that comes back
    // as set here can only stem from the fault. The description names the DAC as main sub-device,
    // for example, while the override names BlackHole.
    faults.mainSubDevice = sim::blackHoleUid;
    faults.activeList = std::vector<hal::ObjectId>{dac};
    faults.fullList = std::vector<std::string>{"DAC_UID", sim::blackHoleUid};
    faults.rate = 44100.0;
    faults.bufferFrames = 8193;
    auto* comp = value::makeDictionary();
    value::dictionarySet(comp, "stacked", value::boolean(true));
    faults.composition = value::Holder(comp);
    m().setAggregateFaults(faults);
    auto desc = aggregateDescription("Agg", "AGG", {sim::blackHoleUid, "DAC_UID"}, "DAC_UID", false);
    hal::ObjectId agg = 0;
    ASSERT_EQ(hal::createAggregateDevice(desc.get(), &agg), hal::statusOk);
    EXPECT_EQ(readString(agg, addr(hal::selMainSubDevice)), sim::blackHoleUid);
    EXPECT_EQ(readIds(agg, addr(hal::selActiveSubDevices)), (std::vector<hal::ObjectId>{dac}));
    double rate = 0;
    readScalar(agg, addr(hal::selNominalRate), rate);
    EXPECT_EQ(rate, 44100.0);
    std::uint32_t frames = 0;
    readScalar(agg, addr(hal::selBufferFrames), frames);
    EXPECT_EQ(frames, 8193u);
    const value::Object* c = nullptr;
    std::uint32_t size = sizeof c;
    hal::getProperty(agg, addr(hal::selComposition), 0, nullptr, &size, &c);
    value::Holder h(c);
    EXPECT_TRUE(value::truthy(value::dictionaryGet(c, "stacked"), false));
    // The override replaces the whole composition and is not merged into it: "private" is true for
    // an ordinary aggregate but absent from this dictionary.
    EXPECT_FALSE(value::truthy(value::dictionaryGet(c, "private"), false));

    // Starts from empty faults again, so that the failed creation is the only one in force.
    faults = {};
    faults.createFails = -99;
    m().setAggregateFaults(faults);
    hal::ObjectId other = 0;
    auto desc2 = aggregateDescription("Agg2", "AGG2", {sim::blackHoleUid, "DAC_UID"}, "DAC_UID", false);
    EXPECT_EQ(hal::createAggregateDevice(desc2.get(), &other), -99);
    // The refused creation counts as a call too: one success and one failure make 2.
    EXPECT_EQ(m().callCount(sim::Call::createAggregate), 2u);
}

TEST_F(Aggregates, AMissingSubDeviceStaysInTheFullListButNotTheActiveOne)
{
    // No device with the UID GONE_UID was added. Creation still succeeds, even though the missing
    // device is also named as the main one.
    auto desc = aggregateDescription("Agg", "AGG", {sim::blackHoleUid, "GONE_UID"}, "GONE_UID", false);
    hal::ObjectId agg = 0;
    ASSERT_EQ(hal::createAggregateDevice(desc.get(), &agg), hal::statusOk);
    EXPECT_EQ(readIds(agg, addr(hal::selActiveSubDevices)), (std::vector<hal::ObjectId>{blackHole}));
    const value::Object* full = nullptr;
    std::uint32_t size = sizeof full;
    hal::getProperty(agg, addr(hal::selFullSubDevices), 0, nullptr, &size, &full);
    value::Holder h(full);
    EXPECT_EQ(value::arraySize(full), 2u);
    // Only the device that is present gets a sub-device object, in line with the active list.
    EXPECT_EQ(ownedSubDevices(agg).size(), 1u);

    // The same UID twice is refused; so is a description without sub-devices.
    hal::ObjectId dup = 0;
    EXPECT_NE(hal::createAggregateDevice(desc.get(), &dup), hal::statusOk);
    value::Holder empty(value::makeDictionary());
    EXPECT_NE(hal::createAggregateDevice(empty.get(), &dup), hal::statusOk);
}

TEST_F(Aggregates, UnpluggingASubDeviceChangesTheAggregateShapeAndNotifiesIt)
{
    auto desc = aggregateDescription("Agg", "AGG", {sim::blackHoleUid, "DAC_UID"}, "DAC_UID", false);
    hal::ObjectId agg = 0;
    ASSERT_EQ(hal::createAggregateDevice(desc.get(), &agg), hal::statusOk);
    Counter c;
    // Listens on the aggregate and not on the DAC, since the aggregate's own layout is what
    // changes.
    hal::addListener(agg, addr(hal::selStreamConfiguration, hal::scopeOutput), &Counter::proc, &c);
    m().unplug("DAC_UID");
    // No explicit delivery is needed here, unlike after creating or destroying an aggregate.
    EXPECT_EQ(c.calls, 1);
    EXPECT_EQ(channelCount(agg, false), 2u);
    m().replug("DAC_UID");
    EXPECT_EQ(c.calls, 2);
    // The aggregate finds the DAC again by UID and returns to 2 + 4 channels, while its own id
    // stays valid throughout.
    EXPECT_EQ(channelCount(agg, false), 6u);
}
