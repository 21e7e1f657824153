/*
 * Drives JUCE's device manager against a simulated machine and checks the names, rates, buffer
 * sizes, audio blocks and notices that come out at the JUCE end. A test adds its devices to the
 * shared sim::machine(), opens them through the manager, registers a Callback and moves time with
 * advanceFrames, which has delivered its blocks by the time it returns. Stops and restarts caused
 * by the machine arrive through the message loop instead, so those tests pump it until a counter
 * moves. The machine is one object for all tests, hence the reset before and after each.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_events/juce_events.h>

#include "platform/Hal.h"
#include "platform/MachineDeviceType.h"
#include "platform/Value.h"
#include "platform/sim/Machine.h"
#include "tests/support/Deadlines.h"

namespace hal = velmora::platform::hal;
namespace value = velmora::platform::value;
namespace sim = velmora::sim;

namespace {

// Counts what the device manager hands its callbacks; plays an impulse on
// output 0 and records input 0.
struct Callback : juce::AudioIODeviceCallback
{
    std::atomic<int> aboutToStart{0}, stopped{0}, blocks{0}, errors{0};
    // The -1 tells "no block arrived yet" from a block that really had zero channels.
    int lastIns = -1, lastOuts = -1, lastFrames = 0;
    double rate = 0;
    // Position in the stream since this object was made. It runs on over restarts, so impulseAt
    // counts from the first block ever received.
    std::int64_t frame = 0;
    // The position starts at 0 and only grows, so -1 is never met and the output stays silent
    // unless a test sets a frame.
    std::int64_t impulseAt = -1;
    std::vector<float> recorded;
    juce::String lastError;
    // Once a null input pointer has been seen this stays false, whatever later blocks bring.
    bool allInsNonNull = true;

    void audioDeviceIOCallbackWithContext(const float* const* ins, int numIns, float* const* outs, int numOuts,
                                          int frames, const juce::AudioIODeviceCallbackContext&) override
    {
        ++blocks;
        lastIns = numIns;
        lastOuts = numOuts;
        lastFrames = frames;
        for (int i = 0; i < numIns; ++i)
            allInsNonNull = allInsNonNull && ins[i] != nullptr;
        for (int k = 0; k < frames; ++k)
        {
            // With impulseAt 2000 and blocks of 512, the fourth block starts at frame 1536 and the
            // impulse lands at k = 464. Other frames are written as zero, so output 0 holds
            // nothing but the impulse.
            if (numOuts > 0 && outs[0] != nullptr)
                outs[0][k] = (frame + k == impulseAt) ? 0.5f : 0.0f;
            if (numIns > 0 && ins[0] != nullptr)
                recorded.push_back(ins[0][k]);
        }
        frame += frames;
    }
    void audioDeviceAboutToStart(juce::AudioIODevice* device) override
    {
        ++aboutToStart;
        rate = device->getCurrentSampleRate();
    }
    void audioDeviceStopped() override { ++stopped; }
    void audioDeviceError(const juce::String& message) override
    {
        ++errors;
        lastError = message;
    }
};

class MachineDevices : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sim::machine().reset();
        manager = std::make_unique<juce::AudioDeviceManager>();
        // Installed before the manager is first asked for its types; a manager with an empty list
        // would create the platform's own, and type() relies on the simulated one being entry 0.
        velmora::platform::installMachineDeviceType(*manager);
    }
    void TearDown() override
    {
        if (manager != nullptr)
            manager->closeAudioDevice();
        manager.reset();
        // Lets messages that were posted while the device closed run out before the machine they
        // concern is reset.
        pump(10);
        sim::machine().reset();
    }
    static void pump(int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil(ms); }
    // Runs the message loop until `done`, within the deadline for ten seconds
    // (a restart is posted, then reopened by a 100 ms timer).
    static bool pumpUntil(const std::function<bool()>& done)
    {
        return velmora::test::waitUntil(done, std::chrono::seconds(10), [] { pump(10); });
    }
    juce::AudioIODeviceType& type() { return *manager->getAvailableDeviceTypes()[0]; }
    // Asks for the first `ins` and `outs` channels at 48 kHz and returns the manager's error text,
    // empty on success. No buffer size is set, so the manager takes the device's default.
    juce::String openSetup(const juce::String& in, const juce::String& out, int ins = 2, int outs = 2)
    {
        juce::AudioDeviceManager::AudioDeviceSetup setup;
        setup.inputDeviceName = in;
        setup.outputDeviceName = out;
        setup.sampleRate = 48000.0;
        setup.useDefaultInputChannels = false;
        setup.useDefaultOutputChannels = false;
        setup.inputChannels.setRange(0, ins, true);
        setup.outputChannels.setRange(0, outs, true);
        return manager->setAudioDeviceSetup(setup, true);
    }

    // Declared before the manager, so it is destroyed after it and JUCE is still running while the
    // manager goes away.
    juce::ScopedJuceInitialiser_GUI juce_;
    std::unique_ptr<juce::AudioDeviceManager> manager;
};

// The device lookup the acquisition side builds on the layer: names per
// direction when that direction has channels, unnamed devices nowhere,
// duplicates numbered in list order.
struct Listing
{
    juce::StringArray inputs, outputs;
};

// Builds the name lists straight from the property layer, without the JUCE device type, so that a
// test can compare two independent readings of one machine. If the device list cannot be read,
// both lists stay empty.
Listing listLikeTheDeviceIndex()
{
    Listing l;
    std::uint32_t size = 0;
    const hal::PropertyAddress devices{hal::selDevices, hal::scopeGlobal, 0};
    if (hal::getPropertySize(hal::systemObject, devices, 0, nullptr, &size) != hal::statusOk)
        return l;
    // The size is in bytes and an id takes four, so 12 bytes make room for three devices.
    std::vector<hal::ObjectId> ids(size / 4);
    hal::getProperty(hal::systemObject, devices, 0, nullptr, &size, ids.data());
    for (auto id : ids)
    {
        const value::Object* s = nullptr;
        std::uint32_t n = sizeof s;
        // Both conditions are needed: a name read can fail, or it can succeed and still hand back
        // null.
        const bool named = hal::getProperty(id, {hal::selName, hal::scopeGlobal, 0}, 0, nullptr, &n, &s) == hal::statusOk
                        && s != nullptr;
        value::Holder h(s);
        char buffer[4096] = {};
        value::copyUtf8(s, buffer, sizeof buffer);
        for (bool input : {false, true})
        {
            const hal::PropertyAddress slay{hal::selStreamConfiguration, input ? hal::scopeInput : hal::scopeOutput, 0};
            std::uint32_t bytes = 0;
            int channels = 0;
            // The buffer count at the head of the list takes four bytes, so anything shorter
            // cannot even be asked how many buffers it has.
            if (hal::getPropertySize(id, slay, 0, nullptr, &bytes) == hal::statusOk && bytes >= 4)
            {
                std::vector<std::uint8_t> data(bytes);
                if (hal::getProperty(id, slay, 0, nullptr, &bytes, data.data()) == hal::statusOk)
                {
                    auto* list = reinterpret_cast<const hal::BufferList*>(data.data());
                    // The count comes from the data itself, so it is held against the bytes
                    // delivered before the loop walks the buffers; a larger count would read past
                    // the end of the vector.
                    if (hal::bufferListBytes(list->count) <= bytes)
                        for (std::uint32_t b = 0; b < list->count; ++b)
                            channels += int(list->buffers[b].channels);
                }
            }
            // Decided per direction: a device with 0 inputs and 2 outputs enters the output list
            // only, and one with no channels enters neither.
            if (named && channels > 0)
                (input ? l.inputs : l.outputs).add(juce::String::fromUTF8(buffer));
        }
    }
    // Numbering waits until a direction's list is complete, and the first of the duplicates gets a
    // number too. The two directions count separately, so "Twin (2)" can be one device among the
    // inputs and another among the outputs.
    l.inputs.appendNumbersToDuplicates(false, true);
    l.outputs.appendNumbersToDuplicates(false, true);
    return l;
}

} // namespace

TEST_F(MachineDevices, NamesAgreeWithTheDeviceIndexOnAnAwkwardMachine)
{
    // The order of the calls below sets the expected order and numbers. TWIN_A has both directions
    // and is "Twin (1)" in both lists; TWIN_B has only outputs and becomes output "Twin (2)";
    // TWIN_C has only inputs and becomes input "Twin (2)".
    auto& m = sim::machine();
    m.addUsbInterface("Twin", "TWIN_A", 2, 2);
    m.addBuiltInMicrophone();
    auto nameless = sim::usbInterfaceSpec("Hidden", "NAMELESS_UID", 2, 2);
    nameless.nameIsNull = true;
    m.addDevice(nameless);
    m.addVirtualDevice("Nothing", "NOTHING_UID", 0, 0);
    m.addUsbInterface("Twin", "TWIN_B", 0, 2);
    m.addBlackHole2ch();
    m.addUsbInterface("Twin", "TWIN_C", 4, 0);
    m.addUsbInterface("Unreadable", "UNREADABLE_UID", 2, 2);
    // This device has channels both ways but its name read fails, so it must drop out of both
    // lists just as the one with a null name does.
    m.failGet({0, "UNREADABLE_UID", hal::selName}, -1);

    // The type answers from its last scan, so the scan has to follow the last change to the
    // machine.
    type().scanForDevices();
    const auto index = listLikeTheDeviceIndex();
    EXPECT_EQ(type().getDeviceNames(true), index.inputs);
    EXPECT_EQ(type().getDeviceNames(false), index.outputs);
    EXPECT_EQ(type().getDeviceNames(false),
              juce::StringArray({"Twin (1)", "Twin (2)", "BlackHole 2ch"}));
    EXPECT_EQ(type().getDeviceNames(true),
              juce::StringArray({"Twin (1)", "Sim Built-in Microphone", "BlackHole 2ch", "Twin (2)"}));
    EXPECT_EQ(manager->getAvailableDeviceTypes().size(), 1);
    EXPECT_FALSE(type().getDeviceNames(false).contains("Twin"));
}

TEST_F(MachineDevices, OpensAt48kHzAndDeliversTheActiveChannels)
{
    auto& m = sim::machine();
    auto spec = sim::usbInterfaceSpec("Sim Mic Interface", "MIC_UID", 4, 2);
    // Channel numbers start at 1 here: the name set for 1 shows up first in the list below, and
    // channels without a name are called "Input 2" and so on.
    spec.channelNames[{hal::scopeInput, 1}] = "Mic L";
    m.addDevice(spec);
    // Two of the four inputs are switched on. The device still names all four, while the blocks
    // carry only the active two.
    ASSERT_EQ(openSetup("Sim Mic Interface", "Sim Mic Interface", 2, 2), "");
    auto* device = manager->getCurrentAudioDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->getCurrentSampleRate(), 48000.0);
    EXPECT_EQ(device->getInputChannelNames(), juce::StringArray({"Mic L", "Input 2", "Input 3", "Input 4"}));
    EXPECT_EQ(device->getAvailableSampleRates(), juce::Array<double>({44100.0, 48000.0, 96000.0}));
    EXPECT_EQ(device->getAvailableBufferSizes()[0], 16);
    EXPECT_EQ(device->getAvailableBufferSizes().getLast(), 2048);
    EXPECT_EQ(device->getCurrentBufferSizeSamples(), 512);

    Callback cb;
    manager->addAudioCallback(&cb);
    // 2048 frames at the 512-frame buffer make exactly four blocks.
    m.advanceFrames(512 * 4);
    EXPECT_EQ(cb.blocks, 4);
    EXPECT_EQ(cb.lastIns, 2);
    EXPECT_EQ(cb.lastOuts, 2);
    EXPECT_EQ(cb.lastFrames, 512);
    manager->removeAudioCallback(&cb);
    manager->closeAudioDevice();
    // Time moves on by another four blocks' worth after the close, and the count must stay at 4.
    m.advanceFrames(512 * 4);
    EXPECT_EQ(cb.blocks, 4);
}

TEST_F(MachineDevices, RatesAndBufferSizesAreOfferedAsThePlatformTypeOffersThem)
{
    // A device with one continuous rate range and a current buffer size that is
    // no multiple of 32: every doubling of 8000, 11025 and 12000 Hz inside the
    // range is offered, and the current size comes last.
    auto& m = sim::machine();
    auto spec = sim::usbInterfaceSpec("Wide Interface", "WIDE_UID", 2, 2);
    spec.rateRanges = {{8000, 192000}};
    spec.bufferFrames = 100;
    spec.bufferFrameRange = {15, 4096};
    m.addDevice(spec);
    type().scanForDevices();
    // createDevice takes the output name first, then the input name, and the caller owns the
    // result. The device is never opened here; what it offers is known beforehand.
    std::unique_ptr<juce::AudioIODevice> device(type().createDevice("Wide Interface", "Wide Interface"));
    ASSERT_NE(device, nullptr);
    // 8000 gives 16000, 32000, 64000 and 128000; 11025 gives 22050, 44100, 88200 and 176400; 12000
    // gives 24000, 48000, 96000 and 192000. The next doublings lie above 192000. The three rows
    // are merged in rising order.
    EXPECT_EQ(device->getAvailableSampleRates(),
              juce::Array<double>({8000.0, 11025.0, 12000.0, 16000.0, 22050.0, 24000.0, 32000.0, 44100.0, 48000.0,
                                   64000.0, 88200.0, 96000.0, 128000.0, 176400.0, 192000.0}));
    // The device accepts 15 to 4096 frames, yet the offer runs from 16 through the multiples of 32
    // and ends at 2048.
    juce::Array<int> sizes{16};
    for (int i = 32; i <= 2048; i += 32)
        sizes.add(i);
    sizes.add(100);
    EXPECT_EQ(device->getAvailableBufferSizes(), sizes);
    // The default stays 512 although the device currently runs at 100 frames.
    EXPECT_EQ(device->getDefaultBufferSize(), 512);
}

TEST_F(MachineDevices, ACombinedDeviceOffersWhatBothDevicesOfferAndTheLargerDefaultBuffer)
{
    auto& m = sim::machine();
    auto mic = sim::usbInterfaceSpec("Slow Mic", "SLOW_MIC_UID", 2, 0);
    mic.rateRanges = {{44100, 44100}, {48000, 48000}};
    // The lower bound of 1024 rules out the usual 512, so the pair can only run at a size the
    // microphone accepts.
    mic.bufferFrameRange = {1024, 4096};
    mic.bufferFrames = 1024;
    m.addDevice(mic);
    m.addHeadphoneDac("Sim Headphone DAC", "DAC_UID");
    type().scanForDevices();
    std::unique_ptr<juce::AudioIODevice> device(type().createDevice("Sim Headphone DAC", "Slow Mic"));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->getAvailableSampleRates(), juce::Array<double>({44100.0, 48000.0}));
    // What is left is 1024 to 2048 in steps of 32, 33 sizes. The microphone's current size is
    // already among them and is not added a second time.
    juce::Array<int> sizes;
    for (int i = 1024; i <= 2048; i += 32)
        sizes.add(i);
    EXPECT_EQ(device->getAvailableBufferSizes(), sizes);
    EXPECT_EQ(device->getDefaultBufferSize(), 1024);
    // Releases the closed device before the manager creates its own on the same hardware.
    device.reset();

    // The manager opens it at that default; 512 frames would be refused by the microphone.
    ASSERT_EQ(openSetup("Slow Mic", "Sim Headphone DAC"), "");
    EXPECT_EQ(manager->getCurrentAudioDevice()->getCurrentBufferSizeSamples(), 1024);
}

TEST_F(MachineDevices, TheSessionAggregateIsListedAfterARescanAndCarriesAudioThroughTheRig)
{
    auto& m = sim::machine();
    m.addUsbInterface("Sim Mic Interface", "MIC_UID", 2, 2);
    m.addHeadphoneDac("Sim Headphone DAC", "DAC_UID");
    // The rig feeds what the DAC plays back into the interface's input 1200 frames later, which is
    // what makes the impulse measurable.
    sim::RigConfig rig;
    rig.outputUid = "DAC_UID";
    rig.inputUid = "MIC_UID";
    rig.latencyFrames = 1200;
    m.setRig(rig);

    auto* d = value::makeDictionary();
    value::Holder desc(d);
    value::Holder name(value::makeString("Velmora session 00112233445566778899aabbccddeeff"));
    value::Holder mic(value::makeString("MIC_UID")), dac(value::makeString("DAC_UID")), one(value::makeInt(1));
    auto* s1 = value::makeDictionary();
    auto* s2 = value::makeDictionary();
    value::Holder h1(s1), h2(s2);
    value::dictionarySet(s1, "uid", mic.get());
    value::dictionarySet(s1, "drift", one.get());
    value::dictionarySet(s2, "uid", dac.get());
    // The order of the subdevices fixes the channel order of the aggregate: the interface's two
    // outputs come first as 0 and 1, the DAC's follow as 2 and 3. Swapping them would break the
    // output range chosen further down.
    const value::Object* subs[] = {s1, s2};
    value::Holder array(value::makeArray(subs, 2));
    value::dictionarySet(d, "name", name.get());
    value::dictionarySet(d, "uid", name.get());
    value::dictionarySet(d, "subdevices", array.get());
    value::dictionarySet(d, "master", dac.get());
    value::dictionarySet(d, "private", one.get());
    hal::ObjectId agg = 0;
    ASSERT_EQ(hal::createAggregateDevice(desc.get(), &agg), hal::statusOk);

    const juce::String aggregate = "Velmora session 00112233445566778899aabbccddeeff";
    // The aggregate was created behind the manager's back, so the types must scan again before its
    // name can be opened.
    for (auto* t : manager->getAvailableDeviceTypes())
        t->scanForDevices();
    // Inputs 0-1 are the interface's; the DAC's outputs follow the interface's two.
    juce::AudioDeviceManager::AudioDeviceSetup setup;
    setup.inputDeviceName = setup.outputDeviceName = aggregate;
    setup.sampleRate = 48000;
    setup.useDefaultInputChannels = setup.useDefaultOutputChannels = false;
    setup.inputChannels.setRange(0, 2, true);
    setup.outputChannels.setRange(2, 2, true);
    ASSERT_EQ(manager->setAudioDeviceSetup(setup, true), "");
    ASSERT_EQ(manager->getCurrentAudioDevice()->getName(), aggregate);

    Callback cb;
    // The callback sees only active channels, so its output 0 is the aggregate's output 2, the
    // DAC's first.
    cb.impulseAt = 2000;
    manager->addAudioCallback(&cb);
    m.advanceFrames(512 * 12);
    manager->removeAudioCallback(&cb);
    ASSERT_GT(cb.recorded.size(), 3300u);
    std::size_t first = 0;
    // The bound check ends the search at the size of the recording if nothing but silence came
    // back, and the comparison below then fails.
    while (first < cb.recorded.size() && cb.recorded[first] == 0.0f)
        ++first;
    // Played at frame 2000 plus 1200 frames of rig latency gives 3200. An exact match means the
    // layers in between add no delay of their own.
    EXPECT_EQ(first, 3200u);
    // The manager lets go of the aggregate before the aggregate is destroyed.
    manager->closeAudioDevice();
    hal::destroyAggregateDevice(agg);
}

TEST_F(MachineDevices, AnUnpluggedDeviceStopsAndTheManagerLetsItGo)
{
    auto& m = sim::machine();
    m.addUsbInterface("Sim Mic Interface", "MIC_UID", 2, 2);
    m.addBuiltInOutput();
    ASSERT_EQ(openSetup("Sim Mic Interface", "Sim Mic Interface"), "");
    Callback cb;
    manager->addAudioCallback(&cb);
    // Proves that the stream was running, so the stop seen later can only be put down to what
    // follows.
    m.advanceFrames(1024);
    const int before = cb.blocks;
    EXPECT_GT(before, 0);
    m.unplug("MIC_UID");
    // At least one stop rather than exactly one, since the manager may go on to another device
    // after the unplug.
    EXPECT_TRUE(pumpUntil([&] { return cb.stopped >= 1; }));
    // The manager closed the vanished device (and fell back to the default output).
    auto* current = manager->getCurrentAudioDevice();
    EXPECT_TRUE(current == nullptr || current->getName() != "Sim Mic Interface");
    manager->removeAudioCallback(&cb);
}

TEST_F(MachineDevices, ADeviceThatIsListedButNotAliveCannotBeOpened)
{
    auto& m = sim::machine();
    m.addUsbInterface("Sim Mic Interface", "MIC_UID", 2, 2);
    m.setAlive("MIC_UID", false);
    type().scanForDevices();
    ASSERT_TRUE(type().getDeviceNames(false).contains("Sim Mic Interface"));
    // A dead device keeps its place in the list but offers no rate, so the manager gets this error
    // text instead of an open device.
    EXPECT_EQ(openSetup("Sim Mic Interface", "Sim Mic Interface"), "Device has no available sample-rates");
    // A refused open must leave no audio procedure registered on the machine.
    EXPECT_TRUE(m.ioProcs().empty());

    m.setAlive("MIC_UID", true);
    // The same request succeeds once the device is alive, with no rescan asked for: the earlier
    // refusal leaves nothing behind.
    EXPECT_EQ(openSetup("Sim Mic Interface", "Sim Mic Interface"), "");
}

TEST_F(MachineDevices, AnExternalRateChangeRestartsTheDeviceAtTheNewRate)
{
    auto& m = sim::machine();
    m.addUsbInterface("Sim Mic Interface", "MIC_UID", 2, 2);
    ASSERT_EQ(openSetup("Sim Mic Interface", "Sim Mic Interface"), "");
    Callback cb;
    manager->addAudioCallback(&cb);
    // Adding a callback while a device is open calls audioDeviceAboutToStart at once, so that
    // count is already 1 here and the restart brings it to 2.
    EXPECT_EQ(cb.rate, 48000.0);
    m.setNominalRate("MIC_UID", 96000.0);
    ASSERT_TRUE(pumpUntil([&] { return cb.aboutToStart >= 2; }));
    // Exactly one stop and one further start: a single rate change must not cause a chain of
    // restarts.
    EXPECT_EQ(cb.stopped, 1);
    EXPECT_EQ(cb.aboutToStart, 2);
    EXPECT_EQ(cb.rate, 96000.0);
    // The clock is told the new rate as well, so time passes at the speed the device now runs at.
    m.advanceFrames(1024, 96000.0);
    EXPECT_GT(cb.blocks, 0);
    manager->removeAudioCallback(&cb);
}

TEST_F(MachineDevices, ARateChangeOnTheInputOfACombinedDeviceRestartsBothAtThatRate)
{
    auto& m = sim::machine();
    m.addUsbInterface("Sim Mic Interface", "MIC_UID", 2, 0);
    m.addHeadphoneDac("Sim Headphone DAC", "DAC_UID");
    ASSERT_EQ(openSetup("Sim Mic Interface", "Sim Headphone DAC"), "");
    Callback cb;
    manager->addAudioCallback(&cb);
    EXPECT_EQ(cb.rate, 48000.0);
    m.setNominalRate("MIC_UID", 44100.0);
    ASSERT_TRUE(pumpUntil([&] { return cb.aboutToStart >= 2; }));
    EXPECT_EQ(cb.stopped, 1);
    EXPECT_EQ(cb.aboutToStart, 2);
    EXPECT_EQ(cb.rate, 44100.0);
    // The callback reports one rate for the pair, so the DAC's own clock is read from the property
    // layer to show that it followed the microphone.
    double dacRate = 0;
    std::uint32_t size = sizeof dacRate;
    ASSERT_EQ(hal::getProperty(m.deviceId("DAC_UID"), {hal::selNominalRate, hal::scopeGlobal, 0}, 0, nullptr, &size,
                               &dacRate),
              hal::statusOk);
    EXPECT_EQ(dacRate, 44100.0);
    m.advanceFrames(2048, 44100.0);
    EXPECT_GT(cb.blocks, 0);
    manager->removeAudioCallback(&cb);
}

TEST_F(MachineDevices, InjectedFaultsReachTheManagerAndItsCallbacks)
{
    auto& m = sim::machine();
    m.addUsbInterface("Sim Mic Interface", "MIC_UID", 2, 2);
    sim::JuceDeviceFaults faults;
    faults.openError = "Can't open the device";
    m.setJuceDeviceFaults("Sim Mic Interface", faults);
    EXPECT_EQ(openSetup("Sim Mic Interface", "Sim Mic Interface"), "Can't open the device");

    // Clears openError first; otherwise the next open would be refused again.
    faults = {};
    faults.deliverInputs = 1;
    faults.errorText = "CoreAudio error: 1";
    // With 512-frame blocks, frame 600 falls in the second block and 1500 in the third. Frame 2048
    // is the end of the fourth, so the device dies after four blocks although 3072 frames are
    // played in total.
    faults.errorAtFrames = {600, 1500};
    faults.stopAsDeadAtFrame = 2048;
    m.setJuceDeviceFaults("Sim Mic Interface", faults);
    ASSERT_EQ(openSetup("Sim Mic Interface", "Sim Mic Interface"), "");
    Callback cb;
    manager->addAudioCallback(&cb);
    m.advanceFrames(1024);
    // The setup asked for two inputs, but the fault makes the device deliver one.
    EXPECT_EQ(cb.lastIns, 1);
    EXPECT_EQ(cb.errors, 1);
    EXPECT_EQ(cb.lastError, "CoreAudio error: 1");
    m.advanceFrames(2048);
    EXPECT_TRUE(pumpUntil([&] { return cb.stopped >= 1 && cb.errors >= 2; }));
    EXPECT_EQ(cb.errors, 2);
    EXPECT_EQ(cb.blocks, 4);
    // Read before removeAudioCallback, which may report a stop of its own.
    EXPECT_EQ(cb.stopped, 1);
    manager->removeAudioCallback(&cb);
}

TEST_F(MachineDevices, DifferentInputAndOutputDevicesMakeOneDeviceNamedAfterTheOutput)
{
    auto& m = sim::machine();
    m.addUsbInterface("Sim Mic Interface", "MIC_UID", 2, 0);
    m.addHeadphoneDac("Sim Headphone DAC", "DAC_UID");
    ASSERT_EQ(openSetup("Sim Mic Interface", "Sim Headphone DAC"), "");
    auto* device = manager->getCurrentAudioDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->getName(), "Sim Headphone DAC");
    // The device bears the output's name, yet asked for as an input it is found by its microphone,
    // the first entry of the input list.
    EXPECT_EQ(type().getIndexOfDevice(device, true), 0);
    Callback cb;
    manager->addAudioCallback(&cb);
    m.advanceFrames(512 * 3);
    EXPECT_EQ(cb.lastIns, 2);
    EXPECT_EQ(cb.lastOuts, 2);
    EXPECT_TRUE(cb.allInsNonNull);
    manager->removeAudioCallback(&cb);
}

namespace {

// Reads the rate from the property layer, not from JUCE. A failed read gives -1, which matches no
// real rate, so a comparison with an expected rate fails.
double nominalRate(const char* uid)
{
    double rate = 0;
    std::uint32_t size = sizeof rate;
    if (hal::getProperty(sim::machine().deviceId(uid), {hal::selNominalRate, hal::scopeGlobal, 0}, 0, nullptr, &size,
                         &rate)
        != hal::statusOk)
        return -1;
    return rate;
}

} // namespace

// The platform's own type reads a device's nominal rate when it learns of the
// device, so a manager asked for no rate opens the defaults at the rate they
// run at and changes no device's clock. (Asked for none, the manager would
// otherwise pick the lowest rate from 44.1 kHz up and set it on every device.)
// A combined device runs at its input's rate, as the platform's does.
TEST_F(MachineDevices, DefaultsOpenedWithoutARateKeepTheRateTheyRunAt)
{
    struct Case
    {
        double loopbackRate;
        double microphoneRate;
        int inputs;
    };
    // In the third case the one input makes the pair run at the microphone's 44100 Hz, and the
    // loopback device is moved from 48000 to match. The fourth has the same rates but no inputs,
    // so the loopback device keeps its 48000.
    for (const auto& c : {Case{48000.0, 48000.0, 1}, Case{96000.0, 96000.0, 1}, Case{48000.0, 44100.0, 1},
                          Case{48000.0, 44100.0, 0}, Case{96000.0, 48000.0, 0}})
    {
        SCOPED_TRACE(testing::Message() << c.loopbackRate << " Hz loopback, " << c.microphoneRate << " Hz microphone, "
                                        << c.inputs << " inputs");
        const double opened = c.inputs > 0 ? c.microphoneRate : c.loopbackRate;
        auto& m = sim::machine();
        // The old manager goes before the machine is emptied, and a new one starts each case
        // without the setup of the case before.
        manager.reset();
        m.reset();
        manager = std::make_unique<juce::AudioDeviceManager>();
        velmora::platform::installMachineDeviceType(*manager);
        auto microphone = sim::builtInMicrophoneSpec();
        microphone.sampleRate = c.microphoneRate;
        m.addDevice(microphone);
        m.addBlackHole2ch(c.loopbackRate);
        m.setDefaultOutput(sim::blackHoleUid);
        m.setDefaultInput("SimBuiltInMicrophone_UID");
        type().scanForDevices();

        // An empty input name makes an output-only device. It is never opened, so its rate must
        // have been read when the device was created or listed.
        std::unique_ptr<juce::AudioIODevice> closed(type().createDevice("BlackHole 2ch", ""));
        ASSERT_NE(closed, nullptr);
        EXPECT_EQ(closed->getCurrentSampleRate(), c.loopbackRate) << "a closed device tells its current rate";
        closed.reset();

        // No saved state and no rate are given, so the manager picks the default devices and has
        // only the rate they report to go by.
        ASSERT_EQ(manager->initialise(c.inputs, 2, nullptr, true), "");
        ASSERT_NE(manager->getCurrentAudioDevice(), nullptr);
        EXPECT_EQ(manager->getCurrentAudioDevice()->getCurrentSampleRate(), opened);
        EXPECT_EQ(nominalRate(sim::blackHoleUid), opened);
        // The microphone's clock is left alone in all five cases, even when the loopback device
        // has to change.
        EXPECT_EQ(nominalRate("SimBuiltInMicrophone_UID"), c.microphoneRate);
        manager->closeAudioDevice();
    }
}
