// Setup test tones and the in-app audition through the EQ, observed at the
// device's outputs.
#include "tests/audio/RigHelpers.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <thread>

#include "audio/InternalFileAudition.h"
#include "core/dsp/EqGainCompensation.h"
#include "core/dsp/StereoPeakGuard.h"

namespace velmora::audio::testing {
namespace {

using core::ChannelSide;

// One interface with two inputs and four outputs serves as both microphone and headphone device,
// so positions in the mapping are its own channel numbers. Outputs 0 and 1 are mapped; 2 and 3 are
// there to show what must stay silent or be refused.
class OutputDeviceTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        auto& m = sim::machine();
        m.addDevice(sim::usbInterfaceSpec("Sim Interface", uid("iface"), 2, 4));
        auto& e = makeEngine();
        ASSERT_EQ(e.selectDevices("Sim Interface", "Sim Interface"), juce::String());
        caps = e.capabilities();
        mapping = mappingFor(caps, 0, 1, 0, 1);
        // createTempFile only picks an unused path, so the directory still has to be created
        // before files are written into it.
        folder = juce::File::createTempFile("velmora-audition");
        folder.createDirectory();
    }
    void TearDown() override {
        folder.deleteRecursively();
        EngineTest::TearDown();
    }

    // A stereo (or mono) 1 kHz sine file at 48 kHz.
    juce::File writeWav(const juce::String& name, int channels, int frames, float amplitude) {
        const auto file = folder.getChildFile(name);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::OutputStream> stream(file.createOutputStream().release());
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(stream.get(), 48000.0, static_cast<unsigned>(channels), 24, {}, 0));
        EXPECT_NE(writer, nullptr);
        // The writer now owns the stream and will delete it, so the unique_ptr has to let go;
        // otherwise the stream would be deleted twice.
        stream.release();
        juce::AudioBuffer<float> buffer(channels, frames);
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c)
                buffer.setSample(c, i, amplitude * static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi
                                                                               * 1000.0 * i / 48000.0)));
        // The WAV header gets its final length when the writer is destroyed, which happens on
        // return, so callers can open a finished file.
        writer->writeFromAudioSampleBuffer(buffer, 0, frames);
        return file;
    }

    // One peaking filter per ear, centred on the 1 kHz of the test files. The sine therefore
    // changes by just the filter's gain: a leftDb of -6 lowers it by 6 dB on the left.
    static core::RenderRecord render(double leftDb, double rightDb) {
        core::RenderRecord r;
        r.render_id = "render-under-test";
        // At -20 dB, a preamp applied by mistake would miss the 0.05 dB tolerance of the level
        // checks by far.
        r.common_preamp_db = -20.0;  // must not be used
        r.materialized.left.filters = {core::PeqFilter{core::FilterType::Peaking, 1000.0, leftDb, 1.0}};
        r.materialized.right.filters = {core::PeqFilter{core::FilterType::Peaking, 1000.0, rightDb, 1.0}};
        return r;
    }

    // Pairs a position with its current name, since the audition compares both. The position must
    // be below the number of outputs, as the lookup is unchecked.
    core::AudioChannelMapping out(int i) const { return {i, caps.outputChannelNames[static_cast<std::size_t>(i)]}; }

    static float peakBetween(const std::vector<float>& v, std::size_t from, std::size_t to) {
        float peak = 0.0f;
        // The end is cut to the length of the recording, and a range that starts beyond it gives a
        // peak of 0.
        for (std::size_t i = from; i < std::min(to, v.size()); ++i) peak = std::max(peak, std::abs(v[i]));
        return peak;
    }

    // First and last index above the threshold, both inclusive, so the length is last - first + 1.
    // Complete silence gives {0, 0}, which callers have to rule out themselves.
    static std::pair<std::size_t, std::size_t> soundingSpan(const std::vector<float>& v) {
        std::size_t first = 0, last = 0;
        bool any = false;
        for (std::size_t i = 0; i < v.size(); ++i)
            if (std::abs(v[i]) > 1e-6f) {
                if (!any) first = i;
                any = true;
                last = i;
            }
        return {first, last};
    }

    core::AudioDeviceCapabilities caps;
    core::ProductionAcquisitionMapping mapping;
    juce::File folder;
};

TEST_F(OutputDeviceTest, TestToneShapeOnTheSideOutputOnly) {
    auto& m = sim::machine();
    for (int c = 0; c < 4; ++c) m.tapOutput(uid("iface"), c);
    float peak = 0.0f;
    ASSERT_EQ(pathCheck(*engineOwner, ChannelSide::Right, mapping, false, &peak), juce::String());
    {
        // The audio callback advances the position, so it is read under the callback lock.
        const juce::ScopedLock lock(engineOwner->deviceManager.getAudioCallbackLock());
        // The whole test is 43200 samples, or 0.9 seconds: 0.15 of silence, 0.6 of tone and 0.15
        // of silence.
        EXPECT_EQ(engineOwner->position, 43200u);
    }
    // Without the microphone the meter follows the tone itself.
    EXPECT_NEAR(peak, 0.1259f, 0.002f);

    const auto tone = m.outputTap(uid("iface"), 1);
    for (const int other : {0, 2, 3}) {
        const auto silent = m.outputTap(uid("iface"), other);
        EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](float v) { return v == 0.0f; })) << other;
    }
    const auto [first, last] = soundingSpan(tone);
    // The sine and its fade both start from zero, so the first audible sample is 7201, at about
    // 0.000017 and well above the span's threshold. The check also keeps the unsigned subtraction
    // below from wrapping round.
    ASSERT_GE(first, 7201u);
    const std::size_t start = first - 7201;  // sample 7200 is the zero at the start of the window
    ASSERT_LE(start + 43200, tone.size());
    float highest = 0.0f;
    for (std::size_t n = 0; n < 43200; ++n) {
        const double t = static_cast<double>(n) / 48000.0 - 0.15;
        float expected = 0.0f;
        if (t >= 0.0 && t < 0.6) {
            // The tone fades in and out over 0.02 seconds, or 960 samples. At sample 7680 t is
            // 0.01, so the factor is 0.5; from 0.02 after the start to 0.02 before the end it is
            // held at 1. The final factor, 0.1259, is about -18 dB of full scale.
            const double e = std::clamp(std::min(t / 0.02, (0.6 - t) / 0.02), 0.0, 1.0);
            expected = static_cast<float>(std::sin(t * 2.0 * juce::MathConstants<double>::pi * 1000.0) * e
                                          * 0.12589254117941673);
        }
        // The comparison is exact, so the expected value must be worked out in double and cast to
        // float once at the end. Reordering its factors could change the last bit and fail the
        // test.
        ASSERT_EQ(tone[start + n], expected) << n;
        highest = std::max(highest, std::abs(tone[start + n]));
        // Sample 36000 is at 0.75 seconds, where the tone has ended. Both silent stretches must be
        // exact zeros.
        if (n < 7200 || n >= 36000) {
            ASSERT_EQ(tone[start + n], 0.0f) << n;
        }
    }
    EXPECT_LE(highest, 0.12589254117941673f);
    EXPECT_GT(highest, 0.1258f);
    EXPECT_LT(last, start + 36000);
}

TEST_F(OutputDeviceTest, TestToneRefusals) {
    auto noInput = mapping;
    // The interface has two inputs, so position 3 does not exist. The right side is left without
    // an input as well.
    noInput.leftInput = {3, "not a channel"};
    noInput.rightInput = {};
    // The microphone of the side is not active: refused before anything runs.
    std::optional<juce::String> result;
    // Called directly and not through pathCheck, because the refusal must be there before the
    // machine has run at all.
    engineOwner->startPlaybackPathCheck(ChannelSide::Left, noInput, [&](juce::String s) { result = s; }, true);
    EXPECT_EQ(result, juce::String("Choose a usable microphone input before testing."));
    EXPECT_FALSE(engineOwner->running.load());

    auto sameOutput = mapping;
    sameOutput.rightOutput = sameOutput.leftOutput;
    // The same mapping error gives a different sentence depending on whether the microphone takes
    // part, so both ways of starting the test are checked.
    EXPECT_EQ(pathCheck(*engineOwner, ChannelSide::Left, sameOutput, false), "Choose a stereo headphone output in Audio.");
    EXPECT_EQ(pathCheck(*engineOwner, ChannelSide::Left, sameOutput, true),
              "Left and Right playback outputs must be independent channels.");

    // A device that delivers no input buffer at the microphone's position.
    sim::JuceDeviceFaults faults;
    // The mapping still names valid inputs, so this is not the refusal seen at the top of the
    // test: the channel is there, but no samples come with it.
    faults.deliverInputs = 0;
    sim::machine().setJuceDeviceFaults("Sim Interface", faults);
    ASSERT_EQ(engineOwner->selectDevices("Sim Interface", "Sim Interface"), juce::String());  // opened with the fault
    EXPECT_EQ(pathCheck(*engineOwner, ChannelSide::Right, mapping, true), "Selected microphone input is unavailable.");
}

TEST_F(OutputDeviceTest, AuditionPlaysTheFileThroughTheLoudnessMatchedEq) {
    auto& m = sim::machine();
    m.tapOutput(uid("iface"), 0);
    m.tapOutput(uid("iface"), 1);
    const int frames = 24000;
    const auto file = writeWav("tone.wav", 2, frames, 0.25f);
    const auto eq = render(-6.0, 3.0);
    // One compensation gain applies to both ears. It shifts left and right equally and so keeps
    // the difference between them.
    const double g = core::calculateEqGainCompensation(eq, 48000.0);

    ASSERT_EQ(engineOwner->startInternalZidadEroza(eq, file.getFullPathName(), "Sim Interface", out(0), out(1)),
              juce::String());
    EXPECT_TRUE(engineOwner->auditionActive.load());
    EXPECT_FALSE(engineOwner->auditionDsp.bypassed.load());
    runMachine(2.0, [&] { return !engineOwner->auditionActive.load(); }, 0.02);
    EXPECT_FALSE(engineOwner->auditionActive.load());
    // Taking the state also sets it back to 0, so an ending is reported once. The value 1 stands
    // for a file that played to its end.
    EXPECT_EQ(engineOwner->auditionState.exchange(0), 1);

    const auto left = m.outputTap(uid("iface"), 0);
    const auto right = m.outputTap(uid("iface"), 1);
    const auto [first, last] = soundingSpan(left);
    // The level is taken around the middle of the file, 2000 samples to either side, away from the
    // start and the end. At 48 samples per cycle that window holds some 83 cycles.
    const auto middle = first + frames / 2;
    const double leftDb = 20.0 * std::log10(peakBetween(left, middle - 2000, middle + 2000));
    const double rightDb = 20.0 * std::log10(peakBetween(right, middle - 2000, middle + 2000));
    const double programme = 20.0 * std::log10(0.25);
    // A peak of 0.25 is about -12.04 dB, so the left is expected at -18.04 + g and the right at
    // -9.04 + g.
    EXPECT_NEAR(leftDb, programme - 6.0 + g, 0.05);
    EXPECT_NEAR(rightDb, programme + 3.0 + g, 0.05);
    EXPECT_GT(g, 0.0);  // the cut on the left outweighs the boost on the right
    // The whole file is heard, its last samples flushed out of the guard's delay.
    EXPECT_GE(last - first + 1, static_cast<std::size_t>(frames - 50));
}

TEST_F(OutputDeviceTest, AuditionOfAnMp3File) {
    // Half a second of a 1 kHz sine at a quarter of full scale, encoded at 192 kbit/s.
    const auto mp3 = juce::File(__FILE__).getSiblingFile("data").getChildFile("tone-1k-stereo.mp3");
    ASSERT_TRUE(mp3.existsAsFile());
    auto& m = sim::machine();
    m.tapOutput(uid("iface"), 0);
    const auto eq = render(-6.0, -6.0);
    const double g = core::calculateEqGainCompensation(eq, 48000.0);
    ASSERT_EQ(engineOwner->startInternalZidadEroza(eq, mp3.getFullPathName(), "Sim Interface", out(0), out(1)),
              juce::String());
    runMachine(2.0, [&] { return !engineOwner->auditionActive.load(); }, 0.02);
    EXPECT_EQ(engineOwner->auditionState.exchange(0), 1);
    const auto left = m.outputTap(uid("iface"), 0);
    const auto [first, last] = soundingSpan(left);
    ASSERT_GT(last, first + 20000);
    // The middle comes from what was actually heard, not from the nominal length, because MP3
    // coding can add silence around the sound. The assertion before it makes sure the window of
    // 2000 samples each way lies within the tone.
    const auto middle = (first + last) / 2;
    EXPECT_NEAR(20.0 * std::log10(peakBetween(left, middle - 2000, middle + 2000)),
                20.0 * std::log10(0.25) - 6.0 + g, 0.3);
}

// A 9 dB boost alone would take the 0.9 sine to about 2.54, far beyond full scale. The output must
// stay under the ceiling and still be loud, so that plain silence cannot pass.
TEST_F(OutputDeviceTest, AuditionNeverExceedsThePeakGuardCeiling) {
    auto& m = sim::machine();
    m.tapOutput(uid("iface"), 0);
    m.tapOutput(uid("iface"), 1);
    const auto file = writeWav("loud.wav", 2, 12000, 0.9f);
    ASSERT_EQ(engineOwner->startInternalZidadEroza(render(9.0, 9.0), file.getFullPathName(), "Sim Interface", out(0),
                                              out(1)),
              juce::String());
    runMachine(1.0, [&] { return !engineOwner->auditionActive.load(); }, 0.02);
    const auto left = m.outputTap(uid("iface"), 0);
    EXPECT_GT(peakBetween(left, 0, left.size()), 0.8f);
    // The small allowance covers rounding when the ceiling is cast to float.
    EXPECT_LE(peakBetween(left, 0, left.size()), static_cast<float>(core::StereoPeakGuard::kCeiling) + 1e-6f);
}

TEST_F(OutputDeviceTest, AuditionRefusals) {
    // Two seconds long, so that it is still playing when the later steps try to replace or
    // interrupt it.
    const auto stereo = writeWav("stereo.wav", 2, 96000, 0.1f);
    const auto mono = writeWav("mono.wav", 1, 4800, 0.1f);
    const auto garbage = folder.getChildFile("garbage.wav");
    garbage.replaceWithText("this is not audio");
    const auto eq = render(-3.0, -3.0);
    const auto path = stereo.getFullPathName();

    EXPECT_EQ(engineOwner->startInternalZidadEroza(eq, path, "Other Device", out(0), out(1)),
              "The selected playback device changed. Select Left and Right outputs again.");
    EXPECT_EQ(engineOwner->startInternalZidadEroza(eq, path, "", out(0), out(1)),
              "The selected playback device changed. Select Left and Right outputs again.");
    EXPECT_EQ(engineOwner->startInternalZidadEroza(eq, path, "Sim Interface", out(0), out(0)),
              "Select distinct, available Left and Right playback outputs.");
    // Position 0 exists, but under another name. Both have to match, so an output that has been
    // renamed since it was chosen is refused.
    EXPECT_EQ(engineOwner->startInternalZidadEroza(eq, path, "Sim Interface", {0, "Renamed"}, out(1)),
              "Select distinct, available Left and Right playback outputs.");
    EXPECT_EQ(engineOwner->startInternalZidadEroza(eq, path, "Sim Interface", {9, "Output 10"}, out(1)),
              "Select distinct, available Left and Right playback outputs.");
    // Output 2 exists and has its right name, yet it is not among the outputs in use, which gives
    // a message of its own.
    EXPECT_EQ(engineOwner->startInternalZidadEroza(eq, path, "Sim Interface", out(0), out(2)),
              "Selected Left or Right playback output is not active.");
    auto unidentified = eq;
    unidentified.render_id.clear();
    EXPECT_EQ(engineOwner->startInternalZidadEroza(unidentified, path, "Sim Interface", out(0), out(1)),
              "Zidad Eroza requires an identified final Render");
    EXPECT_EQ(engineOwner->startInternalZidadEroza(eq, garbage.getFullPathName(), "Sim Interface", out(0), out(1)),
              "Choose a readable local audio file.");
    EXPECT_EQ(engineOwner->startInternalZidadEroza(eq, folder.getChildFile("missing.wav").getFullPathName(),
                                              "Sim Interface", out(0), out(1)),
              "Choose a readable local audio file.");

    // A mono file leaves the audition already playing alone.
    ASSERT_EQ(engineOwner->startInternalZidadEroza(eq, path, "Sim Interface", out(0), out(1)), juce::String());
    // Lets the audition play for a tenth of its length, so the refusal that follows meets one that
    // is really running.
    runMachine(0.2);
    EXPECT_EQ(engineOwner->startInternalZidadEroza(eq, mono.getFullPathName(), "Sim Interface", out(0), out(1)),
              "Internal Apply requires a stereo audio file.");
    EXPECT_TRUE(engineOwner->auditionActive.load());

    // A capture or test in progress refuses the audition; starting one ends it silently.
    std::optional<juce::String> test;
    engineOwner->startPlaybackPathCheck(ChannelSide::Left, mapping, [&](juce::String s) { test = s; }, false);
    EXPECT_FALSE(engineOwner->auditionActive.load());
    // State 0 means that no ending is reported: the audition was displaced by the test, and
    // neither finished nor failed.
    EXPECT_EQ(engineOwner->auditionState.load(), 0);
    EXPECT_EQ(engineOwner->startInternalZidadEroza(eq, path, "Sim Interface", out(0), out(1)),
              "Stop acquisition before internal Apply.");
    engineOwner->cancel();
    // Cancelling completes the pending test with this message before cancel() returns; the machine
    // is not run in between.
    EXPECT_EQ(test, juce::String("Test stopped. Select the test again when ready."));

    // The audition has already been ended by the test above, so this stop finds nothing playing
    // and must leave things as they are.
    engineOwner->stopInternalZidadEroza();
    EXPECT_FALSE(engineOwner->auditionActive.load());
}

TEST_F(OutputDeviceTest, AuditionEndsWithTheDeviceRestarting) {
    const auto file = writeWav("long.wav", 2, 96000, 0.1f);
    ASSERT_EQ(engineOwner->startInternalZidadEroza(render(-3.0, -3.0), file.getFullPathName(), "Sim Interface", out(0),
                                              out(1)),
              juce::String());
    runMachine(0.2);
    // Changing the device's rate makes it restart in the middle of a two-second file. The audition
    // must end with state 3, distinct from the 1 of a file played through.
    sim::machine().setNominalRate(uid("iface"), 96000.0);
    runMachine(0.5, [&] { return !engineOwner->auditionActive.load(); });
    EXPECT_FALSE(engineOwner->auditionActive.load());
    EXPECT_EQ(engineOwner->auditionState.exchange(0), 3);
}

// On the real-time clock the device's thread renders blocks while this thread
// starts and stops auditions: a stop must never free what a block still reads.
TEST_F(OutputDeviceTest, AuditionsStartedAndStoppedWhileTheDeviceRunsFreeNothingInUse) {
    // The engine has the old machine's device open, so it is destroyed before the machine is
    // reset, and a new one is made afterwards.
    engineOwner.reset();
    sim::MachineConfig config;
    config.clock = sim::ClockMode::realtime;
    auto& m = sim::machine();
    m.reset(config);
    m.addDevice(sim::usbInterfaceSpec("Sim Interface", uid("iface"), 2, 4));
    auto& e = makeEngine();
    ASSERT_EQ(e.selectDevices("Sim Interface", "Sim Interface"), juce::String());
    // The mapped names have to come from the newly opened device, because out() reads them from
    // here.
    caps = e.capabilities();
    const auto file = writeWav("long.wav", 2, 48000, 0.1f);
    for (int round = 0; round < 150; ++round) {
        ASSERT_EQ(e.startInternalZidadEroza(render(-3.0, 2.0), file.getFullPathName(), "Sim Interface", out(0), out(1)),
                  juce::String());
        // The pause runs through 0, 200 and so on up to 1200 microseconds, so that stops land at
        // different points of the device's blocks, including right after a start.
        std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 7)));
        e.stopInternalZidadEroza();
        EXPECT_FALSE(e.auditionActive.load());
    }
}

// Each row breaks one condition: no left buffer, no right buffer, or a negative length with both
// buffers present. The exception is caught by hand so that its text can be checked, and a call
// that returns normally is recorded as a failure.
TEST(InternalFileAuditionBlock, RefusesMissingBuffers) {
    juce::AudioTransportSource transport;
    core::RenderDsp dsp;
    float buffer[4] = {};
    for (const auto& [l, r, n] : std::vector<std::tuple<float*, float*, int>>{
             {nullptr, buffer, 4}, {buffer, nullptr, 4}, {buffer, buffer + 2, -1}}) {
        try {
            renderInternalFileAuditionBlock(transport, dsp, l, r, n, nullptr);
            ADD_FAILURE();
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Internal Apply requires two playback buffers");
        }
    }
}

}  // namespace
}  // namespace velmora::audio::testing
