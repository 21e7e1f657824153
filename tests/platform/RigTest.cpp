/*
 * Plays generated signals through a simulated two-channel interface and a stereo DAC joined into
 * one aggregate device, then checks what a microphone input records: delay, gain, filtering,
 * noise, volume and mute. A test edits the fixture's rig settings and calls run, which installs
 * them, lets the Player callback exchange buffers while the clock is advanced, and returns the
 * recorded samples. Rig edits therefore take effect at the next run, whereas volume and mute are
 * set on the machine itself and carry over to later runs within a test.
 */
#include <cmath>
#include <complex>
#include <functional>

#include "tests/platform/MachineFixture.h"

using namespace velmora::platform::testing;
namespace sim = velmora::sim;

namespace {

constexpr double pi = 3.14159265358979323846;

// Plays `signal` on one aggregate output channel and records one aggregate input channel.
struct Player
{
    // Called with the absolute frame number; an empty function plays silence.
    std::function<float(std::int64_t)> signal;
    int outChannel = 0;
    int inChannel = 0;
    std::int64_t frame = 0;
    std::vector<float> recorded;
    static hal::Status proc(hal::ObjectId, const hal::TimeStamp*, const hal::BufferList* in, const hal::TimeStamp*,
                            hal::BufferList* out, const hal::TimeStamp*, void* client)
    {
        auto* p = static_cast<Player*>(client);
        std::uint32_t frames = 0;
        // Channels are numbered across buffers, so base is the aggregate number of the current
        // buffer's first channel. With the interface's two outputs first, the DAC's buffer starts
        // at base 2 and its channel 0 matches outChannel 2.
        int base = 0;
        for (std::uint32_t b = 0; b < out->count; ++b)
        {
            auto& buf = out->buffers[b];
            auto* d = static_cast<float*>(buf.data);
            // Samples are interleaved 4-byte floats: 4096 bytes of stereo make 512 frames. The
            // value left by the last output buffer also sets how many frames are read from the
            // input below, so both sides must carry the same number.
            frames = buf.byteSize / (4 * buf.channels);
            for (std::uint32_t k = 0; k < frames; ++k)
                for (std::uint32_t c = 0; c < buf.channels; ++c)
                    d[k * buf.channels + c] = (int(c) + base == p->outChannel && p->signal) ? p->signal(p->frame + k) : 0.0f;
            base += int(buf.channels);
        }
        base = 0;
        for (std::uint32_t b = 0; b < in->count; ++b)
        {
            auto& buf = in->buffers[b];
            if (p->inChannel >= base && p->inChannel < base + int(buf.channels))
                for (std::uint32_t k = 0; k < frames; ++k)
                    p->recorded.push_back(static_cast<const float*>(buf.data)[k * buf.channels + std::uint32_t(p->inChannel - base)]);
            base += int(buf.channels);
        }
        // Advanced once per callback, after both directions, so the signal continues without a
        // jump into the next buffer.
        p->frame += frames;
        return 0;
    }
};

// Independent evaluation of a peaking filter of the audio EQ cookbook.
double peakingDb(double f0, double gainDb, double q, double f, double fs)
{
    // A is the square root of the linear gain, hence 40 and not 20: at f0 the ratio below reduces
    // to A * A. For 6 dB, A is about 1.413 and the peak about 1.995.
    const double A = std::pow(10.0, gainDb / 40.0), w0 = 2 * pi * f0 / fs, alpha = std::sin(w0) / (2 * q);
    // This is the one-sample delay (z to the power -1) on the unit circle, so the polynomials
    // below use it with positive powers.
    const std::complex<double> z = std::polar(1.0, -2 * pi * f / fs);
    auto num = (1 + alpha * A) - 2 * std::cos(w0) * z + (1 - alpha * A) * z * z;
    auto den = (1 + alpha / A) - 2 * std::cos(w0) * z + (1 - alpha / A) * z * z;
    return 20 * std::log10(std::abs(num / den));
}

// Amplitude of the component at f (integer number of periods assumed long).
double amplitudeAt(const std::vector<float>& x, std::size_t from, std::size_t count, double f, double fs)
{
    // Correlates the samples with one complex exponential. The caller must keep from + count
    // within x, and a window of whole periods keeps the negative-frequency half from leaking in:
    // 9600 frames at 48 kHz hold exactly 200 periods of 1000 Hz.
    std::complex<double> acc = 0;
    for (std::size_t n = from; n < from + count; ++n)
        acc += double(x[n]) * std::polar(1.0, -2 * pi * f * double(n) / fs);
    // A real sine splits evenly between f and -f, so the factor 2 restores its full amplitude.
    return 2.0 * std::abs(acc) / double(count);
}

class Rig : public MachineTest
{
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        m().addUsbInterface("Sim Mic Interface", "MIC_UID", 2, 2);
        m().addHeadphoneDac("Sim Headphone DAC", "DAC_UID", 2);
        auto desc = aggregateDescription("Velmora session test", "SESSION_UID", {"MIC_UID", "DAC_UID"}, "DAC_UID", true);
        ASSERT_EQ(hal::createAggregateDevice(desc.get(), &agg), hal::statusOk);
        rig.outputUid = "DAC_UID";
        rig.inputUid = "MIC_UID";
        rig.latencyFrames = 1000;
    }
    void TearDown() override
    {
        // The aggregate is built from the machine's devices, so it goes before the base class
        // tears the machine down.
        hal::destroyAggregateDevice(agg);
        MachineTest::TearDown();
    }
    // The DAC's left channel is aggregate output 2 (after the interface's two outputs).
    std::vector<float> run(std::function<float(std::int64_t)> signal, double seconds, int inChannel = 0)
    {
        m().setRig(rig);
        // The callback holds a pointer to this local, so the proc has to be stopped and destroyed
        // before the function returns.
        Player p;
        p.signal = std::move(signal);
        p.outChannel = 2;
        p.inChannel = inChannel;
        hal::IoProcId proc = nullptr;
        EXPECT_EQ(hal::createIoProc(agg, &Player::proc, &p, &proc), hal::statusOk);
        hal::startIo(agg, proc);
        m().advance(seconds);
        hal::stopIo(agg, proc);
        hal::destroyIoProc(agg, proc);
        return p.recorded;
    }
    hal::ObjectId agg = 0;
    sim::RigConfig rig;
};

} // namespace

TEST_F(Rig, AnImpulseArrivesAfterTheConfiguredLatencyWithTheConfiguredGain)
{
    rig.left.gainDb = -6.0;
    rig.leftMic.gainDb = 2.0;
    auto x = run([](std::int64_t n) { return n == 3000 ? 0.5f : 0.0f; }, 0.2);
    std::size_t first = 0;
    // Comparing with exact zero works because no noise is configured here, so nothing precedes the
    // impulse.
    while (first < x.size() && x[first] == 0.0f)
        ++first;
    // Sent at frame 3000 with 1000 frames of latency, it lands at 4000, well inside the 9600
    // frames of a 0.2 s run.
    EXPECT_EQ(first, 4000u);
    ASSERT_LT(first, x.size());
    // Driver and microphone gains add in decibels: -6 + 2 = -4 dB, which turns 0.5 into about
    // 0.3155.
    EXPECT_NEAR(x[first], 0.5 * std::pow(10.0, -4.0 / 20.0), 1e-6);
    // The right ear (input 1) hears nothing of the left driver without crosstalk.
    auto right = run([](std::int64_t n) { return n == 3000 ? 0.5f : 0.0f; }, 0.2, 1);
    for (float v : right)
        ASSERT_EQ(v, 0.0f);
}

TEST_F(Rig, ASineOnTheLeftDriverArrivesShapedByTheEarResponse)
{
    rig.left.gainDb = -3.0;
    rig.left.response = {{sim::BiquadSpec::Type::peaking, 1000.0, 6.0, 2.0}};
    rig.leftMic.gainDb = 1.5;
    const double fs = 48000.0;
    for (double f : {250.0, 1000.0, 4000.0})
    {
        auto x = run([f, fs](std::int64_t n) { return float(0.25 * std::sin(2 * pi * f * double(n) / fs)); }, 0.6);
        // The window below skips 4800 frames, past the latency and the filter's settling, and
        // reads 19200 more, so it needs 24000 samples.
        ASSERT_GE(x.size(), 24000u);
        const double measured = 20 * std::log10(amplitudeAt(x, 4800, 19200, f, fs) / 0.25);
        // At 1000 Hz the filter gives its full 6 dB, so the expected level is -3 + 1.5 + 6 = 4.5
        // dB.
        const double expected = -3.0 + 1.5 + peakingDb(1000.0, 6.0, 2.0, f, fs);
        EXPECT_NEAR(measured, expected, 0.1) << f;
        // The rig's own formula is compared without any recording, which allows a far tighter
        // tolerance than the measurement.
        EXPECT_NEAR(sim::rigMagnitudeDb(rig, sim::Ear::left, f, fs), expected, 1e-9) << f;
    }
}

TEST_F(Rig, NoiseHasTheConfiguredLevel)
{
    rig.leftMic.noiseDbfs = -60.0;
    // With no signal the drivers are silent and the recording holds only microphone noise.
    auto x = run(nullptr, 1.0);
    double sum = 0;
    for (float v : x)
        sum += double(v) * v;
    // The level is a mean square: -60 dBFS corresponds to 1e-6, an RMS of 0.001.
    EXPECT_NEAR(10 * std::log10(sum / double(x.size())), -60.0, 0.2);
}

TEST_F(Rig, TheDacVolumeScalesAndItsMuteSilencesTheDriver)
{
    auto sine = [](std::int64_t n) { return float(0.25 * std::sin(2 * pi * 1000.0 * double(n) / 48000.0)); };
    const double open = amplitudeAt(run(sine, 0.5), 4800, 9600, 1000.0, 48000.0);
    // The setting stays on the machine for the next run; dividing by the first amplitude cancels
    // every gain common to both.
    m().setVolumeDb("DAC_UID", hal::scopeOutput, 0, -12.0f);
    const double quieter = amplitudeAt(run(sine, 0.5), 4800, 9600, 1000.0, 48000.0);
    EXPECT_NEAR(20 * std::log10(quieter / open), -12.0, 0.01);
    m().setMute("DAC_UID", hal::scopeOutput, 0, true);
    auto muted = run(sine, 0.5);
    for (std::size_t i = 4800; i < muted.size(); ++i)
        ASSERT_EQ(muted[i], 0.0f);
}

TEST_F(Rig, AMutedMicrophoneInputDeliversDigitalSilenceWhileTheOtherStillHears)
{
    // The microphone's noise comes before the input device's controls: a muted
    // input is exact digital zeros, as a muted channel of an interface is.
    rig.leftMic.noiseDbfs = -60.0;
    rig.rightMic.noiseDbfs = -60.0;
    // The sine plays on the left driver only, so crosstalk is what brings it to the right
    // microphone: 0.25 at -6 dB is about 0.125, clear of the 0.05 limit below.
    rig.right.crosstalkDb = -6.0;
    // Element 1 is the interface's first input, recorded as aggregate channel 0.
    m().setMute("MIC_UID", hal::scopeInput, 1, true);
    auto sine = [](std::int64_t n) { return float(0.25 * std::sin(2 * pi * 1000.0 * double(n) / 48000.0)); };
    const auto muted = run(sine, 0.5, 0);
    // Without this check an empty recording would pass the loop below.
    ASSERT_FALSE(muted.empty());
    for (float v : muted)
        ASSERT_EQ(v, 0.0f);
    EXPECT_GT(amplitudeAt(run(sine, 0.5, 1), 4800, 9600, 1000.0, 48000.0), 0.05);
}

TEST_F(Rig, AFullCaptureRunsOnTheManualClock)
{
    // 4.5 s at 48 kHz: the length of one production sweep capture.
    rig.left.response = {{sim::BiquadSpec::Type::lowShelf, 100.0, 4.0, 0.7}, {sim::BiquadSpec::Type::peaking, 3000.0, 8.0, 1.5}};
    rig.leftMic.noiseDbfs = -80.0;
    auto x = run([](std::int64_t n) { return float(0.1 * std::sin(double(n) * 0.05)); }, 4.5);
    EXPECT_GE(x.size(), 216000u);
    // Recording goes on in whole buffers, so the count may pass 4.5 * 48000 = 216000, but by less
    // than 512 frames.
    EXPECT_LT(x.size(), 216000u + 512u);
}

TEST_F(Rig, OneMicrophoneHearsTheEarItIsMovedTo)
{
    rig.singleMicrophone = true;
    rig.right.gainDb = -20.0;
    rig.rightDriverChannel = 0; // both ears driven from the left driver for the comparison
    auto sine = [](std::int64_t n) { return float(0.25 * std::sin(2 * pi * 500.0 * double(n) / 48000.0)); };
    const double left = amplitudeAt(run(sine, 0.4), 4800, 9600, 500.0, 48000.0);
    // Input 0 is recorded both times; only the ear it listens to changes, so the ratio shows the
    // right ear's -20 dB.
    rig.microphonePosition = sim::Ear::right;
    const double right = amplitudeAt(run(sine, 0.4), 4800, 9600, 500.0, 48000.0);
    EXPECT_NEAR(20 * std::log10(right / left), -20.0, 0.05);
}
