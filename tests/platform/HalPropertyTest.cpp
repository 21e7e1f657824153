/*
 * Pins down the property calls of the simulated HAL: sizes, partial reads, ownership of returned
 * objects, status codes and writes. The tests add devices to the machine, read or write through
 * the HAL, and compare value and status. Injected faults are addressed by object id or by device
 * UID plus a selector, and may be limited to a number of uses. Several tests rely on that limit:
 * the first read meets the fault and the next one shows normal behaviour again.
 */
#include <cmath>
#include <limits>

#include "tests/platform/MachineFixture.h"

using namespace velmora::platform::testing;
namespace sim = velmora::sim;

using HalProperty = MachineTest;

TEST_F(HalProperty, DeviceListHoldsEveryDeviceInListOrderAndIdsAreNeverReused)
{
    auto a = m().addUsbInterface("Interface", "IF_UID", 2, 2);
    auto b = m().addBlackHole2ch();
    auto c = m().addVirtualDevice("Silent", "SILENT_UID", 0, 0);
    EXPECT_EQ(readIds(hal::systemObject, addr(hal::selDevices)), (std::vector<hal::ObjectId>{a, b, c}));

    m().unplug("IF_UID");
    // A device that comes back gets a new id and goes to the end of the list, so the order becomes
    // b, c, again. Code that keeps ids across a replug holds a dead one.
    auto again = m().replug("IF_UID");
    EXPECT_NE(again, a);
    EXPECT_EQ(readIds(hal::systemObject, addr(hal::selDevices)), (std::vector<hal::ObjectId>{b, c, again}));
    std::uint32_t alive = 0;
    EXPECT_EQ(readScalar(a, addr(hal::selAlive), alive), hal::statusBadObject);

    m().reset();
    auto fresh = m().addUsbInterface("Interface", "IF_UID", 2, 2);
    // Resetting the machine does not restart the id count. An id left over from an earlier test
    // therefore cannot match a new device by accident.
    EXPECT_GT(fresh, again);
    EXPECT_EQ(readScalar(again, addr(hal::selAlive), alive), hal::statusBadObject);
}

TEST_F(HalProperty, ArraysReturnAsManyWholeElementsAsFit)
{
    m().addBuiltInOutput();
    m().addBuiltInMicrophone();
    m().addBlackHole2ch();
    std::uint32_t size = 0;
    ASSERT_EQ(hal::getPropertySize(hal::systemObject, addr(hal::selDevices), 0, nullptr, &size), hal::statusOk);
    // Three ids of 4 bytes each.
    EXPECT_EQ(size, 12u);
    hal::ObjectId ids[3] = {};
    std::uint32_t io = 10; // two whole ids and a half
    ASSERT_EQ(hal::getProperty(hal::systemObject, addr(hal::selDevices), 0, nullptr, &io, ids), hal::statusOk);
    // Of the 10 bytes offered, 8 are used, and io reports that. The third element keeps its
    // initial zero because half an id is never written.
    EXPECT_EQ(io, 8u);
    EXPECT_EQ(ids[2], 0u);
}

TEST_F(HalProperty, StreamConfigurationIsABufferListOfEightPlusSixteenBytesPerStream)
{
    // Starts with no input channels and one output stream of 2, then gains a second output stream
    // of 4. That gives 2 + 4 = 6 output channels and a list of 8 + 16 * 2 = 40 bytes.
    auto spec = sim::usbInterfaceSpec("Multi", "MULTI_UID", 0, 2);
    spec.outputStreams.push_back({4});
    auto id = m().addDevice(spec);
    std::uint32_t size = 0;
    ASSERT_EQ(hal::getPropertySize(id, addr(hal::selStreamConfiguration, hal::scopeOutput), 0, nullptr, &size),
              hal::statusOk);
    EXPECT_EQ(size, 8u + 16u * 2u);
    EXPECT_EQ(channelCount(id, false), 6u);
    EXPECT_EQ(channelCount(id, true), 0u);
    ASSERT_EQ(hal::getPropertySize(id, addr(hal::selStreamConfiguration, hal::scopeInput), 0, nullptr, &size),
              hal::statusOk);
    // A scope without streams is no error: it still yields the header, with nothing behind it.
    EXPECT_EQ(size, 8u);

    // A buffer too small for the whole list is refused.
    std::vector<std::uint8_t> bytes(20);
    // 20 bytes would hold the header but not both entries. Unlike an id array, this list is not
    // cut to fit.
    std::uint32_t io = 20;
    EXPECT_EQ(hal::getProperty(id, addr(hal::selStreamConfiguration, hal::scopeOutput), 0, nullptr, &io, bytes.data()),
              hal::statusBadPropertySize);

    // An injected truncated list is returned as given.
    m().returnBytes({id, {}, hal::selStreamConfiguration}, {2, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0}, sim::Times::once());
    // The cut-off list must not make the helper read past its end, and it counts as no channels.
    // The fault is then used up, so the next call sees all 6.
    EXPECT_EQ(channelCount(id, false), 0u);
    EXPECT_EQ(channelCount(id, false), 6u);
}

TEST_F(HalProperty, StringsAreRetainedObjectsAndMayBeNull)
{
    auto id = m().addUsbInterface("Sim Mic Interface", "MIC_UID", 2, 2);
    const value::Object* s = nullptr;
    std::uint32_t size = 0;
    ASSERT_EQ(hal::getPropertySize(id, addr(hal::selName), 0, nullptr, &size), hal::statusOk);
    // The property's value is a pointer to a string object, so its size does not depend on the
    // length of the text.
    EXPECT_EQ(size, sizeof(void*));
    ASSERT_EQ(hal::getProperty(id, addr(hal::selName), 0, nullptr, &size, &s), hal::statusOk);
    EXPECT_EQ(value::text(s), "Sim Mic Interface");
    // The caller holds the only reference and has to release it, as the next line does.
    EXPECT_EQ(value::referenceCount(s), 1);
    value::release(s);

    m().returnNull({id, {}, hal::selName}, sim::Times::once());
    // Starts as a non-null dummy, so a null afterwards proves that the call wrote it. The status
    // is ok all the same, which means callers must check the pointer as well.
    s = reinterpret_cast<const value::Object*>(0x1);
    size = sizeof(s);
    EXPECT_EQ(hal::getProperty(id, addr(hal::selName), 0, nullptr, &size, &s), hal::statusOk);
    EXPECT_EQ(s, nullptr);

    // Here the fault is addressed by UID, with 0 in place of the object id. An overlong string
    // still comes with an ok status; the read after it gets the real UID.
    m().returnString({0, "MIC_UID", hal::selDeviceUid}, std::string(4096, 'U'), sim::Times::once());
    hal::Status st = -1;
    EXPECT_EQ(readString(id, addr(hal::selDeviceUid), &st), "");
    EXPECT_EQ(st, hal::statusOk);
    EXPECT_EQ(readString(id, addr(hal::selDeviceUid)), "MIC_UID");

    // Smaller than a pointer on a 64-bit platform, so the call is refused and no partial pointer
    // is written.
    std::uint32_t small = 4;
    EXPECT_EQ(hal::getProperty(id, addr(hal::selName), 0, nullptr, &small, &s), hal::statusBadPropertySize);
}

TEST_F(HalProperty, ScalarsAreExactSizesAndFaultsApplyAsCounted)
{
    auto id = m().addHeadphoneDac("DAC", "DAC_UID");
    double rate = 0;
    std::uint32_t size = 8;
    ASSERT_EQ(hal::getProperty(id, addr(hal::selNominalRate), 0, nullptr, &size, &rate), hal::statusOk);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(rate, 48000.0);
    std::uint32_t transport = 0;
    // JUCE reads global properties with the wildcard scope.
    EXPECT_EQ(readScalar(id, addr(hal::selTransport, hal::scopeWildcard), transport), hal::statusOk);
    EXPECT_EQ(transport, hal::transportUsb);

    // Two failures after one read that is let through, which the four reads below step through in
    // turn.
    m().failGet({0, "DAC_UID", hal::selTransport}, 1234, sim::Times{2, 1});
    EXPECT_EQ(readScalar(id, addr(hal::selTransport), transport), hal::statusOk);   // skipped
    EXPECT_EQ(readScalar(id, addr(hal::selTransport), transport), 1234);
    EXPECT_EQ(readScalar(id, addr(hal::selTransport), transport), 1234);
    EXPECT_EQ(readScalar(id, addr(hal::selTransport), transport), hal::statusOk);   // used up

    // Reading an unknown selector and asking whether it exists must agree with each other.
    EXPECT_EQ(readScalar(id, addr(hal::fourCc("zzzz")), transport), hal::statusUnknownProperty);
    EXPECT_FALSE(hal::hasProperty(id, addr(hal::fourCc("zzzz"))));
}

TEST_F(HalProperty, VolumeAndMuteControlsExistPerScopeAndElementIndependently)
{
    auto spec = sim::usbInterfaceSpec("Interface", "IF_UID", 2, 2);
    // The values come in pairs of presence and setting: dB volume, scalar volume, mute. Input
    // element 2 thus has both volumes and no mute, while output element 0 has a dB volume and a
    // mute but no scalar. The table below checks this, along with elements that were given no
    // control.
    spec.controls[{hal::scopeInput, 2}] = sim::ControlSpec{true, -6.5f, true, 0.5f, false, false};
    spec.controls[{hal::scopeOutput, 0}] = sim::ControlSpec{true, -std::numeric_limits<float>::infinity(), false, 0, true, true};
    auto id = m().addDevice(spec);
    struct Case { std::uint32_t selector, scope, element; bool has; };
    for (auto c : {Case{hal::selVolumeDb, hal::scopeInput, 2, true}, Case{hal::selVolumeScalar, hal::scopeInput, 2, true},
                   Case{hal::selMute, hal::scopeInput, 2, false}, Case{hal::selVolumeDb, hal::scopeInput, 0, false},
                   Case{hal::selVolumeDb, hal::scopeInput, 1, false}, Case{hal::selVolumeDb, hal::scopeOutput, 0, true},
                   Case{hal::selVolumeScalar, hal::scopeOutput, 0, false}, Case{hal::selMute, hal::scopeOutput, 0, true}})
        EXPECT_EQ(hal::hasProperty(id, addr(c.selector, c.scope, c.element)), c.has)
            << c.selector << " " << c.scope << " " << c.element;
    float db = 0;
    std::uint32_t size = 4;
    ASSERT_EQ(hal::getProperty(id, addr(hal::selVolumeDb, hal::scopeInput, 2), 0, nullptr, &size, &db), hal::statusOk);
    EXPECT_EQ(size, 4u);
    EXPECT_FLOAT_EQ(db, -6.5f);
    ASSERT_EQ(readScalar(id, addr(hal::selVolumeDb, hal::scopeOutput, 0), db), hal::statusOk);
    // A volume turned fully down is minus infinity in dB and arrives unchanged, so code that
    // computes with it must be ready for that.
    EXPECT_TRUE(std::isinf(db));
    std::uint32_t muted = 0;
    ASSERT_EQ(readScalar(id, addr(hal::selMute, hal::scopeOutput, 0), muted), hal::statusOk);
    EXPECT_EQ(muted, 1u);
    // Affects only the answer about existence; the control itself was read successfully just
    // above.
    m().overrideHasProperty({id, {}, hal::selVolumeDb}, false);
    EXPECT_FALSE(hal::hasProperty(id, addr(hal::selVolumeDb, hal::scopeInput, 2)));
}

TEST_F(HalProperty, DefaultOutputWritesReadBackAndFallBackWhenTheDeviceLeaves)
{
    auto builtIn = m().addBuiltInOutput();
    auto dac = m().addHeadphoneDac("DAC", "DAC_UID");
    auto blackHole = m().addBlackHole2ch();
    m().setDefaultOutput(sim::blackHoleUid);
    hal::ObjectId current = 0;
    ASSERT_EQ(readScalar(hal::systemObject, addr(hal::selDefaultOutput), current), hal::statusOk);
    EXPECT_EQ(current, blackHole);

    EXPECT_EQ(hal::setProperty(hal::systemObject, addr(hal::selDefaultOutput), 0, nullptr, 4, &dac), hal::statusOk);
    readScalar(hal::systemObject, addr(hal::selDefaultOutput), current);
    EXPECT_EQ(current, dac);

    // The write now reports success but changes nothing, so only reading the value back reveals
    // that the DAC is still the output.
    m().ignoreSetDefaultOutput();
    EXPECT_EQ(hal::setProperty(hal::systemObject, addr(hal::selDefaultOutput), 0, nullptr, 4, &blackHole), hal::statusOk);
    readScalar(hal::systemObject, addr(hal::selDefaultOutput), current);
    EXPECT_EQ(current, dac);
    // Cleared first, so that the refusal is tested by itself and not together with the ignored
    // write.
    m().clearFaults();
    m().failSetDefaultOutput(-50);
    EXPECT_EQ(hal::setProperty(hal::systemObject, addr(hal::selDefaultOutput), 0, nullptr, 4, &blackHole), -50);
    m().clearFaults();

    // Names the device to take over when the current output disappears. The DAC is the output at
    // this point, so unplugging it moves the output to the built-in one although BlackHole is
    // present too.
    m().setDefaultOutputFallback({"SimBuiltInOutput_UID"});
    m().unplug("DAC_UID");
    readScalar(hal::systemObject, addr(hal::selDefaultOutput), current);
    EXPECT_EQ(current, builtIn);

    // A device without outputs cannot become the output.
    auto mic = m().addBuiltInMicrophone();
    EXPECT_NE(hal::setProperty(hal::systemObject, addr(hal::selDefaultOutput), 0, nullptr, 4, &mic), hal::statusOk);
}

TEST_F(HalProperty, DriftWriteCanBeIgnoredStoredOtherwiseOrRefused)
{
    m().addUsbInterface("Mic", "MIC_UID", 2, 0);
    m().addHeadphoneDac("DAC", "DAC_UID");
    auto desc = aggregateDescription("Agg", "AGG_UID", {"MIC_UID", "DAC_UID"}, "DAC_UID", true);
    hal::ObjectId agg = 0;
    ASSERT_EQ(hal::createAggregateDevice(desc.get(), &agg), hal::statusOk);
    std::uint32_t cls = hal::classSubDevice;
    std::uint32_t size = 0;
    ASSERT_EQ(hal::getPropertySize(agg, addr(hal::selOwnedObjects), 4, &cls, &size), hal::statusOk);
    std::vector<hal::ObjectId> subs(size / 4);
    ASSERT_EQ(hal::getProperty(agg, addr(hal::selOwnedObjects), 4, &cls, &size, subs.data()), hal::statusOk);
    ASSERT_EQ(subs.size(), 2u);
    // The first sub-device is the microphone interface, as in the description, while the DAC is
    // the main one.
    auto sub = subs[0];

    struct Case { const char* what; int fault; std::uint32_t expect; hal::Status status; };
    // The columns are a label, the fault to inject, the value expected on reading back, and the
    // status expected from the write. In the middle two cases the write claims success, yet 1 is
    // not what was stored.
    for (auto c : {Case{"stored", 0, 1, hal::statusOk}, Case{"ignored", 1, 0, hal::statusOk},
                   Case{"other value", 2, 2, hal::statusOk}, Case{"refused", 3, 0, -7}})
    {
        std::uint32_t zero = 0;
        // Faults go first: otherwise the refusal or the replaced value from the previous round
        // would also hit the reset to 0. Without that reset, a stored 1 from the first case would
        // make the ignored write look successful.
        m().clearFaults();
        ASSERT_EQ(hal::setProperty(sub, addr(hal::selDriftCompensation), 0, nullptr, 4, &zero), hal::statusOk);
        if (c.fault == 1)
            m().driftIgnored();
        if (c.fault == 2)
            m().storeOnSet({0, {}, hal::selDriftCompensation}, {2, 0, 0, 0});
        if (c.fault == 3)
            m().failSet({sub, {}, hal::selDriftCompensation}, -7);
        // back starts at a value that no case expects, so a read that wrote nothing could not
        // pass.
        std::uint32_t one = 1, back = 99;
        EXPECT_EQ(hal::setProperty(sub, addr(hal::selDriftCompensation), 0, nullptr, 4, &one), c.status) << c.what;
        ASSERT_EQ(readScalar(sub, addr(hal::selDriftCompensation), back), hal::statusOk);
        EXPECT_EQ(back, c.expect) << c.what;
    }
    m().clearFaults();
    // One byte short of the 32-bit value; a write of the wrong size is refused, just like a read.
    std::uint8_t three[3] = {};
    EXPECT_EQ(hal::setProperty(sub, addr(hal::selDriftCompensation), 0, nullptr, 3, three), hal::statusBadPropertySize);
}
