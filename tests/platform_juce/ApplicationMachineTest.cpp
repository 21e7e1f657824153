// The application's machine on its real-time clock, seen through JUCE's
// device manager: audio flows without a test driving the clock, and an
// unplugged device stops the stream through the notification thread.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_events/juce_events.h>

#include "platform/MachineDeviceType.h"
#include "platform/sim/DefaultRig.h"
#include "tests/support/Deadlines.h"

namespace sim = velmora::sim;

namespace {

// The members are atomic because the machine's clock delivers blocks while the test polls them
// from its message loop.
struct Listener : juce::AudioIODeviceCallback
{
    std::atomic<int> blocks{0}, stopped{0};
    std::atomic<float> inputPeak{0.0f};
    void audioDeviceIOCallbackWithContext(const float* const* ins, int numIns, float* const* outs, int numOuts, int frames,
                                          const juce::AudioIODeviceCallbackContext&) override
    {
        // Loading once and storing once per block is enough for a running maximum, since only this
        // callback writes the peak.
        float peak = inputPeak;
        for (int c = 0; c < numIns; ++c)
            for (int k = 0; k < frames; ++k)
                peak = std::max(peak, std::fabs(ins[c][k]));
        inputPeak = peak;
        for (int c = 0; c < numOuts; ++c)
            std::fill_n(outs[c], frames, 0.0f);
        // Counted last, so a test that has seen six blocks also reads a peak that covers those
        // six.
        ++blocks;
    }
    void audioDeviceAboutToStart(juce::AudioIODevice*) override {}
    void audioDeviceStopped() override { ++stopped; }
};

// Runs the message loop until `done`, within the deadline for `idle`.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds idle)
{
    // Messages are dispatched for 10 ms per turn; a plain sleep would keep the unplug notice from
    // reaching the device manager.
    return velmora::test::waitUntil(done, idle, [] { juce::MessageManager::getInstance()->runDispatchLoopUntil(10); });
}

} // namespace

TEST(ApplicationMachine, RunsTheDefaultRigInRealTime)
{
    juce::ScopedJuceInitialiser_GUI juce;
    sim::startApplicationMachine();
    {
        // This inner block destroys the manager before the machine is reset and before JUCE shuts
        // down at the end of the test.
        juce::AudioDeviceManager manager;
        velmora::platform::installMachineDeviceType(manager);
        ASSERT_EQ(manager.initialise(2, 2, nullptr, false), "");
        auto* type = manager.getAvailableDeviceTypes()[0];
        EXPECT_EQ(type->getDeviceNames(false),
                  juce::StringArray({"Sim Mic Interface", "Sim Headphone DAC", "Sim Built-in Output", "BlackHole 2ch"}));
        // Default devices: the built-in microphone and the system output (BlackHole).
        EXPECT_EQ(type->getDeviceNames(true)[type->getDefaultDeviceIndex(true)], "Sim Built-in Microphone");
        EXPECT_EQ(type->getDeviceNames(false)[type->getDefaultDeviceIndex(false)], "BlackHole 2ch");

        juce::AudioDeviceManager::AudioDeviceSetup setup;
        setup.inputDeviceName = sim::defaultInterfaceName;
        setup.outputDeviceName = sim::defaultDacName;
        setup.sampleRate = 48000;
        // With the default flags left on, the manager would ignore the two channel masks set
        // below.
        setup.useDefaultInputChannels = setup.useDefaultOutputChannels = false;
        setup.inputChannels.setRange(0, 2, true);
        setup.outputChannels.setRange(0, 2, true);
        ASSERT_EQ(manager.setAudioDeviceSetup(setup, true), "");
        Listener listener;
        manager.addAudioCallback(&listener);
        EXPECT_TRUE(pumpUntil([&] { return listener.blocks > 5; }, std::chrono::seconds(3)));
        EXPECT_GT(listener.inputPeak.load(), 0.0f); // the microphones' own noise

        sim::machine().unplug(sim::defaultDacUid);
        // Checked before the callback is removed, because removeAudioCallback itself calls
        // audioDeviceStopped while a device is open and would raise the count too.
        EXPECT_TRUE(pumpUntil([&] { return listener.stopped > 0; }, std::chrono::seconds(3)));
        // The manager keeps a bare pointer and outlives the listener, which is declared after it,
        // so the listener must be taken out here.
        manager.removeAudioCallback(&listener);
        manager.closeAudioDevice();
    }
    sim::machine().reset();
}
