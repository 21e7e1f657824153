/*
 * Runs MacDevicePair against a simulated machine: name lookup, the physical-device test, building
 * and removing an aggregate, and the evidence for a device's gain. A test adds devices to the sim,
 * may set controls or faults on it, calls MacDevicePair, and then checks the returned value or the
 * sim's own record of calls, sleeps and aggregates. The sim is one object shared by the tests, so
 * the fixture resets it before and after each one. Call and sleep counts mean something only
 * against a cleared log or an earlier reading, which is why the tests take one first.
 */
#include "audio/MacDevicePair.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "platform/sim/Machine.h"

using velmora::audio::MacDevicePair;
namespace hal = velmora::platform::hal;
namespace sim = velmora::sim;
namespace value = velmora::platform::value;

namespace {

// Each test gets a fresh world; UIDs carry a per-test suffix because gain
// revisions are kept per UID for the life of the process.
class MacDevicePairTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::machine().reset(sim::MachineConfig{});
        // The static counter rises before it is used, so in the first test "iface" becomes
        // "iface-1", in the second "iface-2", and no two tests of one process share a UID built
        // this way.
        suffix = std::to_string(++counter);
    }
    void TearDown() override { sim::machine().reset(sim::MachineConfig{}); }

    std::string uid(const std::string& base) const { return base + "-" + suffix; }

    // A direction with zero channels gets no stream at all, so device("DAC", "dac", 0, 2) exists
    // as an output and not as an input. A nonzero count becomes a single stream holding that many
    // channels.
    sim::DeviceSpec device(const std::string& name, const std::string& baseUid, std::uint32_t ins,
                           std::uint32_t outs, std::uint32_t transport = hal::transportUsb) const {
        sim::DeviceSpec spec;
        spec.name = name;
        spec.uid = uid(baseUid);
        spec.transport = transport;
        if (ins > 0) spec.inputStreams = {sim::StreamSpec{ins}};
        if (outs > 0) spec.outputStreams = {sim::StreamSpec{outs}};
        return spec;
    }

    static inline int counter = 0;
    std::string suffix;
};

}  // namespace

// Devices that share a name are numbered in the order they were added, so twin-a is "Twin (1)" and
// twin-b is "Twin (2)". The bare "Twin" then matches neither, which keeps an ambiguous name from
// picking one of them.
TEST_F(MacDevicePairTest, NamesAreListedPerDirectionWithDuplicatesNumbered) {
    auto& m = sim::machine();
    m.addDevice(device("Twin", "twin-a", 2, 2));
    m.addDevice(device("Twin", "twin-b", 2, 2));
    m.addDevice(device("Speaker Only", "speaker", 0, 2));
    auto nameless = device("ignored", "nameless", 2, 2);
    // With a name that reads as null the device cannot be reached through the name in its spec, so
    // looking up "ignored" below gives an empty UID.
    nameless.nameIsNull = true;
    m.addDevice(nameless);

    EXPECT_EQ(MacDevicePair::nativeUid("Twin (1)", true), juce::String(uid("twin-a")));
    EXPECT_EQ(MacDevicePair::nativeUid("Twin (2)", false), juce::String(uid("twin-b")));
    EXPECT_EQ(MacDevicePair::nativeUid("Twin", true), juce::String());
    EXPECT_FALSE(MacDevicePair::isPhysical("Twin", false));

    // The same name is physical as an output and unknown as an input, because the lookup is made
    // per direction and this device has no input channels.
    EXPECT_TRUE(MacDevicePair::isPhysical("Speaker Only", false));
    EXPECT_FALSE(MacDevicePair::isPhysical("Speaker Only", true));
    EXPECT_EQ(MacDevicePair::nativeUid("Speaker Only", true), juce::String());
    EXPECT_EQ(MacDevicePair::nativeUid("ignored", false), juce::String());
    EXPECT_EQ(MacDevicePair::nativeUid("", false), juce::String());
}

// A loopback UID outweighs the transport: such a device is not physical even on USB or built-in.
// For other UIDs the transport decides, and unknown, aggregate and virtual ones are turned down.
TEST_F(MacDevicePairTest, PhysicalTestByLoopbackUidAndTransport) {
    struct Row {
        const char* name;
        std::string uid;
        std::uint32_t transport;
        bool physical;
    };
    // The first two rows leave out the per-test suffix because their rule compares the whole UID,
    // case included. The prefix rows can carry it, as they match on the start of the UID in any
    // case.
    const std::vector<Row> rows = {
        {"Exact EQM", "EQMDevice", hal::transportUsb, false},
        {"EQM other case", "eqmdevice", hal::transportUsb, true},  // the exact rule only; judged by transport
        {"EQMAC mixed case", "eQmAc-" + suffix, hal::transportUsb, false},
        {"MS Loopback", "msloopbackdriver-" + suffix, hal::transportUsb, false},
        {"Soundflower", "SoundflowerEngine:" + suffix, hal::transportBuiltIn, false},
        {"Unknown transport", uid("unknown"), hal::transportUnknown, false},
        {"Aggregate transport", uid("agg"), hal::transportAggregate, false},
        {"Virtual transport", uid("virt"), hal::transportVirtual, false},
        {"Bluetooth", uid("bt"), hal::transportBluetooth, true},
        {"Built-in", uid("bltn"), hal::transportBuiltIn, true},
    };
    auto& m = sim::machine();
    for (const auto& row : rows) {
        auto spec = device(row.name, "x", 2, 2, row.transport);
        // device() would append the suffix to whatever it is given, so the UID it built from "x"
        // is replaced by the row's exact one before the device is added.
        spec.uid = row.uid;
        m.addDevice(spec);
    }
    for (const auto& row : rows) {
        EXPECT_EQ(MacDevicePair::isPhysical(row.name, true), row.physical) << row.name;
        EXPECT_EQ(MacDevicePair::isPhysical(row.name, false), row.physical) << row.name;
    }

    // Built-in passed in the loop above. Once its transport cannot be read it no longer counts as
    // physical, so a failed read is treated like a refusal, as is a name that is not listed.
    m.failGet({0, uid("bltn"), hal::selTransport}, hal::statusUnspecified);
    EXPECT_FALSE(MacDevicePair::isPhysical("Built-in", false));
    EXPECT_FALSE(MacDevicePair::isPhysical("Not There", false));
}

// Both names have to resolve before they are compared. An unknown name gives an empty UID, so
// comparing UIDs alone would call "Nowhere" and "Elsewhere" the same device.
TEST_F(MacDevicePairTest, SameNativeDeviceNeedsOneResolvedDevice) {
    auto& m = sim::machine();
    m.addDevice(device("Interface", "iface", 2, 2));
    m.addDevice(device("DAC", "dac", 0, 2));
    EXPECT_TRUE(MacDevicePair::sameNativeDevice("Interface", "Interface"));
    EXPECT_FALSE(MacDevicePair::sameNativeDevice("Interface", "DAC"));
    EXPECT_FALSE(MacDevicePair::sameNativeDevice("Nowhere", "Elsewhere"));
    EXPECT_FALSE(MacDevicePair::sameNativeDevice("", ""));
}

TEST_F(MacDevicePairTest, IndexEnumeratesAgainOnlyAfterAChange) {
    auto& m = sim::machine();
    m.addDevice(device("Interface", "iface", 2, 2));
    EXPECT_TRUE(MacDevicePair::isPhysical("Interface", true));
    // The lookup above has filled the index. Clearing the log here drops that first enumeration
    // from the count, so the five repeats must show zero reads of the device list.
    m.clearCallLog();
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(MacDevicePair::isPhysical("Interface", true));
    EXPECT_EQ(m.callCount(sim::Call::getProperty, hal::selDevices), 0u);

    m.rename(uid("iface"), "Renamed Interface");
    EXPECT_FALSE(MacDevicePair::isPhysical("Interface", true));
    EXPECT_TRUE(MacDevicePair::isPhysical("Renamed Interface", true));
    // Two lookups follow the rename but one read is expected: the first finds the index out of
    // date and enumerates again, and the second uses the result.
    EXPECT_EQ(m.callCount(sim::Call::getProperty, hal::selDevices), 1u);
}

TEST_F(MacDevicePairTest, CreateBuildsAPrivateAggregateWithTheHeadphoneAsClockMaster) {
    auto& m = sim::machine();
    m.addDevice(device("Mic Interface", "mic", 2, 4));
    m.addDevice(device("Headphone DAC", "dac", 0, 2));

    MacDevicePair pair;
    // create() returns an empty string on success and otherwise the message that explains the
    // refusal. The fields are meaningful only in the first case, hence the ASSERT.
    ASSERT_EQ(pair.create("Mic Interface", "Headphone DAC"), juce::String());
    EXPECT_NE(pair.aggregateDevice, 0u);
    EXPECT_TRUE(pair.aggregateName.startsWith("Velmora session "));
    // What follows the prefix has to be 32 lowercase hex digits, which is 128 bits. The same
    // string serves as both name and UID of the aggregate, as the description below shows.
    const auto hex = pair.aggregateName.fromFirstOccurrenceOf("Velmora session ", false, false);
    EXPECT_EQ(hex.length(), 32);
    EXPECT_TRUE(hex.containsOnly("0123456789abcdef"));
    EXPECT_EQ(pair.inputDevice, "Mic Interface");
    EXPECT_EQ(pair.outputDevice, "Headphone DAC");
    EXPECT_EQ(pair.inputChannelCount, 2);
    EXPECT_EQ(pair.outputChannelCount, 2);
    // The interface's own four outputs come first in the aggregate, at positions 0 to 3, so the
    // headphone's two channels are at 4 and 5. The output count above covers the headphone alone
    // and is therefore 2, not 6.
    EXPECT_EQ(pair.outputChannelOffset, 4);

    const auto aggregates = m.aggregates();
    ASSERT_EQ(aggregates.size(), 1u);
    const auto* d = aggregates[0].description.get();
    EXPECT_EQ(value::text(value::dictionaryGet(d, "name")), pair.aggregateName.toStdString());
    EXPECT_EQ(value::text(value::dictionaryGet(d, "uid")), pair.aggregateName.toStdString());
    EXPECT_EQ(value::text(value::dictionaryGet(d, "master")), uid("dac"));
    EXPECT_TRUE(value::truthy(value::dictionaryGet(d, "private"), false));
    const auto* subs = value::dictionaryGet(d, "subdevices");
    ASSERT_EQ(value::arraySize(subs), 2u);
    EXPECT_EQ(value::text(value::dictionaryGet(value::arrayAt(subs, 0), "uid")), uid("mic"));
    // Drift compensation belongs to the device that does not supply the clock. The microphone has
    // it on, while the headphone, being the master, has no such key at all rather than one set to
    // false.
    EXPECT_TRUE(value::truthy(value::dictionaryGet(value::arrayAt(subs, 0), "drift"), false));
    EXPECT_EQ(value::text(value::dictionaryGet(value::arrayAt(subs, 1), "uid")), uid("dac"));
    EXPECT_EQ(value::dictionaryGet(value::arrayAt(subs, 1), "drift"), nullptr);

    // The aggregate is listed, but never as physical hardware.
    EXPECT_FALSE(MacDevicePair::isPhysical(pair.aggregateName, false));

    // Clearing must also remove the aggregate from the machine, not just empty the fields; the
    // last check reads the machine's list for that reason.
    pair.clear();
    EXPECT_EQ(pair.aggregateDevice, 0u);
    EXPECT_TRUE(pair.aggregateName.isEmpty());
    EXPECT_TRUE(m.aggregates().empty());
}

// One pair object goes through the refusals in order of how far create() gets: names and
// transport, UIDs, the platform call, and last an aggregate that exists but never becomes usable.
TEST_F(MacDevicePairTest, CreateRefusalsLeaveThePairCleared) {
    auto& m = sim::machine();
    m.addDevice(device("Mic Interface", "mic", 2, 2));
    m.addDevice(device("Headphone DAC", "dac", 0, 2));
    m.addDevice(device("Virtual Out", "virtual", 0, 2, hal::transportVirtual));
    const juce::String notPhysical =
        "Choose physical microphone and headphone devices; virtual audio is not supported for measurement.";
    const juce::String noSync = "macOS could not synchronise the selected devices. Reconnect them and try again.";

    MacDevicePair pair;
    m.clearCallLog();
    EXPECT_EQ(pair.create("Mic Interface", "Virtual Out"), notPhysical);
    // isPhysical is false for an unknown name too, yet the message here is about identification.
    // Finding both devices therefore comes before judging whether they are physical.
    EXPECT_EQ(pair.create("Unknown", "Headphone DAC"),
              "Could not uniquely identify the selected microphone and headphone devices.");
    EXPECT_EQ(m.callCount(sim::Call::createAggregate), 0u);

    // A UID that reads as a null string: the transport still says physical.
    m.returnNull({0, uid("dac"), hal::selDeviceUid});
    EXPECT_EQ(pair.create("Mic Interface", "Headphone DAC"), "Could not read audio device identities.");
    // If the null UID stayed in force, the next create() would stop at reading identities and
    // never reach the aggregate call it is meant to fail in.
    m.clearFaults();

    sim::AggregateFaults refuse;
    refuse.createFails = hal::statusUnspecified;
    m.setAggregateFaults(refuse);
    EXPECT_EQ(pair.create("Mic Interface", "Headphone DAC"), noSync);
    m.clearFaults();

    // Drift compensation that never reads back on: the aggregate is removed again.
    m.driftIgnored();
    m.clearCallLog();
    // Sleeps are compared as a difference, so those of the earlier refusals do not count.
    const int sleepsBefore = m.sleepCount();
    EXPECT_EQ(pair.create("Mic Interface", "Headphone DAC"), noSync);
    EXPECT_EQ(m.callCount(sim::Call::createAggregate), 1u);
    EXPECT_EQ(m.callCount(sim::Call::destroyAggregate), 1u);
    EXPECT_TRUE(m.aggregates().empty());
    // The drift setting is checked again after each sleep, and twenty sleeps are the limit. Only
    // then is the aggregate destroyed and the refusal returned, which is why one create and one
    // destroy are logged.
    EXPECT_EQ(m.sleepCount() - sleepsBefore, 20);
    // By the time of this failure an aggregate had been made, so these checks show that its id,
    // name and channel offset do not linger in the pair.
    EXPECT_EQ(pair.aggregateDevice, 0u);
    EXPECT_TRUE(pair.aggregateName.isEmpty());
    EXPECT_TRUE(pair.inputDevice.isEmpty());
    EXPECT_EQ(pair.outputChannelOffset, 0);
}

TEST_F(MacDevicePairTest, CreateWaitsForLateSubDevices) {
    auto& m = sim::machine();
    m.addDevice(device("Mic Interface", "mic", 2, 2));
    m.addDevice(device("Headphone DAC", "dac", 0, 2));
    sim::AggregateFaults late;
    late.subDevicesAppearOnAttempt = 3;
    m.setAggregateFaults(late);
    const int sleepsBefore = m.sleepCount();
    MacDevicePair pair;
    EXPECT_EQ(pair.create("Mic Interface", "Headphone DAC"), juce::String());
    // Attempts 1 and 2 do not see the sub-devices and are each followed by a sleep. Attempt 3 sees
    // them and goes on without one, so the difference is 2.
    EXPECT_EQ(m.sleepCount() - sleepsBefore, 2);
}

// ---------------------------------------------------------------------------
// Gain evidence

namespace {

// A control that reports a level in dB and is not muted. It also has a scalar, since a gain change
// is watched through that property too, as the "listener refused" row relies on.
sim::ControlSpec dbControl(float db) {
    sim::ControlSpec c;
    c.hasDb = true;
    c.db = db;
    c.hasScalar = true;
    c.hasMute = true;
    return c;
}

}  // namespace

// Kind 1 is a gain read in dB, with its source and time. Kind 0 is a refusal: the source then
// holds the reason, and the level and timestamp stay empty.
TEST_F(MacDevicePairTest, ObservedGainSourcesForEachMachine) {
    auto& m = sim::machine();
    const auto in = hal::scopeInput;
    const auto out = hal::scopeOutput;
    const std::string t = "2026-01-02T03:04:05Z";

    struct Row {
        const char* what;
        std::function<void(const std::string& uid)> configure;
        bool isInput;
        // Counts from 0, while the element given to setControls counts channels from 1 and keeps 0
        // for the main control. Channel 1 is therefore element 2, as in the "channel control" row.
        int channel;
        bool kind1;
        std::string source;  // for kind 1: the ending
        double db;
    };
    const std::vector<Row> rows = {
        {"main control", [&](const std::string& u) { m.setControls(u, out, 0, dbControl(-12.5f)); }, false, 1,
         true, "; master", -12.5},
        {"channel control", [&](const std::string& u) { m.setControls(u, in, 2, dbControl(6.0f)); }, true, 1, true,
         "; channel", 6.0},
        {"both controls", [&](const std::string& u) {
             // Both controls say -3 dB, and the result is still a refusal: having a main and a
             // channel level at once is enough, whether or not they agree.
             m.setControls(u, out, 0, dbControl(-3.0f));
             m.setControls(u, out, 1, dbControl(-3.0f)); }, false, 0, false,
         "Ambiguous master and channel gain controls", 0},
        {"minus infinity", [&](const std::string& u) {
             // The control claims to have a dB value, but an infinite one is treated as if none
             // were exposed.
             m.setControls(u, out, 0, dbControl(-std::numeric_limits<float>::infinity())); }, false, 0, false,
         "Device gain is not exposed in dB", 0},
        {"no control", [](const std::string&) {}, true, 0, false, "Device gain is not exposed in dB", 0},
        {"channel equal to the count", [&](const std::string& u) { m.setControls(u, in, 0, dbControl(0.0f)); },
         true, 2, false, "Device gain is not exposed in dB", 0},
        {"main mute on", [&](const std::string& u) {
             auto c = dbControl(-6.0f);
             c.muted = true;
             m.setControls(u, out, 0, c); }, false, 0, false, "Selected device channel is muted", 0},
        {"channel mute with main level", [&](const std::string& u) {
             // The level comes from element 0 and the mute sits on element 2, which is channel 1.
             // A mute on either the main or the channel element is enough to refuse, even when the
             // other carries the level.
             m.setControls(u, out, 0, dbControl(-6.0f));
             sim::ControlSpec mute;
             mute.hasMute = true;
             mute.muted = true;
             m.setControls(u, out, 2, mute); }, false, 1, false, "Selected device channel is muted", 0},
        {"listener refused", [&](const std::string& u) {
             // The level itself can be read here. It is refused because later changes to it could
             // not be noticed.
             m.setControls(u, out, 0, dbControl(-6.0f));
             m.failAddListener({0, u, hal::selVolumeScalar}, hal::statusUnspecified); }, false, 0, false,
         "Gain change notifications are unavailable", 0},
    };
    int n = 0;
    for (const auto& row : rows) {
        // A device per row keeps the controls set for one row from showing up in the next, where a
        // leftover main level would turn a single control into an ambiguous pair.
        const std::string name = "Gain Device " + std::to_string(++n);
        const std::string deviceUid = uid("gain-" + std::to_string(n));
        auto spec = device(name, "unused", 2, 2);
        spec.uid = deviceUid;
        m.addDevice(spec);
        row.configure(deviceUid);
        const auto e = MacDevicePair::observedGain(name, row.isInput, row.channel, deviceUid, t);
        if (row.kind1) {
            EXPECT_EQ(e.kind, 1) << row.what;
            ASSERT_TRUE(e.db.has_value()) << row.what;
            EXPECT_DOUBLE_EQ(*e.db, row.db) << row.what;
            // With suffix 9 the first row's source reads "CoreAudio exposed output volume dB;
            // uid=gain-1-9; master".
            EXPECT_EQ(e.source, "CoreAudio exposed " + std::string(row.isInput ? "input" : "output")
                                    + " volume dB; uid=" + deviceUid + row.source)
                << row.what;
            EXPECT_EQ(e.timestampUtc, t) << row.what;
        } else {
            EXPECT_EQ(e.kind, 0) << row.what;
            EXPECT_FALSE(e.db.has_value()) << row.what;
            EXPECT_EQ(e.source, row.source) << row.what;
            EXPECT_TRUE(e.timestampUtc.empty()) << row.what;
        }
        EXPECT_TRUE(e.continuityId.empty());
        EXPECT_FALSE(e.userAttested);
        m.clearFaults();
    }
}

// The first five calls each spoil one argument of a call that otherwise works: channel -1, an
// empty timestamp, an empty UID, an unlisted name, and the input side of an output-only device.
// The sixth is the unspoiled call, which shows that the setup itself yields a gain.
TEST_F(MacDevicePairTest, ObservedGainRefusesUnverifiedIdentity) {
    auto& m = sim::machine();
    m.addDevice(device("Headphone DAC", "dac", 0, 2));
    m.setControls(uid("dac"), hal::scopeOutput, 0, dbControl(-10.0f));
    const std::string unverified = "Gain device identity could not be verified";
    const juce::String t = "2026-01-02T03:04:05Z";
    EXPECT_EQ(MacDevicePair::observedGain("Headphone DAC", false, -1, uid("dac"), t).source, unverified);
    EXPECT_EQ(MacDevicePair::observedGain("Headphone DAC", false, 0, uid("dac"), "").source, unverified);
    EXPECT_EQ(MacDevicePair::observedGain("Headphone DAC", false, 0, "", t).source, unverified);
    EXPECT_EQ(MacDevicePair::observedGain("Unplugged DAC", false, 0, uid("dac"), t).source, unverified);
    EXPECT_EQ(MacDevicePair::observedGain("Headphone DAC", true, 0, uid("dac"), t).source, unverified);
    EXPECT_EQ(MacDevicePair::observedGain("Headphone DAC", false, 0, uid("dac"), t).kind, 1);

    // Another device that took the recorded one's name.
    auto other = device("Headphone DAC", "imposter", 0, 2);
    m.replaceDevice(uid("dac"), other);
    m.setControls(uid("imposter"), hal::scopeOutput, 0, dbControl(-10.0f));
    // The name resolves and the device has the same -10 dB control, so the UID is the one thing
    // that differs from the successful call: the caller still passes the one recorded for the old
    // device.
    const auto e = MacDevicePair::observedGain("Headphone DAC", false, 0, uid("dac"), t);
    EXPECT_EQ(e.kind, 0);
    EXPECT_EQ(e.source, unverified);
}

// Observing a gain sets up the listeners, and notifications then raise a revision kept per UID and
// direction. Comparing two readings of it tells whether a gain may have changed in between.
TEST_F(MacDevicePairTest, GainRevisionsCountNotificationsPerDeviceAndDirection) {
    auto& m = sim::machine();
    m.addDevice(device("Interface", "iface", 2, 2));
    m.addDevice(device("Headphone DAC", "dac", 0, 2));
    const auto iface = uid("iface");
    const auto dac = uid("dac");
    m.setControls(iface, hal::scopeInput, 1, dbControl(20.0f));
    m.setControls(iface, hal::scopeOutput, 0, dbControl(-4.0f));
    m.setControls(dac, hal::scopeOutput, 0, dbControl(-8.0f));
    const juce::String t = "2026-01-02T03:04:05Z";

    // A device nobody has observed yet reads as revision 0, not as an error.
    EXPECT_EQ(MacDevicePair::gainRevision(iface, true), 0u);
    ASSERT_EQ(MacDevicePair::observedGain("Interface", true, 0, iface, t).kind, 1);
    ASSERT_EQ(MacDevicePair::observedGain("Interface", true, 0, iface, t).kind, 1);  // no second listener
    ASSERT_EQ(MacDevicePair::observedGain("Interface", false, 0, iface, t).kind, 1);
    ASSERT_EQ(MacDevicePair::observedGain("Headphone DAC", false, 1, dac, t).kind, 1);
    EXPECT_EQ(MacDevicePair::gainRevision(iface, true), 0u);

    // Element 1 is input channel 0, which was observed twice above. A revision of 2 after this
    // single notification would mean that the second observation had added another listener.
    m.notifyOnly(iface, {hal::selVolumeDb, hal::scopeInput, 1});
    EXPECT_EQ(MacDevicePair::gainRevision(iface, true), 1u);
    EXPECT_EQ(MacDevicePair::gainRevision(iface, false), 0u);

    // One volume change notifies both the dB and the scalar property.
    const auto before = MacDevicePair::gainRevision(dac, false);
    m.setVolumeDb(dac, hal::scopeOutput, 0, -20.0f);
    EXPECT_GT(MacDevicePair::gainRevision(dac, false), before);
    EXPECT_EQ(MacDevicePair::gainRevision(iface, true), 1u);
    EXPECT_EQ(MacDevicePair::gainRevision(iface, false), 0u);
    EXPECT_EQ(MacDevicePair::gainRevision("never-observed-" + suffix, false), 0u);
}

TEST_F(MacDevicePairTest, DeviceListOfPartialIdsReadsOnlyWholeIds) {
    auto& m = sim::machine();
    const auto id = m.addDevice(device("Interface", "iface", 2, 2));
    // Six bytes announced: one whole id and two stray bytes that must not be copied.
    std::vector<std::uint8_t> bytes(6, 0xee);
    // The id fills the first four bytes and the last two keep the 0xee filler. Six bytes divided
    // by four give one whole id, so a reader that rounded up would take in an id made partly of
    // filler.
    std::memcpy(bytes.data(), &id, sizeof id);
    m.returnBytes(sim::Match{hal::systemObject, {}, hal::selDevices}, bytes);
    EXPECT_TRUE(MacDevicePair::isPhysical("Interface", true));
}
